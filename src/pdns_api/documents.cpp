/*
 * Turns the API's documents into JSON and back. Each Encode overload fills one JsonWriter, with
 * members in a fixed order and the optional ones left out. Reading goes through tables of member
 * names: the index of a matched name picks the field to fill, mostly in view structs that own no
 * text, and what is kept is copied into owning strings before the decoding callback ends. ReadZone
 * walks a zone document for two users, which supply callbacks for its record lists: ReadZoneInfo
 * builds the whole zone, while DecodeZoneRecords flattens it into one list of records.
 */
#include "pdns_api/documents.h"

#include <simdjson.h>

#include <array>
#include <optional>
#include <utility>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/text.h"
#include "pdns_api/dns_name.h"

namespace pdns_api {

// Joins the texts as they are spelled, without folding case: "A.x." and "a.x." of one type give
// two different IDs, although MatchesRecordSet takes them for the same set.
std::string Record::ID() const { return Name + ":::" + Type; }
std::string ResourceRecordSet::ID() const { return Name + ":::" + Type; }

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Writes all six members whatever they hold, so a default Record still carries "ttl" 0 and both
// flags as false.
void WriteRecord(base::JsonWriter& w, const Record& r) {
  w.BeginObject();
  w.Key("name");
  w.String(r.Name);
  w.Key("type");
  w.String(r.Type);
  w.Key("content");
  w.String(r.Content);
  w.Key("ttl");
  w.Int(r.TTL);
  w.Key("disabled");
  w.Bool(r.Disabled);
  w.Key("set-ptr");
  w.Bool(r.SetPtr);
  w.EndObject();
}

void WriteRecords(base::JsonWriter& w, const std::vector<Record>& records) {
  w.BeginArray();
  for (const Record& r : records) WriteRecord(w, r);
  w.EndArray();
}

void WriteRecordSet(base::JsonWriter& w, const ResourceRecordSet& s) {
  w.BeginObject();
  w.Key("name");
  w.String(s.Name);
  w.Key("type");
  w.String(s.Type);
  w.Key("changetype");
  w.String(s.ChangeType);
  w.Key("ttl");
  w.Int(s.TTL);
  if (!s.Records.empty()) {
    w.Key("records");
    WriteRecords(w, s.Records);
  }
  // Tests whether the list was set, not whether it holds anything: a list that is set but empty
  // goes out as "comments":[], which is a different request from leaving the member out.
  if (s.Comments) {
    w.Key("comments");
    w.BeginArray();
    for (const Comment& c : *s.Comments) {
      w.BeginObject();
      w.Key("content");
      w.String(c.Content);
      w.Key("account");
      w.String(c.Account);
      if (c.ModifiedAt != 0) {
        w.Key("modified_at");
        w.Int(c.ModifiedAt);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

void WriteStrings(base::JsonWriter& w, const std::vector<std::string>& values) {
  w.BeginArray();
  for (const std::string& v : values) w.String(v);
  w.EndArray();
}

}  // namespace

std::string Encode(const Record& record) {
  base::JsonWriter w;
  WriteRecord(w, record);
  return w.Take();
}

std::string Encode(const ResourceRecordSet& rrset) {
  base::JsonWriter w;
  WriteRecordSet(w, rrset);
  return w.Take();
}

// The array is opened and closed even without sets, so an empty patch encodes as {"rrsets":[]}.
std::string Encode(const ZonePatchRequest& patch) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("rrsets");
  w.BeginArray();
  for (const ResourceRecordSet& s : patch.RecordSets) WriteRecordSet(w, s);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

// Members fall into three groups: plain ones are written even when empty, plain lists only when
// they hold something, and optionals only when set. A zone with just the name "m.test." and the
// kind "Native" gives {"id":"","name":"m.test.","url":"","kind":"Native","serial":0,"account":""}.
// A new member must go into the group that fits what its absence tells the server.
std::string Encode(const ZoneInfo& z) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("id");
  w.String(z.ID);
  w.Key("name");
  w.String(z.Name);
  w.Key("url");
  w.String(z.URL);
  w.Key("kind");
  w.String(z.Kind);
  // The condition asks whether the optional has a value, not whether that value is true; a DNSSec
  // set to false passes it and is written as false.
  if (z.DNSSec) {
    w.Key("dnssec");
    w.Bool(*z.DNSSec);
  }
  w.Key("serial");
  w.Int(z.Serial);
  if (!z.Records.empty()) {
    w.Key("records");
    WriteRecords(w, z.Records);
  }
  if (!z.ResourceRecordSets.empty()) {
    w.Key("rrsets");
    w.BeginArray();
    for (const ResourceRecordSet& s : z.ResourceRecordSets) WriteRecordSet(w, s);
    w.EndArray();
  }
  w.Key("account");
  w.String(z.Account);
  if (!z.Nameservers.empty()) {
    w.Key("nameservers");
    WriteStrings(w, z.Nameservers);
  }
  if (!z.Masters.empty()) {
    w.Key("masters");
    WriteStrings(w, z.Masters);
  }
  if (z.SoaEditAPI) {
    w.Key("soa_edit_api");
    w.String(*z.SoaEditAPI);
  }
  if (z.Nsec3Param) {
    w.Key("nsec3param");
    w.String(*z.Nsec3Param);
  }
  if (z.Nsec3Narrow) {
    w.Key("nsec3narrow");
    w.Bool(*z.Nsec3Narrow);
  }
  if (z.Catalog) {
    w.Key("catalog");
    w.String(*z.Catalog);
  }
  // Unlike Nameservers and Masters, a key list that is set but empty is written, as [], so a
  // change can carry an empty list and not just leave the member out.
  if (z.MasterTSIGKeyIDs) {
    w.Key("master_tsig_key_ids");
    WriteStrings(w, *z.MasterTSIGKeyIDs);
  }
  if (z.SlaveTSIGKeyIDs) {
    w.Key("slave_tsig_key_ids");
    WriteStrings(w, *z.SlaveTSIGKeyIDs);
  }
  if (z.APIRectify) {
    w.Key("api_rectify");
    w.Bool(*z.APIRectify);
  }
  w.EndObject();
  return w.Take();
}

// ---------------------------------------------------------------------------------------------
// Reading (see json_read.h for the walk)

namespace {

// Holds one record's texts as views, so a record that is skipped or filtered out costs no string
// copies. The views must not outlive the decoding callback; ToRecord makes the owning copy. The
// defaults stand for members the document leaves out.
struct RecordView {
  std::string_view name, type, content;
  int64_t ttl = 0;
  bool disabled = false, set_ptr = false;

  Record ToRecord() const {
    return Record{
        std::string(name), std::string(type), std::string(content), ttl, disabled, set_ptr};
  }
};

// A name's position here is the index that the switch in ForEachRecord receives, so the two must
// be changed together; swapping "ttl" and "disabled" here alone would send each value to the
// other's reader.
constexpr std::array<std::string_view, 6> kRecordFields = {"name", "type",     "content",
                                                           "ttl",  "disabled", "set-ptr"};

// Calls `each(RecordView)` for every record of the list `v`.
template <typename F>
[[gnu::always_inline]] inline base::Status ForEachRecord(base::JsonValue v, std::string_view owner,
                                                         F&& each) {
  constexpr std::string_view kOwner = "Record";
  return base::ForEachJsonElement(
      v, owner, "records", "[]Record", [&](base::JsonValue item) -> base::Status {
        // Made anew for each element, so a record that lacks a member gets the default and not the
        // value of the record before it.
        RecordView r;
        auto s = base::ForEachJsonField(
            item, owner, "records", kOwner, kRecordFields, [&](int i, base::JsonValue field) {
              switch (i) {
                case 0:
                  return base::ReadJsonString(field, kOwner, "name", r.name);
                case 1:
                  return base::ReadJsonString(field, kOwner, "type", r.type);
                case 2:
                  return base::ReadJsonString(field, kOwner, "content", r.content);
                case 3:
                  return base::ReadJsonInt(field, kOwner, "ttl", r.ttl);
                case 4:
                  return base::ReadJsonBool(field, kOwner, "disabled", r.disabled);
                default:
                  return base::ReadJsonBool(field, kOwner, "set-ptr", r.set_ptr);
              }
            });
        // A record that failed to read is not handed to `each`, which therefore sees complete
        // records only.
        if (!s) return s;
        each(r);
        return base::Ok();
      });
}

// Notes in `present` that `v` holds a value other than null.
[[gnu::always_inline]] inline base::Status NoteValue(base::JsonValue& v, bool& present) {
  // Looks at the type alone and leaves the value for the caller to read next. The flag is raised
  // but never lowered here: a null that repeats an earlier member leaves it up, so a caller that
  // wants the last one to decide must reset it first, as ReadComments does.
  base::JsonType type = base::JsonType::null;
  if (auto s = base::JsonTypeOf(v, type); !s) return s;
  if (type != base::JsonType::null) present = true;
  return base::Ok();
}

struct CommentView {
  std::string_view content, account;
  int64_t modified_at = 0;

  Comment ToComment() const {
    return Comment{std::string(content), std::string(account), modified_at};
  }
};

// Has no place for the set's records: ReadRecordSet passes those to its caller's callback, which
// decides in what form, if at all, they are kept.
struct RecordSetView {
  std::string_view name, type, change_type;
  int64_t ttl = 0;
  bool has_comments = false;  // the member was there (and not null)
  std::vector<CommentView> comments;
};

constexpr std::array<std::string_view, 6> kRecordSetFields = {"name", "type",    "changetype",
                                                              "ttl",  "records", "comments"};
constexpr std::array<std::string_view, 3> kCommentFields = {"content", "account", "modified_at"};

// Reads a set's "comments" into `set` (a repeated member replaces the earlier one).
[[gnu::always_inline]] inline base::Status ReadComments(base::JsonValue v, RecordSetView& set) {
  constexpr std::string_view kOwner = "Comment";
  set.comments.clear();
  set.has_comments = false;
  // Must come before the elements are read, because an empty list and a null both leave `comments`
  // empty. For "comments":[] the flag is up with no elements, which ReadZoneInfo turns into a list
  // that is set but empty; for null it stays down.
  if (auto s = NoteValue(v, set.has_comments); !s) return s;
  return base::ForEachJsonElement(
      v, "ResourceRecordSet", "comments", "[]Comment", [&](base::JsonValue item) {
        // The slot is added first and filled through the reference. That holds because nothing
        // else is added to the vector until this element has been read.
        CommentView& c = set.comments.emplace_back();
        return base::ForEachJsonField(
            item, "ResourceRecordSet", "comments", kOwner, kCommentFields,
            [&](int i, base::JsonValue field) {
              switch (i) {
                case 0:
                  return base::ReadJsonString(field, kOwner, "content", c.content);
                case 1:
                  return base::ReadJsonString(field, kOwner, "account", c.account);
                default:
                  return base::ReadJsonInt(field, kOwner, "modified_at", c.modified_at);
              }
            });
      });
}

// Reads one element of "rrsets"; `records(value)` reads its "records" member each time one
// appears (a repeated member replaces the earlier one).
template <typename F>
[[gnu::always_inline]] inline base::Status ReadRecordSet(base::JsonValue v, RecordSetView& set,
                                                         F&& records) {
  // Members arrive in the order of the document, so `records` may run before the set's name, type
  // or TTL is known, and it does not run at all for a set without the member. Callers must
  // therefore put off whatever needs those fields until this returns, and must not count on the
  // callback to reset their state.
  constexpr std::string_view kOwner = "ResourceRecordSet";
  return base::ForEachJsonField(
      v, "ZoneInfo", "rrsets", kOwner, kRecordSetFields, [&](int i, base::JsonValue field) {
        switch (i) {
          case 0:
            return base::ReadJsonString(field, kOwner, "name", set.name);
          case 1:
            return base::ReadJsonString(field, kOwner, "type", set.type);
          case 2:
            return base::ReadJsonString(field, kOwner, "changetype", set.change_type);
          case 3:
            return base::ReadJsonInt(field, kOwner, "ttl", set.ttl);
          case 4:
            return records(field);
          default:
            return ReadComments(field, set);
        }
      });
}

// The members of a zone document other than its two record lists.
struct ZoneView {
  std::string_view id, name, url, kind, account, soa_edit_api, nsec3param, catalog;
  bool dnssec = false, nsec3narrow = false, api_rectify = false;
  // Whether the server sent them: a document that does not leaves them unset, not false.
  bool has_dnssec = false, has_nsec3param = false, has_nsec3narrow = false,
       has_soa_edit_api = false;
  bool has_catalog = false, has_master_tsig = false, has_slave_tsig = false, has_rectify = false;
  int64_t serial = 0;
  std::vector<std::string_view> nameservers, masters, master_tsig_key_ids, slave_tsig_key_ids;
};

// The index of a name selects the case in ReadZone, from 0 for "id" to 16 for
// "slave_tsig_key_ids"; "api_rectify", at 17, is read by the default branch. A name appended here
// without a case of its own would fall into that branch too and be read as a bool into
// api_rectify.
constexpr std::array<std::string_view, 18> kZoneFields = {"id",
                                                          "name",
                                                          "url",
                                                          "kind",
                                                          "dnssec",
                                                          "serial",
                                                          "records",
                                                          "rrsets",
                                                          "account",
                                                          "nameservers",
                                                          "masters",
                                                          "soa_edit_api",
                                                          "nsec3param",
                                                          "nsec3narrow",
                                                          "catalog",
                                                          "master_tsig_key_ids",
                                                          "slave_tsig_key_ids",
                                                          "api_rectify"};

// Reads a zone document; `records(value)` and `rrsets(value)` read its two record lists each
// time one appears.
template <typename R, typename S>
[[gnu::always_inline]] inline base::Status ReadZone(base::JsonValue v, std::string_view owner,
                                                    std::string_view key, ZoneView& z, R&& records,
                                                    S&& rrsets) {
  constexpr std::string_view kOwner = "ZoneInfo";
  return base::ForEachJsonField(
      v, owner, key, kOwner, kZoneFields, [&](int i, base::JsonValue field) {
        switch (i) {
          case 0:
            return base::ReadJsonString(field, kOwner, "id", z.id);
          case 1:
            return base::ReadJsonString(field, kOwner, "name", z.name);
          case 2:
            return base::ReadJsonString(field, kOwner, "url", z.url);
          case 3:
            return base::ReadJsonString(field, kOwner, "kind", z.kind);
          case 4:
            // Once read, "dnssec":null and "dnssec":false both leave z.dnssec false, so the type
            // is noted beforehand. The first then leaves ZoneInfo::DNSSec unset and the second
            // sets it to false, a difference that counts when the zone is encoded again. The other
            // optional members below follow the same pattern.
            if (auto s = NoteValue(field, z.has_dnssec); !s) return s;
            return base::ReadJsonBool(field, kOwner, "dnssec", z.dnssec);
          case 5:
            return base::ReadJsonInt(field, kOwner, "serial", z.serial);
          case 6:
            return records(field);
          case 7:
            return rrsets(field);
          case 8:
            return base::ReadJsonString(field, kOwner, "account", z.account);
          case 9:
            return base::ReadJsonStrings(field, kOwner, "nameservers", z.nameservers);
          case 10:
            return base::ReadJsonStrings(field, kOwner, "masters", z.masters);
          case 11:
            if (auto s = NoteValue(field, z.has_soa_edit_api); !s) return s;
            return base::ReadJsonString(field, kOwner, "soa_edit_api", z.soa_edit_api);
          case 12:
            if (auto s = NoteValue(field, z.has_nsec3param); !s) return s;
            return base::ReadJsonString(field, kOwner, "nsec3param", z.nsec3param);
          case 13:
            if (auto s = NoteValue(field, z.has_nsec3narrow); !s) return s;
            return base::ReadJsonBool(field, kOwner, "nsec3narrow", z.nsec3narrow);
          case 14:
            if (auto s = NoteValue(field, z.has_catalog); !s) return s;
            return base::ReadJsonString(field, kOwner, "catalog", z.catalog);
          case 15:
            if (auto s = NoteValue(field, z.has_master_tsig); !s) return s;
            return base::ReadJsonStrings(field, kOwner, "master_tsig_key_ids",
                                         z.master_tsig_key_ids);
          case 16:
            if (auto s = NoteValue(field, z.has_slave_tsig); !s) return s;
            return base::ReadJsonStrings(field, kOwner, "slave_tsig_key_ids", z.slave_tsig_key_ids);
          default:
            if (auto s = NoteValue(field, z.has_rectify); !s) return s;
            return base::ReadJsonBool(field, kOwner, "api_rectify", z.api_rectify);
        }
      });
}

// Fills `out` in two steps: the record lists go straight into it during the walk, and the
// remaining members are copied from the ZoneView once the walk has succeeded. After an error `out`
// may thus hold part of the lists and none of the other members, so it is of use only when the
// status is good. With kSkip the same walk runs, which is why a malformed record still fails.
base::Status ReadZoneInfo(base::JsonValue v, std::string_view owner, std::string_view key,
                          ZoneInfo& out, ZoneRecords zone_records = ZoneRecords::kBuild) {
  const bool skip = zone_records == ZoneRecords::kSkip;
  ZoneView z;
  auto records = [&](base::JsonValue list) {
    // Starts over for a repeated member, so the last "records" list stands alone instead of being
    // joined to the earlier one.
    out.Records.clear();
    return ForEachRecord(list, "ZoneInfo", [&](const RecordView& r) {
      if (!skip) out.Records.push_back(r.ToRecord());
    });
  };
  auto rrsets = [&](base::JsonValue list) {
    out.ResourceRecordSets.clear();
    return base::ForEachJsonElement(
        list, "ZoneInfo", "rrsets", "[]ResourceRecordSet", [&](base::JsonValue item) {
          RecordSetView view;
          ResourceRecordSet unkept;
          // With kSkip the reference is bound to a local set that is thrown away, so the code
          // below can use `set` either way. Otherwise it points into the vector, and stays valid
          // because no further set is added until this one is done.
          ResourceRecordSet& set = skip ? unkept : out.ResourceRecordSets.emplace_back();
          auto s = ReadRecordSet(item, view, [&](base::JsonValue nested) {
            set.Records.clear();
            return ForEachRecord(nested, "ResourceRecordSet", [&](const RecordView& r) {
              if (!skip) set.Records.push_back(r.ToRecord());
            });
          });
          if (skip) return s;
          // Copied only now, since the views are complete once ReadRecordSet has returned. The
          // nested records are left as they were decoded: one without its own "name" keeps an
          // empty Name here, whereas DecodeZoneRecords gives each record the name, type and TTL of
          // its set.
          set.Name = view.name;
          set.Type = view.type;
          set.ChangeType = view.change_type;
          set.TTL = view.ttl;
          if (view.has_comments) {
            set.Comments.emplace();
            for (const CommentView& c : view.comments) set.Comments->push_back(c.ToComment());
          }
          return s;
        });
  };
  if (auto s = ReadZone(v, owner, key, z, records, rrsets); !s) return s;
  out.ID = z.id;
  out.Name = z.name;
  out.URL = z.url;
  out.Kind = z.kind;
  // Each optional is assigned only when its flag is up; otherwise it stays unset, and a later
  // Encode leaves the member out instead of sending a default that the server never gave.
  if (z.has_dnssec) out.DNSSec = z.dnssec;
  if (z.has_nsec3param) out.Nsec3Param = std::string(z.nsec3param);
  if (z.has_nsec3narrow) out.Nsec3Narrow = z.nsec3narrow;
  if (z.has_catalog) out.Catalog = std::string(z.catalog);
  if (z.has_master_tsig) {
    // The pair of iterators builds an owning string from each view. A list that was sent empty
    // still sets the optional, to a list of no keys.
    out.MasterTSIGKeyIDs.emplace(z.master_tsig_key_ids.begin(), z.master_tsig_key_ids.end());
  }
  if (z.has_slave_tsig) {
    out.SlaveTSIGKeyIDs.emplace(z.slave_tsig_key_ids.begin(), z.slave_tsig_key_ids.end());
  }
  if (z.has_rectify) out.APIRectify = z.api_rectify;
  out.Serial = z.serial;
  out.Account = z.account;
  out.Nameservers.assign(z.nameservers.begin(), z.nameservers.end());
  out.Masters.assign(z.masters.begin(), z.masters.end());
  if (z.has_soa_edit_api) out.SoaEditAPI = std::string(z.soa_edit_api);
  return base::Ok();
}

}  // namespace

base::Result<ZoneInfo> DecodeZoneInfo(std::string_view body) {
  // Reading in place needs a std::string it can refer to, which a view cannot provide, hence the
  // copy. A caller that owns the body can avoid it by moving the string into the other overload.
  return DecodeZoneInfo(std::string(body), ZoneRecords::kBuild);
}

base::Result<ZoneInfo> DecodeZoneInfo(std::string body, ZoneRecords records) {
  // `body` is this function's own parameter and lives until the read is over; the ZoneInfo
  // returned owns its texts, so nothing in it points back into the body.
  return DecodeZoneInfoInPlace(body, records);
}

base::Result<ZoneInfo> DecodeZoneInfoInPlace(std::string& body, ZoneRecords records) {
  return base::DecodeJsonInPlace<ZoneInfo>(body, "ZoneInfo",
                                           [records](base::JsonValue root, ZoneInfo& zone) {
                                             return ReadZoneInfo(root, "", "", zone, records);
                                           });
}

base::Result<std::vector<ZoneInfo>> DecodeZoneInfoList(std::string_view body) {
  return base::DecodeJson<std::vector<ZoneInfo>>(
      std::string(body), "[]ZoneInfo", [](base::JsonValue root, std::vector<ZoneInfo>& zones) {
        return base::ForEachJsonElement(root, "", "", "[]ZoneInfo", [&](base::JsonValue item) {
          // Reads each zone straight into its place in the list, which keeps the order of the
          // document. The record mode is left at its default, so record lists that the document
          // holds are built as well.
          return ReadZoneInfo(item, "", "", zones.emplace_back());
        });
      });
}

base::Result<ErrorResponse> DecodeErrorResponse(std::string_view body) {
  return base::DecodeJson<ErrorResponse>(
      std::string(body), "ErrorResponse", [](base::JsonValue root, ErrorResponse& doc) {
        constexpr std::array<std::string_view, 1> kFields = {"error"};
        std::string_view error;
        // The table has a single name, so the callback has no use for the index. If the member is
        // missing, `error` stays empty and so does ErrorMsg, with a good status.
        auto s = base::ForEachJsonField(
            root, "", "", "ErrorResponse", kFields, [&](int, base::JsonValue field) {
              return base::ReadJsonString(field, "ErrorResponse", "error", error);
            });
        doc.ErrorMsg = error;
        return s;
      });
}

base::Result<ServerInfo> DecodeServerInfo(std::string_view body) {
  return base::DecodeJson<ServerInfo>(
      std::string(body), "ServerInfo", [](base::JsonValue root, ServerInfo& doc) {
        // This order does double duty: it gives the index into `texts`, and further down the texts
        // initialise ServerInfo by position. The table, the seven arguments and the order of the
        // members in ServerInfo have to stay in step, since a swap would still compile and merely
        // put a text in the wrong member.
        constexpr std::array<std::string_view, 7> kFields = {
            "config_url", "daemon_type", "id", "type", "url", "version", "zones_url"};
        std::array<std::string_view, 7> texts;
        auto s = base::ForEachJsonField(
            root, "", "", "ServerInfo", kFields, [&](int i, base::JsonValue field) {
              return base::ReadJsonString(field, "ServerInfo", kFields[i], texts[i]);
            });
        doc = ServerInfo{std::string(texts[0]), std::string(texts[1]), std::string(texts[2]),
                         std::string(texts[3]), std::string(texts[4]), std::string(texts[5]),
                         std::string(texts[6])};
        return s;
      });
}

base::Result<std::vector<SearchResult>> DecodeSearchResults(std::string_view body) {
  return base::DecodeJson<std::vector<SearchResult>>(
      std::string(body), "[]SearchResult",
      [](base::JsonValue root, std::vector<SearchResult>& out) {
        constexpr std::string_view kOwner = "SearchResult";
        constexpr std::array<std::string_view, 8> kFields = {
            "object_type", "name", "type", "content", "zone", "zone_id", "ttl", "disabled"};
        return base::ForEachJsonElement(root, "", "", "[]SearchResult", [&](base::JsonValue item) {
          // Holds only the first six of the eight fields, those that are text. Indexes 6 and 7 are
          // read straight into the result and return before texts[i] is reached, which would
          // otherwise run past the array; a new text field therefore belongs before "ttl", with
          // this size and both indexes raised.
          std::array<std::string_view, 6> texts;
          SearchResult& r = out.emplace_back();
          auto s = base::ForEachJsonField(
              item, "", "", kOwner, kFields, [&](int i, base::JsonValue field) {
                if (i == 6) return base::ReadJsonInt(field, kOwner, "ttl", r.TTL);
                if (i == 7) return base::ReadJsonBool(field, kOwner, "disabled", r.Disabled);
                return base::ReadJsonString(field, kOwner, kFields[i], texts[i]);
              });
          r.ObjectType = texts[0];
          r.Name = texts[1];
          r.Type = texts[2];
          r.Content = texts[3];
          r.Zone = texts[4];
          r.ZoneID = texts[5];
          return s;
        });
      });
}

bool MatchesRecordSet(const RecordSetKey& key, std::string_view name, std::string_view type) {
  return SameDnsName(name, key.name, FinalDot::kSignificant) &&
         base::EqualFoldAscii(type, key.type);
}

// Goes through the zone once and keeps texts as views until a record is known to be wanted, so a
// lookup of one set copies few strings even from a large zone. If decoding fails, `has_records` is
// not written, `zone_name` is left empty, and `commented` may already hold sets that came before
// the fault; use the outputs only with a good result.
base::Result<std::vector<Record>> DecodeZoneRecords(std::string body,
                                                    std::optional<RecordSetKey> only,
                                                    std::string* zone_name, bool* has_records,
                                                    std::vector<ResourceRecordSet>* commented) {
  // Cleared before anything is parsed, so that a failed decode does not leave the caller with
  // values from an earlier call.
  if (zone_name != nullptr) zone_name->clear();
  if (commented != nullptr) commented->clear();
  bool listed = false;
  // Taken now because `body` is moved away in the call below, before the callback makes use of the
  // size.
  const size_t size = body.size();
  auto wanted = [&](std::string_view name, std::string_view type) {
    return !only || MatchesRecordSet(*only, name, type);
  };
  return base::DecodeJson<std::vector<Record>>(
      std::move(body), "ZoneInfo", [&](base::JsonValue root, std::vector<Record>& out) {
        // Records of "records" and of "rrsets" are collected apart, since either list may come
        // first. The server's records take at least 32 bytes each, so this reservation holds a
        // whole zone; only the pages the listing fills become resident.
        std::vector<Record> head;
        std::vector<std::pair<std::string_view, bool>> contents;  // of the set being read
        // A body of 3200 bytes reserves room for 100 records. With a filter few records are
        // expected, so nothing is reserved.
        if (!only) out.reserve(size / 32);
        auto records = [&](base::JsonValue list) {
          base::JsonType type = base::JsonType::null;
          // Either list is enough to raise the flag, and a null later does not lower it. An empty
          // list counts as well: "rrsets":[] gives true, while "rrsets":null alone gives false.
          listed |= base::JsonTypeOf(list, type) && type != base::JsonType::null;
          head.clear();
          return ForEachRecord(list, "ZoneInfo", [&](const RecordView& r) {
            if (wanted(r.name, r.type)) head.push_back(r.ToRecord());
          });
        };
        auto rrsets = [&](base::JsonValue list) {
          base::JsonType type = base::JsonType::null;
          listed |= base::JsonTypeOf(list, type) && type != base::JsonType::null;
          // Until the end `out` holds nothing but records from "rrsets", so clearing it for a
          // repeated member cannot lose those of "records", which wait in `head`.
          out.clear();
          return base::ForEachJsonElement(
              list, "ZoneInfo", "rrsets", "[]ResourceRecordSet", [&](base::JsonValue item) {
                // The set's name, type and TTL may follow its records (they do in the server's
                // order).
                RecordSetView set;
                // Needed besides the clear in the callback below, which does not run for a set
                // without a "records" member; such a set would otherwise list the contents of the
                // set before it. The inner clear serves a set that repeats the member.
                contents.clear();
                auto s = ReadRecordSet(item, set, [&](base::JsonValue nested) {
                  contents.clear();
                  return ForEachRecord(nested, "ResourceRecordSet", [&](const RecordView& r) {
                    // Keeps just these two values; the nested record's own name, type, TTL and
                    // set-ptr are dropped in favour of the set's.
                    contents.emplace_back(r.content, r.disabled);
                  });
                });
                // The filter can be applied only here, once the whole set has been read, as its
                // name and type may come last. A set that is not wanted has still been checked,
                // and an error in it ends the decode.
                if (!s || !wanted(set.name, set.type)) return s;
                // Stands before the loop over the contents and does not depend on it, so a set
                // with comments but no records is still reported. A set whose comment list is
                // empty is not.
                if (commented != nullptr && !set.comments.empty()) {
                  ResourceRecordSet& c = commented->emplace_back();
                  c.Name = set.name;
                  c.Type = set.type;
                  c.Comments.emplace();
                  for (const CommentView& v : set.comments) c.Comments->push_back(v.ToComment());
                }
                for (const auto& [content, disabled] : contents) {
                  // Every content becomes a full Record: a set with TTL 300 and two contents gives
                  // two records that share its name and type, both with TTL 300, even if a nested
                  // record states a TTL of its own.
                  out.push_back(Record{std::string(set.name), std::string(set.type),
                                       std::string(content), set.ttl, disabled, false});
                }
                return s;
              });
        };
        ZoneView zone;
        if (auto s = ReadZone(root, "", "", zone, records, rrsets); !s) return s;
        // Copied inside the callback because zone.name is only a view. Of everything ReadZone
        // gathers in `zone`, the name alone is used; the rest is read so that a member of the
        // wrong type still fails.
        if (zone_name != nullptr) zone_name->assign(zone.name);
        if (has_records != nullptr) *has_records = listed;
        if (!head.empty()) {
          // Puts the entries of "records" in front whichever list the document gave first. The
          // iterators move the strings instead of copying them, which leaves `head` with emptied
          // records that are not used again.
          out.insert(out.begin(), std::make_move_iterator(head.begin()),
                     std::make_move_iterator(head.end()));
        }
        return base::Ok();
      });
}

}  // namespace pdns_api
