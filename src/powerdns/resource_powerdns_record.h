// The powerdns_record resource: one managed object per record set (owner name and type) in a
// zone, identified by the record-set ID "name:::type". Create and update write the whole set
// with one REPLACE change; another zone, name or type replaces the object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdns_api/client.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace powerdns {

// The attributes of powerdns_record.
inline constexpr schema::Key<std::string> kRecordZone{"zone"};
inline constexpr schema::Key<std::string> kRecordName{"name"};
inline constexpr schema::Key<std::string> kRecordType{"type"};
inline constexpr schema::Key<int64_t> kRecordTTL{"ttl"};
inline constexpr schema::Key<schema::StringSet> kRecordRecords{"records"};
inline constexpr schema::Key<schema::StringSet> kRecordDisabledRecords{"disabled_records"};
inline constexpr schema::Key<std::string> kRecordComment{"comment"};
inline constexpr schema::Key<bool> kRecordSetPtr{"set_ptr"};

schema::Resource ResourcePDNSRecord();

base::Status ResourcePDNSRecordCreate(schema::ResourceData& d, const pdns_api::Client& client);
base::Status ResourcePDNSRecordRead(schema::ResourceData& d, const pdns_api::Client& client);
// Sends the planned set as one REPLACE (no delete before it), of the records, the comment or
// both, whichever changed; then reads it back.
base::Status ResourcePDNSRecordUpdate(schema::ResourceData& d, const pdns_api::Client& client);
base::Status ResourcePDNSRecordDelete(schema::ResourceData& d, const pdns_api::Client& client);
base::Result<bool> ResourcePDNSRecordExists(schema::ResourceData& d,
                                            const pdns_api::Client& client);
// The import ID is a JSON object {"zone": ..., "id": record-set ID} of string members.
base::Result<std::vector<schema::ResourceData>> ResourcePDNSRecordImport(
    schema::ResourceData& d, const pdns_api::Client& client);

// The import ID's members: a JSON object whose member values are all texts; the literal null is
// an object without members; a member given twice keeps its last value.
base::Result<std::map<std::string, std::string>> DecodeImportID(std::string_view text);

}  // namespace powerdns
