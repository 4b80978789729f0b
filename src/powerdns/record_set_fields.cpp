/*
 * Converts a record set between its configured fields and the server's form. SetToWrite goes
 * outward, filling in only the parts a change is to touch; the two FieldsOnServer overloads go
 * inward and differ just in where the TTL comes from before sharing Fields. CommentsOf and
 * CommentText translate the comment in the two directions, and are not exact inverses: several
 * server comments join into one text, which would be written back as a single comment.
 */
#include "powerdns/record_set_fields.h"

#include <utility>

#include "absl/strings/str_join.h"
#include "powerdns/record_contents.h"

namespace powerdns {

base::Result<pdns_api::ResourceRecordSet> SetToWrite(const RecordSetFields& set,
                                                     ReplaceParts parts) {
  pdns_api::ResourceRecordSet change;
  change.Name = set.name;
  change.Type = set.type;
  change.TTL = set.ttl;  // without records, the server keeps the set's own
  // A comment is written only if it is both asked for and held, so nullopt with parts.comment set
  // still leaves the server's comments alone.
  const bool comment = parts.comment && set.comment.has_value();
  if (parts.records) {
    if (set.records.empty() && set.disabled.empty()) {
      return base::Fail("'records' must not be empty");
    }
    change.Records.reserve(set.records.size() + set.disabled.size());
    // Enabled contents go first, then disabled ones; the address of the list being walked decides
    // each record's Disabled flag.
    for (const auto* list : {&set.records, &set.disabled}) {
      for (const auto& content : *list) {
        change.Records.push_back(pdns_api::Record{.Name = set.name,
                                                  .Type = set.type,
                                                  .Content = content,
                                                  .TTL = set.ttl,
                                                  .Disabled = list == &set.disabled,
                                                  .SetPtr = set.set_ptr});
      }
    }
  } else if (!comment) {
    // Reached, for example, with records false and comment true when the fields hold nullopt.
    return base::Fail("a change of neither records nor comment");
  }
  // For "" this assigns an empty list instead of leaving Comments unset, which separates clearing
  // the comments from keeping them.
  if (comment) change.Comments = CommentsOf(*set.comment);
  return change;
}

std::string CommentText(const std::vector<pdns_api::Comment>& comments) {
  return absl::StrJoin(
      comments, "\n", [](std::string* out, const pdns_api::Comment& c) { out->append(c.Content); });
}

std::vector<pdns_api::Comment> CommentsOf(std::string_view comment) {
  if (comment.empty()) return {};
  return {pdns_api::Comment{.Content = std::string(comment)}};
}

namespace {

RecordSetFields Fields(const std::vector<pdns_api::Record>& records, int64_t ttl,
                       std::span<const pdns_api::ResourceRecordSet> commented,
                       const RecordSetFields& ours) {
  RecordSetFields on_server{.name = ours.name, .type = ours.type, .ttl = ttl};
  for (const auto& record : records) {
    (record.Disabled ? on_server.disabled : on_server.records).push_back(record.Content);
  }
  // Each list is matched only against its own counterpart, so a content that is enabled in `ours`
  // but disabled on the server keeps the server's spelling.
  on_server.records = InOurSpelling(ours.type, std::move(on_server.records), ours.records);
  on_server.disabled = InOurSpelling(ours.type, std::move(on_server.disabled), ours.disabled);
  std::vector<pdns_api::Comment> comments;
  for (const auto& set : commented) {
    if (set.Comments) comments.insert(comments.end(), set.Comments->begin(), set.Comments->end());
  }
  // With no comments at all the field stays nullopt, not "", so callers comparing it with a
  // configured "" must treat the two as different values.
  if (!comments.empty()) on_server.comment = CommentText(comments);
  return on_server;
}

}  // namespace

RecordSetFields FieldsOnServer(const std::vector<pdns_api::Record>& records,
                               std::span<const pdns_api::ResourceRecordSet> commented,
                               const RecordSetFields& ours) {
  // Only the first record's TTL is read, as standing for the whole set; the empty check also keeps
  // front() from being called on an empty vector.
  return Fields(records, records.empty() ? ours.ttl : records.front().TTL, commented, ours);
}

RecordSetFields FieldsOnServer(const pdns_api::ResourceRecordSet& rrset,
                               const RecordSetFields& ours) {
  return Fields(rrset.Records, rrset.TTL, {&rrset, 1}, ours);
}

}  // namespace powerdns
