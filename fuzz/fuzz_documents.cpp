// The readers of the server's documents: any bytes give a document or an error, never a crash;
// the listing cut to one set is the whole listing filtered to it, and the zone read without its
// records is the zone without them, each failing where the whole fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pdns_api/documents.h"

namespace {

auto fields(const pdns_api::Record& r) {
  return std::tie(r.Name, r.Type, r.Content, r.TTL, r.Disabled, r.SetPtr);
}

void checkCut(const std::string& body) {
  auto whole = pdns_api::DecodeZoneRecords(body);
  pdns_api::RecordSetKey key{"a.", "A"};
  if (whole && !whole->empty()) key = {whole->front().Name, whole->front().Type};
  auto cut = pdns_api::DecodeZoneRecords(body, key);
  if (whole.has_value() != cut.has_value()) __builtin_trap();
  if (!whole) {
    if (whole.error().message() != cut.error().message()) __builtin_trap();
    return;
  }
  std::vector<const pdns_api::Record*> filtered;
  for (const auto& r : *whole) {
    if (r.Name == key.name && r.Type == key.type) filtered.push_back(&r);
  }
  if (filtered.size() != cut->size()) __builtin_trap();
  for (size_t i = 0; i < filtered.size(); ++i) {
    if (fields(*filtered[i]) != fields((*cut)[i])) __builtin_trap();
  }
}

void checkBareZone(std::string_view body) {
  auto whole = pdns_api::DecodeZoneInfo(body);
  auto bare = pdns_api::DecodeZoneInfo(std::string(body), pdns_api::ZoneRecords::kSkip);
  if (whole.has_value() != bare.has_value()) __builtin_trap();
  if (!whole) {
    if (whole.error().message() != bare.error().message()) __builtin_trap();
    return;
  }
  if (!bare->Records.empty() || !bare->ResourceRecordSets.empty()) __builtin_trap();
  whole->Records.clear();
  whole->ResourceRecordSets.clear();
  if (pdns_api::Encode(*whole) != pdns_api::Encode(*bare)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  checkBareZone(body);
  (void)pdns_api::DecodeZoneInfoList(body);
  checkCut(std::string(body));
  (void)pdns_api::DecodeErrorResponse(body);
  (void)pdns_api::DecodeServerInfo(body);
  return 0;
}
