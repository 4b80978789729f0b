// Dynamic values on the wire: msgpack encoding and decoding of schema values against an
// object type, and the JSON text of attribute types in schemas.
//
//   auto value = protocol::DecodeMsgpack(request.config().msgpack(), provider.ConfigType());
//   if (!value) diags.push_back(value.error());   // summary names what was expected, with path
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "schema/diagnostics.h"
#include "schema/value.h"

namespace protocol {

// Unknown as d4 00 00; null as nil; numbers as an integer when whole and within int64, else
// float64 when that holds them exactly, else their decimal text; objects as maps with one entry
// per attribute of `type`, in ascending byte order, absent attributes as nil.
// REQUIRES: `value` is of `type`; a value that is not is written by its own kind.
std::string EncodeMsgpack(const schema::Value& value, const schema::Type& type);

// Accepts any extension as unknown and nil as null, in place of any type; strings are
// normalised to NFC; numbers from any integer, float or decimal string; equal set elements
// collapse to the first. A value that does not fit gives one error diagnostic whose path points
// at it, an empty path meaning the whole value ("string is required", "an object with %d
// attributes is required (%d given)", ...). Input that is no single msgpack value (empty,
// truncated, malformed, trailing bytes) gives an error diagnostic without path.
std::expected<schema::Value, schema::Diagnostic> DecodeMsgpack(std::string_view bytes,
                                                               const schema::Type& type);

// "string", "number", "bool", ["set","string"], ["list",...], ["object",{...}].
std::string TypeJson(const schema::Type& type);

}  // namespace protocol
