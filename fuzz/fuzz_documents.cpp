// The readers of the server's documents: any bytes give a document or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "powerdns/documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)powerdns::DecodeZoneInfo(body);
  (void)powerdns::DecodeZoneInfoList(body);
  (void)powerdns::DecodeZoneRecords(std::string(body));
  (void)powerdns::DecodeErrorResponse(body);
  (void)powerdns::DecodeServerInfo(body);
  return 0;
}
