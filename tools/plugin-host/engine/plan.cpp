/*
 * Works out what has to change between the stored state and the configuration, and renders it as
 * text. PlanChanges validates the resources, picks the covered objects, has the plugin plan them
 * in parallel, and then adjusts and checks the changes as a whole; those last steps read the
 * actions, so they must follow the planning. Each Change carries the prior and the planned value.
 * DestroysFirst compares these across changes to find creates that must wait, and the Render
 * functions print them without needing a session.
 */
#include "engine/plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "absl/strings/str_join.h"
#include "console/output.h"
#include "engine/links.h"
#include "engine/progress.h"
#include "engine/provider.h"
#include "engine/run_control.h"
#include "engine/signing_keys.h"
#include "engine/targets.h"
#include "engine/validate.h"
#include "json/json_value.h"
#include "schema/normalize.h"

namespace plugin_host {
namespace {

struct Line {
  char mark;  // '+', '-', '~' or ' '
  std::string name, text;
  std::vector<std::string> below;  // further lines, for a set shown element by element
};

// Declared ahead because Show and ElementText call each other: a set of objects shows its
// elements, and each element shows its members.
std::string Show(const schema::Value& v, const AttributeInfo& a);

// An element of a set of objects as shown: its attributes that are not null.
std::string ElementText(const schema::Value& e, const std::vector<AttributeInfo>& members) {
  std::string out;
  for (const auto& m : members) {
    const schema::Value v = e.Get(m.name);
    if (v.is_null()) continue;
    out += (out.empty() ? "" : ", ") + m.name + " = " + Show(v, m);
  }
  return "{" + out + "}";
}

std::string Show(const schema::Value& v, const AttributeInfo& a) {
  // Tested before anything else so that no later branch formats the value. A null passes on to
  // DisplayValue, so an unset attribute can still be told from one that is set.
  if (a.sensitive && !v.is_null()) return "(sensitive)";
  if (a.elements.empty() || v.kind() != schema::Value::Kind::kSet) return DisplayValue(v);
  std::vector<std::string> texts;
  for (const auto& e : v.elements()) texts.push_back(ElementText(e, a.elements));
  // Sorted so that equal sets give equal text whatever order their elements come in.
  std::sort(texts.begin(), texts.end());
  return "[" + absl::StrJoin(texts, ", ") + "]";
}

// A member as the plugin compares it: null alike with its type's zero value.
std::string Compared(const schema::Value& v) {
  // A number that is 0 and one that is null both become the empty string, so going from one to the
  // other counts as no change.
  return schema::NullOrZero(v) ? std::string() : DisplayValue(v);
}

// What tells an element from the others to people: its required members that are texts (a
// record set's name and type, not its TTL).
std::string IdentityOf(const schema::Value& e, const std::vector<AttributeInfo>& members) {
  std::string out;
  for (const auto& m : members) {
    if (!m.required || m.type.kind() != schema::Type::Kind::kString) continue;
    out += (out.empty() ? "" : ", ") + m.name + " = " + Show(e.Get(m.name), m);
  }
  return out;
}

// One element that changed in place: its identity, then each member that changed.
std::vector<std::string> ChangedElement(const std::string& identity, const schema::Value& was,
                                        const schema::Value& is,
                                        const std::vector<AttributeInfo>& members) {
  std::vector<std::string> lines = {"  ~ {" + identity + "}"};
  for (const auto& m : members) {
    const schema::Value b = was.Get(m.name), a = is.Get(m.name);
    if (Compared(b) == Compared(a)) continue;
    // The mark follows from which side is null or zero. A ttl that goes from 0 to 300 shows as "+
    // ttl = 300" rather than "0 -> 300", and the way back shows as "- ttl = 300".
    if (schema::NullOrZero(b)) {
      lines.push_back("      + " + m.name + " = " + Show(a, m));
    } else if (schema::NullOrZero(a)) {
      lines.push_back("      - " + m.name + " = " + Show(b, m));
    } else {
      lines.push_back("      ~ " + m.name + " = " + Show(b, m) + " -> " + Show(a, m));
    }
  }
  return lines;
}

// A changed set of objects element by element: an element that goes and one that comes with
// the same identity show as one changed element with the members that change; the others as
// gone or new; the ones that stay counted.
std::vector<std::string> ObjectSetDifference(const schema::Value& before,
                                             const schema::Value& after,
                                             const std::vector<AttributeInfo>& members) {
  // Two elements are the same when all their members compare the same. The NUL after each member
  // keeps neighbours from running together: "a", "bc" and "ab", "c" would otherwise both give
  // "abc".
  auto key = [&](const schema::Value& e) {
    std::string k;
    for (const auto& m : members) k += Compared(e.Get(m.name)) + '\0';
    return k;
  };
  std::set<std::string> before_keys, after_keys;
  for (const auto& e : before.elements()) before_keys.insert(key(e));
  for (const auto& e : after.elements()) after_keys.insert(key(e));
  // Only elements without an equal on the other side are entered, several under one identity if
  // need be. The pointers refer into `before` and `after`, which outlive both maps.
  std::map<std::string, std::vector<const schema::Value*>> gone, come;  // by identity
  size_t kept = 0;
  for (const auto& e : before.elements()) {
    if (after_keys.contains(key(e))) {
      ++kept;
    } else {
      gone[IdentityOf(e, members)].push_back(&e);
    }
  }
  for (const auto& e : after.elements()) {
    if (!before_keys.contains(key(e))) come[IdentityOf(e, members)].push_back(&e);
  }
  // Each entry is a sort key with its finished lines. A changed element is sorted by its old text,
  // so its lines stay together and in a fixed place.
  std::vector<std::pair<std::string, std::vector<std::string>>> shown;  // sorted by their text
  for (auto& [identity, old_elements] : gone) {
    auto it = come.find(identity);
    // A pair needs a non-empty identity with exactly one element on each side. With two old
    // elements and one new one under the same identity, nothing tells which of the old became the
    // new, so the old ones are shown as gone and the new one, left in `come`, as new.
    if (identity.empty() || old_elements.size() != 1 || it == come.end() ||
        it->second.size() != 1) {
      for (const auto* e : old_elements) {
        shown.push_back({ElementText(*e, members), {"  - " + ElementText(*e, members)}});
      }
      continue;
    }
    const schema::Value& was = *old_elements.front();
    shown.push_back(
        {ElementText(was, members), ChangedElement(identity, was, *it->second.front(), members)});
    // Removed because the loop below shows whatever is left in `come` as new, which would print
    // this element twice.
    come.erase(it);
  }
  for (const auto& [identity, new_elements] : come) {
    for (const auto* e : new_elements) {
      shown.push_back({ElementText(*e, members), {"  + " + ElementText(*e, members)}});
    }
  }
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> lines;
  for (auto& [text, element_lines] : shown) {
    for (auto& l : element_lines) lines.push_back(std::move(l));
  }
  if (kept > 0) {
    lines.push_back(absl::StrFormat("    (%d unchanged element%s)", kept, kept == 1 ? "" : "s"));
  }
  // Closes the "[" that Difference gives as the text of the attribute's own line.
  lines.push_back("]");
  return lines;
}

std::string RenderLines(const std::vector<Line>& lines) {
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.name.size());
  std::string out;
  for (const auto& l : lines) {
    // Each name is padded to the longest one in the list, so the equals signs line up within one
    // object.
    out += absl::StrFormat("  %c %-*s = %s\n", l.mark, static_cast<int>(width), l.name, l.text);
    for (const auto& b : l.below) out += "    " + b + "\n";
  }
  return out;
}

// A changed set as the elements that go and come, in order of their text; the elements that
// stay are counted, not repeated, so one new value in a set of 1,000 is three lines.
std::vector<std::string> SetDifference(const schema::Value& before, const schema::Value& after) {
  auto texts = [](const schema::Value& set) {
    std::vector<std::string> t;
    for (const auto& e : set.elements()) t.push_back(DisplayValue(e));
    std::sort(t.begin(), t.end());
    return t;
  };
  std::vector<std::string> old_texts = texts(before), new_texts = texts(after), lines;
  size_t kept = 0;
  // Merges two sorted lists: the smaller text exists on one side only, and equal texts are counted
  // as kept. With a and c before and b and c after, it writes "- a", then "+ b", and counts one
  // unchanged. The tests for an exhausted list come before the comparisons, which would otherwise
  // read past the end.
  for (size_t i = 0, j = 0; i < old_texts.size() || j < new_texts.size();) {
    if (j == new_texts.size() || (i < old_texts.size() && old_texts[i] < new_texts[j])) {
      lines.push_back("  - " + old_texts[i++]);
    } else if (i == old_texts.size() || new_texts[j] < old_texts[i]) {
      lines.push_back("  + " + new_texts[j++]);
    } else {
      ++kept, ++i, ++j;
    }
  }
  if (kept > 0) {
    lines.push_back(absl::StrFormat("    (%d unchanged element%s)", kept, kept == 1 ? "" : "s"));
  }
  lines.push_back("]");
  return lines;
}

// One side of the object: every attribute that is not null, with `mark`.
std::vector<Line> WholeObject(const BlockInfo& block, const schema::Value& value, char mark) {
  std::vector<Line> lines;
  // Follows the order of the schema, not of the value, so objects of one type list their
  // attributes alike.
  for (const auto& a : block.attributes) {
    schema::Value v = value.Get(a.name);
    if (!v.is_null()) lines.push_back({mark, a.name, Show(v, a), {}});
  }
  return lines;
}

std::vector<Line> Difference(const BlockInfo& block, const Change& c) {
  std::vector<Line> lines;
  for (const auto& a : block.attributes) {
    schema::Value before = c.prior.Get(a.name), after = c.planned.Get(a.name);
    // An equal attribute is still listed, with a blank mark, so that the change can be read in its
    // context. One that is null on both sides gets no line.
    if (before == after) {
      if (!before.is_null()) lines.push_back({' ', a.name, Show(before, a), {}});
      continue;
    }
    Line line;
    if (before.is_null()) {
      line = {'+', a.name, Show(after, a), {}};
    } else if (after.is_null()) {
      line = {'-', a.name, Show(before, a), {}};
    } else if (before.kind() == schema::Value::Kind::kSet &&
               after.kind() == schema::Value::Kind::kSet && !a.sensitive) {
      line = {'~', a.name, "[",
              a.elements.empty() ? SetDifference(before, after)
                                 : ObjectSetDifference(before, after, a.elements)};
    } else {
      line = {'~', a.name, Show(before, a) + " -> " + Show(after, a), {}};
    }
    // The note is withheld from `id` even when the plugin lists it. For a set shown element by
    // element the note follows the opening bracket, since the elements are in `below`.
    bool forces = a.name != "id" &&
                  std::find(c.forces_replacement.begin(), c.forces_replacement.end(), a.name) !=
                      c.forces_replacement.end();
    if (forces) line.text += "   # forces replacement";
    lines.push_back(std::move(line));
  }
  return lines;
}

// The order of the tests decides. Without a prior it is a create whatever the plugin lists in
// requires_replace, and a planned value equal to the prior is no change even if that list is not
// empty.
Action ActionOf(const schema::Value& prior, const PlanResult& plan) {
  if (prior.is_null()) return Action::kCreate;
  if (plan.planned == prior) return Action::kNoChange;
  return plan.requires_replace.empty() ? Action::kUpdate : Action::kReplace;
}

// The plan of the object that a replace creates: as from nothing.
base::Status PlanNewObject(Session& session, const BlockInfo& block, Change& c) {
  // A null prior and empty private data ask for the same plan as a create. The results overwrite
  // planned and planned_private, while c.prior and c.prior_private stay for the destroy that comes
  // first.
  auto plan = session.Plan(c.address, c.type, schema::Value::Null(),
                           ProposedNew(block, c.config, schema::Value::Null()), c.config, "");
  if (!plan) return base::Fail(plan.error());
  c.planned = std::move(plan->planned);
  c.planned_private = std::move(plan->planned_private);
  return base::Ok();
}

}  // namespace

// Merges configuration and prior attribute by attribute: a configured value wins, an unset
// computed attribute keeps its prior value, and any other unset attribute stays null. A computed
// id that is "42" in the prior is thus proposed as "42" again on an update, but stays null when
// the prior is null, as for a create.
schema::Value ProposedNew(const BlockInfo& block, const schema::Value& config,
                          const schema::Value& prior) {
  schema::Value::Attributes attrs;
  for (const auto& a : block.attributes) {
    schema::Value v = config.Get(a.name);
    if (v.is_null() && a.computed && !prior.is_null()) v = prior.Get(a.name);
    attrs.emplace_back(a.name, std::move(v));
  }
  return schema::Value::Object(std::move(attrs));
}

std::string_view ActionName(Action action) {
  switch (action) {
    case Action::kNoChange:
      return "no-op";
    case Action::kCreate:
      return "create";
    case Action::kUpdate:
      return "update";
    case Action::kReplace:
      return "replace";
    case Action::kDestroy:
      return "destroy";
  }
  return "";
}

namespace {

// The addresses a plan covers: every one without targets, else the targets' closure.
struct Covered {
  bool all = true;
  // Stays empty when `all` is true. The transparent std::less<> allows a lookup by string_view
  // without building a string.
  std::set<std::string, std::less<>> closure;
  bool contains(std::string_view address) const { return all || closure.contains(address); }
};

// A change for every covered resource of the configuration, then a destroy for every covered
// stored object it no longer names.
std::vector<Change> ChangesToPlan(const StateObjects& state,
                                  const std::vector<ResourceConfig>& resources,
                                  const Covered& covered,
                                  const std::set<std::string_view>& configured) {
  std::vector<Change> changes;
  for (const auto& r : resources) {
    if (!covered.contains(r.address)) continue;
    // The action is left for PlanOne to set from the plugin's answer. ActionOf reads a null prior
    // as a create, so an address that is not stored gets no prior here.
    Change c;
    c.address = r.address;
    c.type = r.type;
    c.config = r.value;
    if (auto it = state.find(r.address); it != state.end()) {
      c.prior = it->second.value;
      c.prior_private = it->second.private_data;
    }
    changes.push_back(std::move(c));
  }
  for (const auto& [address, object] : state) {
    // An object that is configured but outside the targets is passed over by both loops, so
    // narrowing a plan with targets does not turn it into a destroy.
    if (configured.contains(address) || !covered.contains(address)) continue;
    Change c;
    c.address = address;
    c.type = object.type;
    c.action = Action::kDestroy;
    c.prior = object.value;
    c.prior_private = object.private_data;
    changes.push_back(std::move(c));
  }
  return changes;
}

// Each -replace names an object that is stored, configured and covered.
base::Status CheckReplaceAsked(const std::vector<std::string>& replace, const StateObjects& state,
                               const std::set<std::string_view>& configured,
                               const Covered& covered) {
  for (const std::string& address : replace) {
    // The first reason that holds is the one given: an address found in neither the state nor the
    // configuration is reported as not in the state.
    const char* why = !state.contains(address)        ? "not in the state"
                      : !configured.contains(address) ? "not in the configuration, so destroyed"
                      : !covered.contains(address)    ? "left out by the targets"
                                                      : nullptr;
    if (why != nullptr) return base::Fail(absl::StrFormat("-replace %s: %s", address, why));
  }
  return base::Ok();
}

// The plugin's plan of one change: its action, planned state and what forces a replace.
base::Status PlanOne(Session& session, const std::vector<std::string>& replace, Change& c) {
  const BlockInfo& block = *session.schema().Resource(c.type);
  // The action is already settled here, but the plugin is still asked, with null as the proposed
  // state, for the private data that belongs to the destroy.
  if (c.action == Action::kDestroy) {
    auto plan = session.Plan(c.address, c.type, c.prior, schema::Value::Null(),
                             schema::Value::Null(), c.prior_private);
    if (!plan) return base::Fail(plan.error());
    c.planned_private = std::move(plan->planned_private);
    return base::Ok();
  }
  auto plan = session.Plan(c.address, c.type, c.prior, ProposedNew(block, c.config, c.prior),
                           c.config, c.prior_private);
  if (!plan) return base::Fail(plan.error());
  c.action = ActionOf(c.prior, *plan);
  c.forces_replacement = plan->requires_replace;
  c.planned = std::move(plan->planned);
  c.planned_private = std::move(plan->planned_private);
  // Applies to an object the plugin would update or leave alone. When the plugin already demands a
  // replace, the reason stays empty and the "forces replacement" notes explain it instead.
  if (c.action != Action::kReplace &&
      std::find(replace.begin(), replace.end(), c.address) != replace.end()) {
    c.action = Action::kReplace;
    c.reason = "as -replace asks";
  }
  // The plan just made started from the prior, so its proposal carried over old computed values.
  // The create half of a replace needs a second plan that starts from nothing, and that one
  // overwrites the first.
  if (c.action == Action::kReplace) return PlanNewObject(session, block, c);
  return base::Ok();
}

// Deleting a zone on the server takes its record sets with it, so a record set that lives in
// a zone being replaced must be made again afterwards even though it did not change.
base::Status ReplaceWhatReplacedZonesTake(Session& session, std::vector<Change>& changes) {
  for (const Link& link : kLinks) {
    // Keys on both ends come from the prior values, because it is the stored zone that goes away,
    // together with the records stored as living in it.
    std::map<std::string, std::string> replaced;  // link key -> address
    for (const auto& c : changes) {
      if (c.type == link.target_type && c.action == Action::kReplace) {
        replaced.emplace(LinkKey(c.prior, link.target_attribute), c.address);
      }
    }
    for (auto& c : changes) {
      if (c.type != link.type || c.action != Action::kNoChange) continue;
      auto it = replaced.find(LinkKey(c.prior, link.attribute));
      if (it == replaced.end()) continue;
      // An unchanged record was planned against its prior, so it needs a new plan from nothing
      // before it can become a replace. Its prior is kept for the destroy half.
      if (auto planned = PlanNewObject(session, *session.schema().Resource(c.type), c); !planned) {
        Report(planned.error());
        return base::Fail(Shown(c.address + ": the plan of its replacement failed"));
      }
      c.action = Action::kReplace;
      c.reason = "because " + it->second + " is replaced";
    }
  }
  return base::Ok();
}

// Reports each problem; then fails when there was one.
base::Status ReportProblems(const std::vector<std::string>& problems) {
  if (problems.empty()) return base::Ok();
  for (const auto& message : problems) Report(base::Error(message));
  return base::Fail(Shown("the plan is refused"));
}

}  // namespace

base::Result<std::vector<Change>> PlanChanges(Session& session, const StateObjects& state,
                                              const std::vector<ResourceConfig>& resources,
                                              const PlanOptions& options) {
  // Validation sees the whole configuration, targets or not.
  RETURN_IF_ERROR(ValidateResources(session, resources, options.parallelism));
  Covered covered{.all = options.targets.empty(), .closure = {}};
  if (!covered.all) {
    ASSIGN_OR_RETURN(covered.closure, TargetClosure(options.targets, resources, state));
  }
  // Holds views of the addresses in `resources`, so that vector must stay unchanged while the set
  // is in use.
  std::set<std::string_view> configured;
  for (const auto& r : resources) configured.insert(r.address);
  std::vector<Change> changes = ChangesToPlan(state, resources, covered, configured);
  // Done before any change is planned, so a wrong -replace address fails without waiting for the
  // plugin's plans.
  RETURN_IF_ERROR(CheckReplaceAsked(options.replace, state, configured, covered));

  // One slot for each change. Task i writes only results[i] and changes[i], so parallel tasks do
  // not touch each other's elements, and the results keep the order of the changes whichever task
  // ends first.
  std::vector<base::Status> results(changes.size());
  Progress progress("Planning", changes.size());
  ForEachParallel(changes.size(), options.parallelism, [&](size_t i) {
    results[i] = PlanOne(session, options.replace, changes[i]);
    progress.Step();
  });
  RETURN_IF_ERROR(ReportEach(results));
  // Needs every action settled, so it waits for the parallel planning to end. It also has to
  // precede the checks below, because it can turn unchanged records into replaces that they must
  // see.
  RETURN_IF_ERROR(ReplaceWhatReplacedZonesTake(session, changes));
  if (!options.targets.empty()) {
    RETURN_IF_ERROR(ReportProblems(UncoveredDependents(changes, state, covered.closure)));
  }
  RETURN_IF_ERROR(ReportProblems(KeyPlanProblems(changes)));
  return changes;
}

// Finds, for each create or replace, another change that destroys the same object on the server,
// matched by type and remote key. If a record's address changes from a to b without a move, the
// list has the create of b at 0 and the destroy of a at 1; both have the same key, so first[0] is
// 1 and b has to wait for a.
std::vector<std::optional<size_t>> DestroysFirst(const std::vector<Change>& changes) {
  std::map<std::pair<std::string, std::string>, size_t> destroyed;  // (type, remote key)
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    if (c.action != Action::kDestroy && c.action != Action::kReplace) continue;
    std::string key = provider::RemoteKey(c.type, c.prior);
    // Objects without a remote key are left out, so an empty key on the creating side matches
    // nothing. When two changes share a key, emplace keeps the earlier one.
    if (!key.empty()) destroyed.emplace(std::pair{c.type, std::move(key)}, i);
  }
  std::vector<std::optional<size_t>> first(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    if (c.action != Action::kCreate && c.action != Action::kReplace) continue;
    auto it = destroyed.find({c.type, provider::RemoteKey(c.type, c.planned)});
    // A replace whose key does not change finds its own destroy here. That is not a reason to wait
    // for another change, so its slot stays empty.
    if (it != destroyed.end() && it->second != i) first[i] = it->second;
  }
  return first;
}

PlanCounts CountChanges(const std::vector<Change>& changes) {
  PlanCounts n;
  for (const auto& c : changes) {
    switch (c.action) {
      case Action::kCreate:
        ++n.add;
        break;
      case Action::kUpdate:
        ++n.change;
        break;
      // A replace is counted once, here, and not also as an addition and a destroy.
      case Action::kReplace:
        ++n.replace;
        break;
      case Action::kDestroy:
        ++n.destroy;
        break;
      case Action::kNoChange:
        break;
    }
  }
  return n;
}

std::string RenderPlan(const HostSchema& schema, const std::vector<Change>& changes) {
  std::string out;
  // A block for every change, a blank line after each; the unchanged ones only counted.
  size_t unchanged = 0;
  // Computed over the full list, so its indices match `i` even though unchanged objects print no
  // block.
  const std::vector<std::optional<size_t>> destroys_first = DestroysFirst(changes);
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    const BlockInfo& block = *schema.Resource(c.type);
    switch (c.action) {
      case Action::kNoChange:
        ++unchanged;
        // Goes straight to the next change and so skips the blank line after the switch, which the
        // other cases reach through `break`.
        continue;
      case Action::kCreate:
        out += "# " + c.address + " will be created";
        out += destroys_first[i] ? ", after " + changes[*destroys_first[i]].address +
                                       " is destroyed (the same object on the server)\n"
                                 : "\n";
        // A create shows the planned value and a destroy the prior one, since each has only that
        // side; updates and replaces compare the two.
        out += RenderLines(WholeObject(block, c.planned, '+'));
        break;
      case Action::kUpdate:
        out += "# " + c.address + " will be updated in place\n";
        out += RenderLines(Difference(block, c));
        break;
      case Action::kReplace:
        out += "# " + c.address + " must be replaced (destroyed, then created)";
        out += c.reason.empty() ? "\n" : " " + c.reason + "\n";
        out += RenderLines(Difference(block, c));
        break;
      case Action::kDestroy:
        out += "# " + c.address + " will be destroyed\n";
        out += RenderLines(WholeObject(block, c.prior, '-'));
        break;
    }
    out += "\n";
  }
  if (unchanged > 0) {
    out += absl::StrFormat("%d object%s unchanged.\n", unchanged, unchanged == 1 ? "" : "s");
  }
  for (const std::string& note : RolloverNotes(changes)) out += note + "\n\n";
  PlanCounts n = CountChanges(changes);
  if (n.total() == 0) out += "No changes: the server matches the configuration.\n";
  out += absl::StrFormat("Plan: %d to add, %d to change, %d to replace, %d to destroy.\n", n.add,
                         n.change, n.replace, n.destroy);
  return out;
}

std::string RenderDrift(const HostSchema& schema, const std::vector<Drift>& drift) {
  std::string out;
  size_t gone = 0;
  for (const Drift& d : drift) {
    const BlockInfo& block = *schema.Resource(d.type);
    if (d.after.is_null()) {
      ++gone;
      out += "# " + d.address + " is gone from the server\n";
      out += RenderLines(WholeObject(block, d.before, '-'));
    } else {
      // Difference reads only the prior, the planned value and forces_replacement. The last stays
      // empty in this temporary Change, so no line gets the replacement note.
      Change c;
      c.prior = d.before;
      c.planned = d.after;
      out += "# " + d.address + " has changed on the server\n";
      out += RenderLines(Difference(block, c));
    }
    out += "\n";
  }
  if (drift.empty()) out += "No changes: the state matches the server.\n";
  // Objects that are gone are part of `drift` and are subtracted from the first number: 5 entries
  // with 2 gone read "3 objects changed on the server, 2 gone from it".
  out += absl::StrFormat("Refresh: %d object%s changed on the server, %d gone from it.\n",
                         drift.size() - gone, drift.size() - gone == 1 ? "" : "s", gone);
  return out;
}

std::string RenderObject(const std::string& address, const schema::Value& value,
                         const BlockInfo* block) {
  std::vector<Line> lines;
  // Walks the value's own attributes rather than the schema's, so the object can be shown with a
  // null `block` too, and an attribute the block does not know is still listed.
  for (const auto& [name, v] : value.attributes()) {
    if (v.is_null()) continue;
    const AttributeInfo* a = block != nullptr ? block->Find(name) : nullptr;
    lines.push_back({' ', name, a != nullptr ? Show(v, *a) : DisplayValue(v), {}});
  }
  return "# " + address + "\n" + RenderLines(lines);
}

}  // namespace plugin_host
