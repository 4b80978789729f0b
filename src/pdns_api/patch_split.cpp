/*
 * Cuts one patch into parts in a single greedy pass: DELETEs move to the front, then each change
 * joins the last part while it fits.
 */
#include "pdns_api/patch_split.h"

#include <algorithm>
#include <utility>

namespace pdns_api {

size_t PatchBytes(const ResourceRecordSet& change) { return Encode(change).size() + 1; }

std::vector<ZonePatchRequest> SplitPatch(ZonePatchRequest patch, size_t max_body) {
  std::vector<ResourceRecordSet>& changes = patch.RecordSets;
  std::stable_partition(changes.begin(), changes.end(),
                        [](const ResourceRecordSet& c) { return c.ChangeType == "DELETE"; });
  // {"rrsets":[...]}
  constexpr size_t kFrame = 13;
  std::vector<ZonePatchRequest> parts;
  size_t bytes = 0;
  for (ResourceRecordSet& change : changes) {
    const size_t size = PatchBytes(change);
    // With max_body 100, changes of 50 and 40 bytes make 13 + 50 = 63, then 103, so the second
    // opens a new part.
    if (parts.empty() || (!parts.back().RecordSets.empty() && bytes + size > max_body)) {
      parts.emplace_back();
      bytes = kFrame;
    }
    bytes += size;
    parts.back().RecordSets.push_back(std::move(change));
  }
  return parts;
}

}  // namespace pdns_api
