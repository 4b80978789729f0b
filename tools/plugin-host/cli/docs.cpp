/*
 * Generates one Markdown reference page for each resource type by joining the plugin's schema,
 * hand-written notes and the results of trial plans. WriteDocs drives it: it matches notes against
 * schema types, has ProbeChangeEffects ask the session what a change of each configurable
 * attribute leads to, then passes those effects to RenderResourcePage and writes the text. Probe
 * and page start from the same parsed example, so an example that no longer fits the schema stops
 * both. The first error ends the run, and pages written before it stay on disk.
 */
#include "cli/docs.h"

#include <simdjson.h>

#include <filesystem>
#include <set>

#include "absl/strings/str_format.h"
#include "console/output.h"
#include "engine/adopt.h"
#include "engine/state_file.h"
#include "json/json_value.h"

namespace plugin_host {
namespace {

// Calls itself for the element type, and the plural is a bare "s": a set of strings reads "set of
// strings", a set of objects "set of objects". The members of an object are not listed, so the
// attribute's sentence has to name them.
std::string TypeText(const schema::Type& type) {
  using Kind = schema::Type::Kind;
  switch (type.kind()) {
    case Kind::kString:
      return "string";
    case Kind::kNumber:
      return "number";
    case Kind::kBool:
      return "bool";
    case Kind::kList:
      return "list of " + TypeText(type.element()) + "s";
    case Kind::kSet:
      return "set of " + TypeText(type.element()) + "s";
    case Kind::kObject:
      return "object";
  }
  return "";
}

// Builds the cell from left to right, so an attribute that is both optional and computed reads
// "optional, computed". One that cannot be configured takes the early return and never shows as
// required or optional.
std::string Presence(const AttributeInfo& a) {
  if (!Configurable(a)) return a.sensitive ? "computed, sensitive" : "computed";
  std::string text = a.required ? "required" : a.optional ? "optional" : "";
  if (a.computed) text += text.empty() ? "computed" : ", computed";
  if (a.sensitive) text += ", sensitive";
  return text;
}

base::Result<schema::Value> Example(const BlockInfo& block, const ResourceNotes& notes) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // simdjson reads a few bytes past the end of its input, hence the padded copy. The parsed
  // element points into memory the parser owns, so root must not outlive this function.
  if (auto error = parser.parse(simdjson::padded_string(notes.example)).get(root)) {
    return base::Fail(absl::StrFormat("the example of %s is not valid JSON: %s", notes.type,
                                      simdjson::error_message(error)));
  }
  auto value = ValueFromJson(root, block.type, JsonPlace());
  if (!value) {
    return base::Fail(absl::StrFormat("the example of %s does not fit the schema: %s", notes.type,
                                      value.error().message()));
  }
  return *value;
}

// Another value of the same type, so that a plan sees a change of this attribute alone.
base::Result<schema::Value> Changed(const schema::Value& v, const schema::Type& type) {
  using Kind = schema::Type::Kind;
  // From the zone and record examples: "example.com." becomes "example.com.x", a TTL of 300
  // becomes 301 and true becomes false. A null starts from nothing and gives "x", 1 or true. A
  // number without an integer form counts as 0 and so becomes 1.
  switch (type.kind()) {
    case Kind::kString:
      return schema::Value::String(v.is_null() ? "x" : v.str() + "x");
    case Kind::kNumber:
      return schema::Value::Int(v.is_null() ? 1 : v.number().AsInt().value_or(0) + 1);
    case Kind::kBool:
      return schema::Value::Bool(v.is_null() || !v.boolean());
    case Kind::kSet:
    case Kind::kList:
      // Appends to the present elements instead of replacing them, so two name servers become
      // three and the change is an addition.
      if (type.element().kind() == Kind::kString) {
        std::vector<schema::Value> elements;
        if (!v.is_null()) elements = v.elements();
        elements.push_back(schema::Value::String("changed.example."));
        return type.kind() == Kind::kSet ? schema::Value::Set(std::move(elements))
                                         : schema::Value::List(std::move(elements));
      }
      // A new object is built member by member through this same function: a string member becomes
      // "x", a number 1, a bool true. If one member has a type without a known change, the whole
      // attribute fails.
      if (type.kind() == Kind::kSet && type.element().kind() == Kind::kObject) {
        // One more element, each member changed from null.
        schema::Value::Attributes members;
        for (const auto& [name, member_type] : type.element().attributes()) {
          auto member = Changed(schema::Value::Null(), member_type);
          if (!member) return member;
          members.emplace_back(name, *std::move(member));
        }
        std::vector<schema::Value> elements;
        if (!v.is_null()) elements = v.elements();
        elements.push_back(schema::Value::Object(std::move(members)));
        return schema::Value::Set(std::move(elements));
      }
      // Lists of objects and collections of numbers or bools end up here and fail, so an attribute
      // of such a type needs a case of its own before its page can be written.
      break;
    case Kind::kObject:
      break;
  }
  return base::Fail("no change of this type is known to the generator");
}

// A value of `type` for an attribute the plugin computes, as a prior state holds one.
schema::Value ProbeValue(const schema::Type& type) {
  using Kind = schema::Type::Kind;
  // A computed set or list must hold strings for this value to fit its type.
  switch (type.kind()) {
    case Kind::kNumber:
      return schema::Value::Int(1);
    case Kind::kBool:
      return schema::Value::Bool(false);
    case Kind::kSet:
      return schema::Value::Set({schema::Value::String("probe")});
    case Kind::kList:
      return schema::Value::List({schema::Value::String("probe")});
    default:
      return schema::Value::String("probe");
  }
}

}  // namespace

base::Result<std::string> RenderResourcePage(const BlockInfo& block, const ResourceNotes& notes,
                                             const std::map<std::string, ChangeEffect>& effects) {
  // The views look into notes and block, which both outlive this call. If a name had two
  // sentences, emplace would keep the first.
  std::map<std::string_view, std::string_view> sentences;
  for (const auto& note : notes.attributes) sentences.emplace(note.name, note.sentence);
  std::set<std::string_view> in_schema;
  for (const AttributeInfo& a : block.attributes) {
    in_schema.insert(a.name);
    // This check is what lets the table below use sentences.at without the risk of an exception.
    if (!sentences.contains(a.name)) {
      return base::Fail(
          absl::StrFormat("%s.%s has no sentence in docs_text.cpp", notes.type, a.name));
    }
    // Attributes that only the plugin sets are exempt, because the probe makes no entry for them.
    if (Configurable(a) && !effects.contains(a.name)) {
      return base::Fail(absl::StrFormat("no change effect is known for %s.%s", notes.type, a.name));
    }
  }
  // The opposite direction: a sentence left behind after an attribute was removed or renamed is an
  // error too, not silently dropped.
  for (const auto& note : notes.attributes) {
    if (!in_schema.contains(note.name)) {
      return base::Fail(
          absl::StrFormat("docs_text.cpp has a sentence for %s.%s, which the schema does not have",
                          notes.type, note.name));
    }
  }
  auto example = Example(block, notes);
  if (!example) return base::Fail(example.error());

  // The page shows the example as rendered again from the parsed value, so the layout of the JSON
  // in the notes does not reach it. The closing fence follows the text directly, so that text must
  // end with a newline.
  std::string page = absl::StrFormat(
      "# %s\n\n<!-- Written by `plugin-host docs` from the plugin's schema; edit "
      "tools/plugin-host/cli/docs_text.cpp instead. -->\n\n%s\n\n## Example\n\n```json\n%s```\n\n",
      notes.type, notes.summary,
      ConfigFileText(
          BlockInfo{}, schema::Value::Null(),
          {{absl::StrFormat("%s.%s", notes.type, notes.example_name), ConfigOf(block, *example)}}));
  page +=
      "## Attributes\n\n"
      "| Attribute | Type | Presence | A change of it | Meaning |\n"
      "|---|---|---|---|---|\n";
  for (const AttributeInfo& a : block.attributes) {
    std::string change = "set by the plugin";
    if (auto it = effects.find(a.name); it != effects.end()) {
      change = it->second == ChangeEffect::kReplaces ? "replaces the object" : "is made in place";
    }
    // Sentences go into the table cell unescaped, so a vertical bar or a line break in one would
    // break the row.
    page += absl::StrFormat("| `%s` | %s | %s | %s | %s |\n", a.name, TypeText(a.type), Presence(a),
                            change, sentences.at(a.name));
  }
  page += absl::StrFormat(
      "\nA replacement deletes the object and creates it anew; a change in place updates it "
      "where it is.\n\n## Import\n\n%s",
      notes.import_text);
  return page;
}

base::Result<std::map<std::string, ChangeEffect>> ProbeChangeEffects(Session& session,
                                                                     const BlockInfo& block,
                                                                     const ResourceNotes& notes) {
  auto example = Example(block, notes);
  if (!example) return base::Fail(example.error());
  schema::Value prior = *example;
  // The prior state stands for an object that already exists, so attributes the plugin computes
  // need values that are not null.
  for (const AttributeInfo& a : block.attributes) {
    if (!Configurable(a)) prior = prior.With(a.name, ProbeValue(a.type));
  }
  const std::string address = absl::StrFormat("%s.%s", notes.type, notes.example_name);
  std::map<std::string, ChangeEffect> effects;
  for (const AttributeInfo& a : block.attributes) {
    if (!Configurable(a)) continue;
    auto changed = Changed(prior.Get(a.name), a.type);
    if (!changed) {
      return base::Fail(
          absl::StrFormat("%s.%s: %s", notes.type, a.name, changed.error().message()));
    }
    schema::Value proposed = prior.With(a.name, *changed);
    // The configuration equals the proposed state except that attributes only the plugin sets are
    // null, since a configuration cannot give them.
    schema::Value config = proposed;
    for (const AttributeInfo& other : block.attributes) {
      if (!Configurable(other)) config = config.With(other.name, schema::Value::Null());
    }
    auto plan = session.Plan(address, std::string(notes.type), prior, proposed, config, "");
    if (!plan) return base::Fail(plan.error());
    bool replaces = false;
    // Only a path equal to this attribute's name counts; a replacement asked for on account of
    // another attribute does not.
    for (const auto& path : plan->requires_replace) {
      replaces |= path == a.name;
    }
    // If the plugin plans the old value again, it treated the probe's value as no change, and
    // calling that an in-place change would be a guess. A required replacement already answers the
    // question, so it skips this test.
    if (!replaces && plan->planned.Get(a.name) == prior.Get(a.name)) {
      return base::Fail(absl::StrFormat(
          "%s.%s: a plan of a change to it changed nothing; the generator's probe needs a "
          "better change",
          notes.type, a.name));
    }
    effects.emplace(a.name, replaces ? ChangeEffect::kReplaces : ChangeEffect::kInPlace);
  }
  return effects;
}

base::Status WriteDocs(Session& session, const std::string& dir) {
  const HostSchema& schema = session.schema();
  std::set<std::string_view> noted;
  for (const auto& notes : ResourceDocNotes()) noted.insert(notes.type);
  // Runs before the directory is made, so a type without notes fails with nothing written. The
  // reverse case, notes for a type the plugin lacks, is found only in the loop below.
  for (const auto& [type, block] : schema.resources) {
    if (!noted.contains(type)) {
      return base::Fail(
          absl::StrFormat("the resource type %s has no notes in docs_text.cpp", type));
    }
  }
  std::error_code ec;
  // A directory that already exists is no error here; ec is set only when it cannot be made.
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Fail(absl::StrFormat("cannot make %s: %s", dir, ec.message()));
  for (const auto& notes : ResourceDocNotes()) {
    const BlockInfo* block = schema.Resource(notes.type);
    if (block == nullptr) {
      return base::Fail(
          absl::StrFormat("docs_text.cpp has notes for %s, which the plugin lacks", notes.type));
    }
    // The effects have to come first, since the page refuses a configurable attribute without one.
    auto effects = ProbeChangeEffects(session, *block, notes);
    if (!effects) return base::Fail(effects.error());
    auto page = RenderResourcePage(*block, notes, *effects);
    if (!page) return base::Fail(page.error());
    std::string path = (std::filesystem::path(dir) / (std::string(notes.type) + ".md")).string();
    if (auto written = WriteFileAtomically(path, *page); !written) return written;
    PrintOut("Wrote " + path);
  }
  return base::Ok();
}

}  // namespace plugin_host
