// Dynamic values on the wire: msgpack encoding and decoding of schema values against an
// object type, and the JSON text of attribute types in schemas.
//
//   auto value = protocol::DecodeMsgpack(request.config().msgpack(), provider.ConfigType());
//   if (!value) diags.push_back(value.error());   // summary names what was expected, with path
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "protocol/diagnostics.h"
#include "schema/value.h"

namespace protocol {

// Unknown as d4 00 00; objects as maps with one entry per attribute in ascending byte order.
std::string EncodeMsgpack(const schema::Value& value, const schema::Type& type);

// Accepts any extension as unknown and nil as null; strings are normalised to NFC; numbers from
// any integer, float or decimal string. A value that does not fit gives one error diagnostic
// whose path points at it ("string is required", "an object with %d attributes is required
// (%d given)", ...).
std::expected<schema::Value, Diagnostic> DecodeMsgpack(std::string_view bytes,
                                                       const schema::Type& type);

// "string", "number", "bool", ["set","string"], ["list",...], ["object",{...}].
std::string TypeJson(const schema::Type& type);

}  // namespace protocol
