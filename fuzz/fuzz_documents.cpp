// The readers of the server's documents: any bytes give a document or an error, never a crash;
// and the listing cut to one set is the whole listing filtered to it, failing where it fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "powerdns/documents.h"

namespace {

auto fields(const powerdns::Record& r) {
  return std::tie(r.Name, r.Type, r.Content, r.TTL, r.Disabled, r.SetPtr);
}

void checkCut(const std::string& body) {
  auto whole = powerdns::DecodeZoneRecords(body);
  powerdns::RecordSetKey key{"a.", "A"};
  if (whole && !whole->empty()) key = {whole->front().Name, whole->front().Type};
  auto cut = powerdns::DecodeZoneRecords(body, key);
  if (whole.has_value() != cut.has_value()) __builtin_trap();
  if (!whole) {
    if (whole.error().message() != cut.error().message()) __builtin_trap();
    return;
  }
  std::vector<const powerdns::Record*> filtered;
  for (const auto& r : *whole) {
    if (r.Name == key.name && r.Type == key.type) filtered.push_back(&r);
  }
  if (filtered.size() != cut->size()) __builtin_trap();
  for (size_t i = 0; i < filtered.size(); ++i) {
    if (fields(*filtered[i]) != fields((*cut)[i])) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)powerdns::DecodeZoneInfo(body);
  (void)powerdns::DecodeZoneInfoList(body);
  checkCut(std::string(body));
  (void)powerdns::DecodeErrorResponse(body);
  (void)powerdns::DecodeServerInfo(body);
  return 0;
}
