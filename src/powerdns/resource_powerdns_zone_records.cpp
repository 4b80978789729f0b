/*
 * Manages the record sets of a zone as one object: what is declared is written, and what the
 * object holds but no longer declares is deleted, except for sets its ignore rules cover.
 * ContentOf turns a configuration, plan or state into a Content, and SetKey pairs sets of the same
 * name and type across those and the server. Writes go through Patch, which sends the difference
 * ChangesFrom finds, and then ReadAfterWrite stores what the server made of it. Dropped picks the
 * deletions for both the plan check and the write, so the limits DeletionErrors puts on a plan
 * count the same sets an update removes.
 */
#include "powerdns/resource_powerdns_zone_records.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/text.h"
#include "pdns_api/client.h"
#include "pdns_api/dns_name.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/zone_snapshot.h"
#include "pdns_api/zones.h"
#include "powerdns/invalid_utf8.h"
#include "powerdns/record_set_fields.h"
#include "powerdns/resource_powerdns_record.h"
#include "powerdns/server_release.h"
#include "powerdns/validation.h"
#include "powerdns/with_client.h"
#include "powerdns/zone_change.h"
#include "powerdns/zone_rules.h"

namespace powerdns {

using pdns_api::ResourceRecordSet;
using schema::NestedObject;
using schema::NestedObjects;
using schema::Value;

namespace {

// The types the server's DNSSEC signing answers with; a presigned zone stores them too, as its
// signer made them.
constexpr std::string_view kDnssecTypes[] = {"DNSKEY", "CDS",   "CDNSKEY",   "RRSIG",
                                             "NSEC",   "NSEC3", "NSEC3PARAM"};

// Whether `text` matches `pattern`, where "*" stands for any run of characters (dots too).
bool GlobMatch(std::string_view pattern, std::string_view text) {
  // `star` is the last "*" passed and `resume` the place in the text where its run currently ends.
  // Only that last star is ever retried, so no recursion is needed. Pattern "*.a" on "x.a.a": the
  // first ".a" matches but leaves text over, so the star's run grows until ".a" meets the end, and
  // the result is true.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // A mismatch after a star lets the star take one more character and tries the rest of the
      // pattern again from there.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the text used up, only stars may be left in the pattern, since a star also stands for an
  // empty run.
  return p == pattern.size();
}

// The sets of a zone that an object leaves alone: the apex SOA, which belongs to the server,
// what its ignore rules name, and (unless turned off) DNSSEC data.
class IgnoreRules {
 public:
  // Names and types are brought to one form here and again in Covers, so that letter case and a
  // final dot do not decide a match. The object keeps its own copies and does not refer to `zone`
  // or `rules` afterwards.
  IgnoreRules(std::string_view zone, const NestedObjects& rules, bool dnssec)
      : zone_(pdns_api::DnsNameKey(zone, pdns_api::FinalDot::kIgnored)), dnssec_(dnssec) {
    for (const NestedObject& rule : rules) {
      rules_.push_back({pdns_api::DnsNameKey(rule.Get(kIgnoreName), pdns_api::FinalDot::kIgnored),
                        absl::AsciiStrToUpper(rule.Get(kIgnoreType))});
    }
  }

  // Tells whether the object must neither write, delete nor store a set. The apex SOA is covered
  // whatever the rules and the DNSSEC setting say; an SOA at another name is not.
  bool Covers(std::string_view name, std::string_view type) const {
    const std::string n = pdns_api::DnsNameKey(name, pdns_api::FinalDot::kIgnored);
    const std::string t = absl::AsciiStrToUpper(std::string(type));
    if (t == "SOA" && n == zone_) return true;
    // DNSSEC types are matched by type alone, at any owner name.
    if (dnssec_ &&
        std::find(std::begin(kDnssecTypes), std::end(kDnssecTypes), t) != std::end(kDnssecTypes)) {
      return true;
    }
    // One matching rule is enough, but within a rule both name and type must match, an empty one
    // matching anything. A rule with type "txt" and no name is held as "TXT" and covers the TXT
    // sets at all names.
    return std::any_of(rules_.begin(), rules_.end(), [&](const Rule& r) {
      return (r.name.empty() || GlobMatch(r.name, n)) && (r.type.empty() || r.type == t);
    });
  }

 private:
  struct Rule {
    std::string name, type;  // as DnsNameKey and upper case; empty for any
  };
  std::string zone_;
  bool dnssec_;
  std::vector<Rule> rules_;
};

// The record sets, ignore rules and settings of one object (a configuration, a plan, a state).
struct Content {
  std::string zone;
  NestedObjects sets;
  NestedObjects rules;
  // These two defaults stand in for settings that are null or unknown; ContentOf applies the same
  // ones.
  bool ignore_dnssec = true;
  int64_t max_delete_percent = kDefaultMaxDeletePercent;

  // Builds the normalized rules anew on each call, so callers that test many sets keep the result
  // in a local. It owns its data and may outlive this Content.
  IgnoreRules Ignored() const { return IgnoreRules(zone, rules, ignore_dnssec); }
};

// The identity of a set: name and type only. A set whose TTL, records or comment changed keeps its
// key, and so is found as a change and not as a deletion and an addition.
std::string SetKey(const NestedObject& set) {
  return pdns_api::RecordSetIndexKey(set.Get(kRecordName), set.Get(kRecordType));
}

// How messages name a set, with the owner name quoted.
std::string SetText(const NestedObject& set) {
  return absl::StrFormat("%s %s", base::Quote(set.Get(kRecordName)), set.Get(kRecordType));
}

// The set an element describes; a null comment is none, as the element's key counts it.
RecordSetFields FieldsOf(const NestedObject& set) {
  return {.name = set.Get(kRecordName),
          .type = set.Get(kRecordType),
          .ttl = set.Get(kRecordTTL),
          .records = set.Get(kRecordRecords),
          .disabled = set.Get(kRecordDisabledRecords),
          .comment = set.Get(kRecordComment)};
}

// A deletion is told by name and type alone, so it carries no TTL and no records.
ResourceRecordSet Deletion(const NestedObject& set) {
  ResourceRecordSet rrset;
  rrset.Name = set.Get(kRecordName);
  rrset.Type = set.Get(kRecordType);
  rrset.ChangeType = "DELETE";
  return rrset;
}

// The NS set at the zone's own name. Plans refuse to delete it and the object's own deletion
// leaves it in place, both by this test.
bool IsApexNS(const NestedObject& set, std::string_view zone) {
  return base::EqualFoldAscii(set.Get(kRecordType), "NS") &&
         pdns_api::SameDnsName(set.Get(kRecordName), zone, pdns_api::FinalDot::kIgnored);
}

// The sets of `prior` that `planned` no longer holds, and that its rules do not leave alone:
// those an apply deletes.
std::vector<const NestedObject*> Dropped(const NestedObjects& prior, const Content& planned) {
  std::map<std::string, const NestedObject*> kept;
  for (const NestedObject& set : planned.sets) kept.emplace(SetKey(set), &set);
  // The planned rules count, not the prior ones: a set moved from record_set to an ignore rule is
  // released to the server and not deleted.
  const IgnoreRules ignored = planned.Ignored();
  // The result points into `prior`, which must stay alive and unchanged while it is used.
  std::vector<const NestedObject*> out;
  for (const NestedObject& set : prior) {
    if (kept.contains(SetKey(set))) continue;
    if (ignored.Covers(set.Get(kRecordName), set.Get(kRecordType))) continue;
    out.push_back(&set);
  }
  return out;
}

// The PATCH from the sets `prior` to those `planned` holds: deletions, then the sets added or
// changed (SplitPatch keeps the DELETEs first). A changed set writes only what changed, records
// or comment, so that the server keeps the rest; a new one writes both, clearing any comment
// left behind by a set of that name.
base::Result<pdns_api::ZonePatchRequest> ChangesFrom(const NestedObjects& prior,
                                                     const Content& planned,
                                                     const schema::Attribute& declared) {
  pdns_api::ZonePatchRequest patch;
  for (const NestedObject* set : Dropped(prior, planned))
    patch.RecordSets.push_back(Deletion(*set));
  // An element's key without its comment: what tells a change of records.
  const auto records_key = [&declared](const NestedObject& set) {
    // Blanking the comment on both sides makes two elements that differ only in their comment give
    // equal keys, so a new comment does not count as a change of records.
    return schema::ElementKey(set.value().With(kRecordComment.name, Value()), declared);
  };
  std::map<std::string, const NestedObject*> before;
  for (const NestedObject& set : prior) before.emplace(SetKey(set), &set);
  for (const NestedObject& set : planned.sets) {
    // Left at its defaults for a set that `prior` does not hold; narrowed below for one it does.
    ReplaceParts parts;
    if (auto it = before.find(SetKey(set)); it != before.end()) {
      parts = {.records = records_key(*it->second) != records_key(set),
               .comment = it->second->Get(kRecordComment) != set.Get(kRecordComment)};
      // A set that is the same on both sides sends nothing. If only the comment differs, `records`
      // is false and `comment` true, so the REPLACE carries the comment alone.
      if (!parts.records && !parts.comment) continue;
    }
    // One set that cannot be turned into a request fails the whole patch here, before anything is
    // sent.
    ASSIGN_OR_RETURN(ResourceRecordSet rrset, SetToWrite(FieldsOf(set), parts));
    rrset.ChangeType = "REPLACE";
    patch.RecordSets.push_back(std::move(rrset));
  }
  return patch;
}

// The server's sets that `d` manages, as elements: each spelt as the element of the same set in
// `d` spells it (name, type and contents the server stores otherwise, such as AAAA addresses),
// so that a read of what was written shows no change. With `only_declared`, only the sets `d`
// declares.
NestedObjects ReadSets(const schema::ResourceData& d, const pdns_api::ZoneInfo& zone,
                       const IgnoreRules& ignored, bool only_declared) {
  std::map<std::string, NestedObject> ours;
  // The key is worked out before emplace moves the set into the map, so it is taken from the
  // intact element. Of two elements with one key the first stays.
  for (NestedObject& set : d.Get(kZoneRecordsRecordSet)) ours.emplace(SetKey(set), std::move(set));
  NestedObjects out;
  for (const ResourceRecordSet& rrset : zone.ResourceRecordSets) {
    // Covered sets never enter the state, so a later plan cannot find them missing and delete
    // them. A set the server lists without records is passed over as well.
    if (rrset.Records.empty() || ignored.Covers(rrset.Name, rrset.Type)) continue;
    auto it = ours.find(pdns_api::RecordSetIndexKey(rrset.Name, rrset.Type));
    // Used after a create, where undeclared sets on the server must not yet appear in the result.
    if (only_declared && it == ours.end()) continue;
    // The declared element serves as the model for the spelling. A set without one is modelled on
    // the server's own name and type.
    RecordSetFields on_server = FieldsOnServer(
        rrset, it == ours.end() ? RecordSetFields{.name = rrset.Name, .type = rrset.Type}
                                : FieldsOf(it->second));
    NestedObject set = d.NewElement(kZoneRecordsRecordSet);
    set.Set(kRecordName, std::move(on_server.name));
    set.Set(kRecordType, std::move(on_server.type));
    set.Set(kRecordTTL, on_server.ttl);
    set.Set(kRecordRecords, std::move(on_server.records));
    // Without disabled records or a comment they stay null, as a configuration leaves them.
    if (!on_server.disabled.empty()) set.Set(kRecordDisabledRecords, std::move(on_server.disabled));
    // The comment is told by its presence, not by its text, so a comment the server does hold is
    // stored even if it is empty.
    if (on_server.comment) set.Set(kRecordComment, std::move(*on_server.comment));
    out.push_back(std::move(set));
  }
  return out;
}

Content ContentOf(const schema::ResourceData& d) {
  // Read raw because a typed read cannot tell a setting left out from false or 0. Only an explicit
  // false turns off ignore_dnssec; null and unknown both leave DNSSEC data alone, which is the
  // choice that deletes less.
  const Value dnssec = d.Raw(kZoneRecordsIgnoreDnssec.name);
  const Value percent = d.Raw(kZoneRecordsMaxDeletePercent.name);
  return Content{.zone = d.Get(kZoneRecordsZone),
                 .sets = d.Get(kZoneRecordsRecordSet),
                 .rules = d.Get(kZoneRecordsIgnore),
                 .ignore_dnssec = dnssec.kind() != Value::Kind::kBool || dnssec.boolean(),
                 .max_delete_percent = percent.kind() == Value::Kind::kNumber
                                           ? d.Get(kZoneRecordsMaxDeletePercent)
                                           : kDefaultMaxDeletePercent};
}

// `name` must be one of the declared attributes, as the search result is dereferenced directly.
// The reference points into the declarations of `d`.
const schema::Attribute& Declared(const schema::ResourceData& d, std::string_view name) {
  const auto& all = d.declarations();
  return *std::find_if(all.begin(), all.end(),
                       [&](const schema::Attribute& a) { return a.name == name; });
}

// The zone read once, its managed sets stored; a zone gone leaves no ID.
base::Status ReadInto(schema::ResourceData& d, const pdns_api::Client& client, bool only_declared) {
  // Taken before the record sets are overwritten below. The zone name comes from the attribute and
  // not from the ID, so the attribute must be set before this call, as the import does.
  const Content content = ContentOf(d);
  auto zone = LookUpZone(client, content.zone, pdns_api::ZoneRecords::kBuild);
  if (!zone) {
    return base::Fail(
        base::Error::Wrap("Couldn't fetch the record sets of PowerDNS zone: %s", zone.error()));
  }
  if (!*zone) {
    // The empty ID is the signal for a missing zone: ReadAfterWrite and the import turn it into an
    // error, while a plain read returns it as success.
    d.SetId("");
    return base::Ok();
  }
  d.Set(kZoneRecordsRecordSet, ReadSets(d, **zone, content.Ignored(), only_declared));
  return base::Ok();
}

// ReadInto after a write, which a zone not there fails: with no set to write, no PATCH said so.
base::Status ReadAfterWrite(schema::ResourceData& d, const pdns_api::Client& client,
                            bool only_declared) {
  // Callers set the ID before calling this, because an empty one afterwards is taken to mean that
  // the zone does not exist.
  const std::string zone = d.Get(kZoneRecordsZone);
  if (auto ok = ReadInto(d, client, only_declared); !ok) return ok;
  if (!d.Id().empty()) return base::Ok();
  return base::Fail(absl::StrFormat(
      "Failed to write the record sets of PowerDNS zone %s: zone %s does not exist on the server",
      zone, base::Quote(zone)));
}

// Sends the difference between `prior` and the plan in `d` as one request. With an empty `prior`,
// as on create, nothing can be dropped, so the patch holds only REPLACE changes, one for each
// planned set. `what` is used for the log line only.
base::Status Patch(schema::ResourceData& d, const pdns_api::Client& client,
                   const NestedObjects& prior, const char* what) {
  const Content planned = ContentOf(d);
  ASSIGN_OR_RETURN(pdns_api::ZonePatchRequest patch,
                   ChangesFrom(prior, planned, Declared(d, kZoneRecordsRecordSet.name)));
  base::Logf("[DEBUG] %s the record sets of PowerDNS zone %s: %d changes", what, planned.zone,
             patch.RecordSets.size());
  // Noted now because the patch is moved away by the next call.
  const bool changes = !patch.RecordSets.empty();
  if (auto ok = PatchZoneRecordSets(client, planned.zone, std::move(patch)); !ok) {
    return base::Fail(base::Error::Format("Failed to write the record sets of PowerDNS zone %s: %s",
                                          planned.zone, ok.error().message()));
  }
  // A patch without changes altered nothing in the zone, so the follow-up for a changed zone is
  // left out.
  if (changes) AfterZoneChange(d, client, planned.zone);
  return base::Ok();
}

// What a plan from the sets `prior` to `planned` may not do: delete the apex NS set, or more
// than max_delete_percent of the sets the prior state holds.
std::vector<schema::ConfigError> DeletionErrors(const NestedObjects& prior,
                                                const Content& planned) {
  // The two limits are independent: deleting the apex NS set is refused at any percentage, and one
  // plan can break both. Sets covered by an ignore rule are not among the dropped ones and count
  // for neither.
  std::vector<schema::ConfigError> errors;
  const std::vector<const NestedObject*> dropped = Dropped(prior, planned);
  const std::string attribute(kZoneRecordsRecordSet.name);
  for (const NestedObject* set : dropped) {
    if (!IsApexNS(*set, planned.zone)) continue;
    errors.push_back(
        {attribute, absl::StrFormat("this plan deletes the apex NS set %s, which leaves the zone "
                                    "without nameservers; declare it in record_set, or leave it "
                                    "alone with an ignore rule",
                                    SetText(*set))});
  }
  // Compared as products, so no rounding lets a deletion through. With 10 prior sets and a limit
  // of 25, dropping 2 gives 200 against 250 and passes, while dropping 3 gives 300 and is refused.
  // A limit of 0 refuses any deletion and 100 allows all. The test for an empty `prior` also
  // guards the division in the message.
  if (!prior.empty() && static_cast<int64_t>(dropped.size()) * 100 >
                            planned.max_delete_percent * static_cast<int64_t>(prior.size())) {
    std::vector<std::string> texts;
    for (const NestedObject* set : dropped) texts.push_back(SetText(*set));
    errors.push_back(
        {attribute,
         absl::StrFormat("this plan deletes %d of the zone's %d record sets (%d%%), more than "
                         "max_delete_percent = %d allows: %s; declare the sets to keep, leave "
                         "them alone with an ignore rule, or raise max_delete_percent",
                         dropped.size(), prior.size(), dropped.size() * 100 / prior.size(),
                         planned.max_delete_percent, absl::StrJoin(texts, ", "))});
  }
  return errors;
}

// Finds what is wrong in a configuration by itself, without state or server. Values may still be
// unknown at this point, so a check runs only when the values it needs are known; the findings are
// collected and returned together.
std::vector<schema::ConfigError> CheckConfig(const Value& config,
                                             const std::vector<schema::Attribute>& attributes) {
  std::vector<schema::ConfigError> errors;
  // The configuration is wrapped as planned data over an empty state, so that ContentOf can read
  // it as it reads a plan. `attributes` is held by pointer and must outlive `d`.
  schema::ResourceData d(&attributes, Value(), config);
  const Value zone = config.Get(kZoneRecordsZone.name);
  const Value sets = config.Get(kZoneRecordsRecordSet.name);
  const Value rules = config.Get(kZoneRecordsIgnore.name);
  const Content content = ContentOf(d);
  const std::string set_prefix = std::string(kZoneRecordsRecordSet.name) + ".";

  // An unknown name or type could read as empty, so a rule is judged only when all rules are
  // known.
  if (rules.IsWhollyKnown()) {
    for (const NestedObject& rule : content.rules) {
      if (rule.Get(kIgnoreName).empty() && rule.Get(kIgnoreType).empty()) {
        errors.push_back({std::string(kZoneRecordsIgnore.name),
                          "an ignore rule without name and type would leave the whole zone "
                          "alone; give a name pattern (\"*\" for any run of characters), a "
                          "type, or both"});
      }
    }
  }
  const int64_t percent = content.max_delete_percent;
  if (percent < 0 || percent > 100) {
    errors.push_back({std::string(kZoneRecordsMaxDeletePercent.name),
                      absl::StrFormat("max_delete_percent %d is outside 0 to 100; write a "
                                      "share of the zone's record sets in percent",
                                      percent)});
  }
  // Without known sets there is nothing more to check, but the findings on rules and percentage
  // are still returned.
  if (sets.is_unknown() || sets.is_null()) return errors;

  std::map<std::string, int> seen;
  // Coverage is judged only with all rules and the zone known: an unknown rule name could pass for
  // "any name", and without the zone the apex cannot be recognised.
  const bool rules_known = rules.IsWhollyKnown() && zone.kind() == Value::Kind::kString;
  const IgnoreRules ignored = content.Ignored();
  for (const NestedObject& set : content.sets) {
    // The members are those of powerdns_record, and so are their rules.
    for (schema::ConfigError& e : ValidateRecordConfig(set.value().With(
             kRecordZone.name, zone.kind() == Value::Kind::kString ? zone : Value::Null()))) {
      // The prefix leads the finding from the member back to the nested element it belongs to.
      errors.push_back({set_prefix + e.attribute, std::move(e.message)});
    }
    // Read raw, since a records attribute left out and one given as an empty set need different
    // findings and only the raw value tells them apart.
    const Value records = set.value().Get(kRecordRecords.name);
    const Value disabled = set.value().Get(kRecordDisabledRecords.name);
    // An empty records beside them is ValidateRecordConfig's.
    if (records.is_null() && disabled.IsWhollyKnown() && set.Get(kRecordDisabledRecords).empty()) {
      errors.push_back({set_prefix + std::string(kRecordRecords.name),
                        absl::StrFormat("the record set %s holds no records; write at least one "
                                        "content in records or disabled_records, or remove the "
                                        "element to delete the set",
                                        SetText(set))});
    }
    // Without both name and type there is no key, so the element can be neither counted nor
    // matched with the rules. The checks of its own members above have already run.
    if (set.value().Get(kRecordName.name).is_unknown() ||
        set.value().Get(kRecordType.name).is_unknown()) {
      continue;
    }
    // Reports at the second occurrence only: a set declared three times counts 1, 2, 3 and gives
    // one error.
    if (++seen[SetKey(set)] == 2) {
      errors.push_back({std::string(kZoneRecordsRecordSet.name),
                        absl::StrFormat("the record set %s is declared more than once; write "
                                        "one element with all its records",
                                        SetText(set))});
    }
    if (rules_known && ignored.Covers(set.Get(kRecordName), set.Get(kRecordType))) {
      errors.push_back({std::string(kZoneRecordsRecordSet.name),
                        absl::StrFormat("the record set %s is declared and also left alone (by "
                                        "ignore, ignore_dnssec_records or, for the apex SOA, "
                                        "always); remove the element or the rule",
                                        SetText(set))});
    }
  }
  // The rules over the sets together; a name outside the zone is found by both checks, once.
  std::vector<ZoneRecordSet> together;
  for (const NestedObject& set : content.sets) {
    together.push_back({set.Get(kRecordName), set.Get(kRecordType), set.Get(kRecordRecords)});
  }
  // These rules look at the sets side by side, so one unknown value among them puts the whole
  // check off.
  if (zone.kind() == Value::Kind::kString && sets.IsWhollyKnown()) {
    for (ZoneRuleFinding& f : CheckZoneRules(zone.str(), together)) {
      const std::string attribute = set_prefix + f.attribute;
      // A finding already reported under the same attribute and message is not added again.
      if (std::none_of(errors.begin(), errors.end(), [&](const schema::ConfigError& e) {
            return e.attribute == attribute && e.message == f.message;
          })) {
        errors.push_back({attribute, std::move(f.message)});
      }
    }
  }
  return errors;
}

}  // namespace

// Declares the attributes and binds the callbacks. The members of a record_set element use the
// keys of powerdns_record, which lets the checks written for that resource run on an element. No
// exists callback is set; a read of a missing zone clears the ID instead.
schema::Resource ResourcePDNSZoneRecords() {
  schema::Resource r;
  r.attributes = {
      schema::Declare(kZoneRecordsZone,
                      {.required = true,
                       .force_new = true,
                       .description = "The zone whose record sets the object holds, all of them "
                                      "but the apex SOA and those ignored."}),
      schema::Declare(
          kZoneRecordsRecordSet,
          {.optional = true,
           .elements =
               {
                   schema::Declare(kRecordName, {.required = true}),
                   schema::Declare(kRecordType, {.required = true}),
                   schema::Declare(kRecordTTL, {.required = true}),
                   schema::Declare(kRecordRecords,
                                   {.optional = true, .set_hash = schema::SetHash::kString}),
                   schema::Declare(kRecordDisabledRecords,
                                   {.optional = true,
                                    .set_hash = schema::SetHash::kString,
                                    .description = "Records the server keeps but does not "
                                                   "serve."}),
                   schema::Declare(
                       kRecordComment,
                       {.optional = true,
                        .description = "The server's comment on the set, changed in place "
                                       "without touching its records; none when not set. "
                                       "Several read as one text, joined by newlines."}),
               },
           .description = "The zone's record sets; a set on the server that is neither here "
                          "nor ignored is removed."}),
      schema::Declare(
          kZoneRecordsIgnore,
          {.optional = true,
           .elements =
               {
                   schema::Declare(kIgnoreName,
                                   {.optional = true,
                                    .description = "Owner names left alone: a name, \"*\" "
                                                   "standing for any run of characters; any "
                                                   "name when not set."}),
                   schema::Declare(
                       kIgnoreType,
                       {.optional = true, .description = "The type left alone; any when not set."}),
               },
           .description = "Record sets the object leaves as the server has them."}),
      schema::Declare(kZoneRecordsIgnoreDnssec,
                      {.optional = true,
                       .fixed_default = Value::Bool(true),
                       .description = "Leave DNSKEY, CDS, CDNSKEY, RRSIG, NSEC, NSEC3 and "
                                      "NSEC3PARAM sets alone: the signer's data."}),
      schema::Declare(kZoneRecordsMaxDeletePercent,
                      {.optional = true,
                       .fixed_default = Value::Int(kDefaultMaxDeletePercent),
                       .description = "The largest share of the zone's record sets, in percent, "
                                      "that one plan may delete."}),
  };
  r.create = WithClient(ResourcePDNSZoneRecordsCreate);
  r.read = WithClient(ResourcePDNSZoneRecordsRead);
  r.update = WithClient(ResourcePDNSZoneRecordsUpdate);
  r.del = WithClient(ResourcePDNSZoneRecordsDelete);
  r.importer = WithClient(ResourcePDNSZoneRecordsImport);
  // The lambda holds its own copy of the attributes, because ResourceData keeps a pointer to them
  // and `r` is gone once this function has returned.
  r.check_config = [attributes = r.attributes](const Value& config) {
    return CheckConfig(config, attributes);
  };
  r.check_plan = [attributes = r.attributes](const Value& prior, const Value& planned,
                                             const schema::Meta& meta) {
    schema::PlanFindings found;
    // The prior object goes in as state and the planned one as the plan, each with the other side
    // empty, so neither can show through in the other.
    const schema::ResourceData before(&attributes, prior, Value());
    const schema::ResourceData after(&attributes, Value(), planned);
    const Content content = ContentOf(after);
    // The deletion limits need a prior object, and they need the planned sets and rules fully
    // known: a set not known yet would look dropped and be counted as a deletion.
    if (prior.kind() == Value::Kind::kObject &&
        planned.Get(kZoneRecordsRecordSet.name).IsWhollyKnown() &&
        planned.Get(kZoneRecordsIgnore.name).IsWhollyKnown()) {
      for (auto& e : DeletionErrors(ContentOf(before).sets, content)) {
        found.errors.push_back(std::move(e));
      }
    }
    // There may be no client at plan time; the checks of the sets then run without a server
    // version.
    const pdns_api::Client* client = meta.Get<pdns_api::Client>();
    for (const NestedObject& set : content.sets) {
      schema::PlanFindings one =
          CheckRecordForServer(set.value(), client != nullptr ? client->server_version() : "");
      for (auto& e : one.errors) {
        // The message is led by the set's name and type, since the attribute path alone does not
        // say which element is meant.
        found.errors.push_back({std::string(kZoneRecordsRecordSet.name) + "." + e.attribute,
                                absl::StrFormat("%s: %s", SetText(set), e.message)});
      }
    }
    for (std::string& warning : InvalidUtf8Warnings(planned)) {
      found.warnings.push_back(std::move(warning));
    }
    return found;
  };
  return r;
}

// Answers for one object whether it leaves a given set to others. While its rules or its DNSSEC
// setting are unknown the answer is true, so a caller does not assume a claim on the set that may
// not exist.
bool ZoneRecordsLeavesAlone(const Value& object, std::string_view name, std::string_view type) {
  // Built on the first call and never destroyed, so the pointer to its attributes stays valid for
  // the life of the program.
  static const schema::Resource* const resource = new schema::Resource(ResourcePDNSZoneRecords());
  if (!object.Get(kZoneRecordsIgnore.name).IsWhollyKnown() ||
      object.Get(kZoneRecordsIgnoreDnssec.name).is_unknown()) {
    return true;
  }
  const schema::ResourceData d(&resource->attributes, Value(), object);
  return ContentOf(d).Ignored().Covers(name, type);
}

base::Status ResourcePDNSZoneRecordsCreate(schema::ResourceData& d,
                                           const pdns_api::Client& client) {
  // Without a prior, a create deletes nothing, even when the zone already holds other sets.
  if (auto ok = Patch(d, client, {}, "Creating"); !ok) return ok;
  // Must come after the write, so that a failed one gets no ID here, and before ReadAfterWrite,
  // which takes an empty ID for a missing zone.
  d.SetId(d.Get(kZoneRecordsZone));
  base::Logf("[INFO] Created the record sets of PowerDNS zone %s", d.Id());
  // Only declared sets are stored. With 2 declared and 5 manageable sets on the server, the state
  // holds 2 now and 5 after the next read; a plan then shows the other 3 as deletions, measured
  // against max_delete_percent of 5.
  return ReadAfterWrite(d, client, /*only_declared=*/true);
}

base::Status ResourcePDNSZoneRecordsRead(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[DEBUG] Reading the record sets of PowerDNS zone %s", d.Id());
  // Undeclared sets are stored too. This is how a set added on the server by other means comes to
  // be seen as one to delete.
  return ReadInto(d, client, /*only_declared=*/false);
}

base::Status ResourcePDNSZoneRecordsUpdate(schema::ResourceData& d,
                                           const pdns_api::Client& client) {
  // Taken from the state, because reading the attribute through `d` gives the planned sets.
  const NestedObjects prior = schema::ElementsOf(d.state().Get(kZoneRecordsRecordSet.name),
                                                 Declared(d, kZoneRecordsRecordSet.name));
  if (auto ok = Patch(d, client, prior, "Updating"); !ok) return ok;
  return ReadAfterWrite(d, client, /*only_declared=*/false);
}

base::Status ResourcePDNSZoneRecordsDelete(schema::ResourceData& d,
                                           const pdns_api::Client& client) {
  // Deletes the sets the object holds, including undeclared ones that an earlier read stored.
  // Ignored sets were kept out by that read. The percentage limit is not consulted here.
  const Content content = ContentOf(d);
  base::Logf("[INFO] Deleting the record sets of PowerDNS zone %s", content.zone);
  pdns_api::ZonePatchRequest patch;
  // The apex NS set stays: without it the zone answers nothing.
  for (const NestedObject& set : content.sets) {
    if (!IsApexNS(set, content.zone)) patch.RecordSets.push_back(Deletion(set));
  }
  if (auto ok = PatchZoneRecordSets(client, content.zone, std::move(patch)); !ok) {
    return base::Fail(
        base::Error::Wrap("Error deleting the record sets of PowerDNS zone: %s", ok.error()));
  }
  return base::Ok();
}

base::Result<std::vector<schema::ResourceData>> ResourcePDNSZoneRecordsImport(
    schema::ResourceData& d, const pdns_api::Client& client) {
  // Copied first, because ReadInto clears the ID of a missing zone and the error below still has
  // to name it.
  const std::string zone = d.Id();
  base::Logf("[INFO] Importing the record sets of PowerDNS zone %s", zone);
  d.Set(kZoneRecordsZone, zone);
  // The two settings get their defaults explicitly, so that an import matches a configuration that
  // leaves them out. DNSSEC sets are therefore not imported.
  d.Set(kZoneRecordsIgnoreDnssec, true);
  d.Set(kZoneRecordsMaxDeletePercent, kDefaultMaxDeletePercent);
  if (auto ok = ReadInto(d, client, /*only_declared=*/false); !ok) return base::Fail(ok.error());
  // An import of a missing zone is an error, unlike a read, where the same empty ID means that the
  // object has gone.
  if (d.Id().empty()) {
    return base::Fail(absl::StrFormat(
        "zone %s does not exist on the server; the import ID is the zone's name, as "
        "\"example.com.\"",
        base::Quote(zone)));
  }
  return std::vector<schema::ResourceData>{d};
}

}  // namespace powerdns
