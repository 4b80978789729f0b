// A record set's fields as the record resources configure them (TTL, enabled and disabled
// contents, comment) and the server's form of them, both ways: for powerdns_record and for the
// sets of a zone's whole content alike.
//
//   RecordSetFields set{.name = "www.example.com.", .type = "A", .ttl = 300,
//                       .records = {"192.0.2.1"}, .comment = "web"};
//   auto rrset = SetToWrite(set, {.records = true, .comment = true});  // for one REPLACE
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdns_api/documents.h"

namespace powerdns {

struct RecordSetFields {
  std::string name = {}, type = {};
  int64_t ttl = 0;
  std::vector<std::string> records = {};   // served
  std::vector<std::string> disabled = {};  // kept by the server, not served
  // The set's comment: "" for none. nullopt leaves the server's comments as they are.
  std::optional<std::string> comment = {};
  bool set_ptr = false;
};

// What a REPLACE writes of a set. The server keeps what a change leaves out: records without
// comments leave the comments, comments without records leave the records and TTL.
struct ReplaceParts {
  bool records = true;  // every record, enabled and disabled, with the TTL
  bool comment = true;  // the comment, when the fields hold one
};

// The record set a REPLACE of `set`'s `parts` sends (its ChangeType left to the sender, as
// pdns_api's writes set it). Fails for records without any content (a REPLACE without records
// would delete the set) and for parts that would write nothing.
base::Result<pdns_api::ResourceRecordSet> SetToWrite(const RecordSetFields& set,
                                                     ReplaceParts parts);

// The comment of the server's `comments` of a set: "" for none, else their contents in the
// server's order, joined by newlines when there are several.
std::string CommentText(const std::vector<pdns_api::Comment>& comments);

// The server's comments for a comment: none for "", else one of that text (account "").
std::vector<pdns_api::Comment> CommentsOf(std::string_view comment);

// The fields the server lists for one set of `type` (`records` its records, `commented` the
// set's entries with comments): contents split by their disabled flag, each in the spelling of
// `ours` (the configured or stored fields) where it is the same content; the TTL of its
// records (`ours`'s when it has none); the comment, nullopt when the set has none. Name and type
// are `ours`'s.
RecordSetFields FieldsOnServer(const std::vector<pdns_api::Record>& records,
                               std::span<const pdns_api::ResourceRecordSet> commented,
                               const RecordSetFields& ours);
// The same of a set as the whole-zone GET lists it, its records without TTLs of their own.
RecordSetFields FieldsOnServer(const pdns_api::ResourceRecordSet& rrset,
                               const RecordSetFields& ours);

}  // namespace powerdns
