/*
 * Checks how SplitPatch divides one zone patch into parts whose encoded bodies stay within a byte
 * limit. Each row gives the changes, the limit and the expected parts, which Parts flattens to
 * short text so that a mismatch is easy to read. Deletes are expected first, then the other
 * changes in the order given.
 */
#include "pdns_api/patch_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pdns_api {
namespace {

ResourceRecordSet Change(const std::string& name, const std::string& change_type, int records) {
  ResourceRecordSet rrset;
  rrset.Name = name;
  rrset.Type = "TXT";
  rrset.ChangeType = change_type;
  rrset.TTL = 60;
  for (int i = 0; i < records; ++i) {
    Record r;
    // 102 characters with the quotes, so the number of records sets the size of a change.
    r.Content = "\"" + std::string(100, 'x') + "\"";
    rrset.Records.push_back(r);
  }
  return rrset;
}

// Each part as "name/changetype ...".
std::vector<std::string> Parts(const std::vector<ZonePatchRequest>& parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    std::string line;
    for (const auto& s : part.RecordSets)
      line += (line.empty() ? "" : " ") + s.Name + "/" + s.ChangeType;
    out.push_back(line);
  }
  return out;
}

TEST(SplitPatchTest, PartsStayWithinTheLimitDeletesFirst) {
  // a: about 130 bytes, big: about 1,200, d: about 60.
  const ResourceRecordSet a = Change("a.", "REPLACE", 1), b = Change("b.", "REPLACE", 1),
                          big = Change("big.", "REPLACE", 10), d = Change("d.", "DELETE", 0);
  // The size of a patch with no changes. Adding PatchBytes of chosen changes gives a limit that
  // just these are expected to fit.
  const size_t frame = Encode(ZonePatchRequest{}).size();
  struct Case {
    const char* name;
    std::vector<ResourceRecordSet> changes;
    size_t max_body;
    std::vector<std::string> parts;
  };
  const Case kCases[] = {
      {"nothing", {}, kMaxPatchBody, {}},
      {"all in one", {a, d, b}, kMaxPatchBody, {"d./DELETE a./REPLACE b./REPLACE"}},
      {"two fit, the third goes on",
       {a, b, d},
       frame + PatchBytes(d) + PatchBytes(a),
       {"d./DELETE a./REPLACE", "b./REPLACE"}},
      {"a change over the limit alone",
       {a, big, b},
       frame + PatchBytes(a) + PatchBytes(b),
       {"a./REPLACE", "big./REPLACE", "b./REPLACE"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parts = SplitPatch(ZonePatchRequest{c.changes}, c.max_body);
    EXPECT_EQ(Parts(parts), c.parts);
    for (const auto& part : parts) {
      // A change over the limit still goes out, in a part of its own, so parts of one are exempt.
      if (part.RecordSets.size() > 1) {
        EXPECT_LE(Encode(part).size(), c.max_body);
      }
    }
  }
}

}  // namespace
}  // namespace pdns_api
