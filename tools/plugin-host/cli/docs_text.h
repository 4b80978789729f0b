// The words of the reference pages that the plugin's schema cannot give: a sentence per
// attribute, what each resource type is, an example and how to import. `plugin-host docs`
// joins them with the schema, and refuses to write pages when the two disagree.
#pragma once

#include <string_view>
#include <vector>

namespace plugin_host {

struct AttributeNote {
  std::string_view name;
  std::string_view sentence;
};

struct ResourceNotes {
  std::string_view type;          // powerdns_zone
  std::string_view summary;       // the paragraph under the title
  std::string_view example_name;  // the NAME of the example's address
  std::string_view example;       // the example's attributes, a JSON object
  std::string_view import_text;   // the section on importing, Markdown
  std::vector<AttributeNote> attributes;
};

// One entry per resource type of the plugin, in page order.
const std::vector<ResourceNotes>& ResourceDocNotes();

}  // namespace plugin_host
