// The reference page of each resource type, written from the plugin's schema (types, presence),
// from plans the plugin makes (what a change of each attribute does) and from the words of
// docs_text.h.
//
//   plugin-host docs docs/resources   // writes powerdns_zone.md and powerdns_record.md
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "cli/docs_text.h"
#include "rpc/host_schema.h"
#include "rpc/session.h"

namespace plugin_host {

// What the plugin plans for a change of one attribute alone.
enum class ChangeEffect { kReplaces, kInPlace };

// The page of one resource type. Fails when the notes and the schema name different
// attributes, when an attribute that can be configured has no effect, or when the example
// does not fit the schema.
base::Result<std::string> RenderResourcePage(const BlockInfo& block, const ResourceNotes& notes,
                                             const std::map<std::string, ChangeEffect>& effects);

// Plans a change of each configurable attribute, one at a time, from the example (no
// Configure needed), and answers what the plugin would do.
base::Result<std::map<std::string, ChangeEffect>> ProbeChangeEffects(Session& session,
                                                                     const BlockInfo& block,
                                                                     const ResourceNotes& notes);

// Writes DIR/TYPE.md for every resource type (DIR is made when missing).
base::Status WriteDocs(Session& session, const std::string& dir);

}  // namespace plugin_host
