// The record import ID: any text gives its members or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "powerdns/resource_powerdns_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)powerdns::DecodeImportID(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
