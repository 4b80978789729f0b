/*
 * Checks the msgpack codec for typed schema values: EncodeMsgpack and DecodeMsgpack both take the
 * Type, and decoding yields either a Value or one Diagnostic with a path. The small builders
 * return finished msgpack as byte strings that nest by concatenation, so RecordBytes and the
 * refusal cases can hold input that the encoder does not write. Encoded output is compared as hex
 * text, which keeps failures readable. The tests go from round trips and exact bytes, through the
 * accepted number and extension forms, to refused and broken input, with the JSON form of types
 * near the end.
 */
#include "protocol/dynamic_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <msgpack.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/schema/printers.h"

namespace protocol {

namespace {

using schema::AttributePath;
using schema::Diagnostic;
using schema::Diagnostics;

using schema::Number;
using schema::Type;
using schema::Value;

// The three object types list their attributes in ascending name order, which is also the order
// the encoder writes. The counts matter too: 4 here and 7 for the zone and the record appear in
// error texts expected further down, so adding an attribute means updating those.
Type ProviderType() {
  return Type::Object({{"api_key", Type::String()},
                       {"ca_certificate", Type::String()},
                       {"insecure_https", Type::Bool()},
                       {"server_url", Type::String()}});
}

Type ZoneType() {
  return Type::Object({{"account", Type::String()},
                       {"id", Type::String()},
                       {"kind", Type::String()},
                       {"masters", Type::Set(Type::String())},
                       {"name", Type::String()},
                       {"nameservers", Type::Set(Type::String())},
                       {"soa_edit_api", Type::String()}});
}

Type RecordType() {
  return Type::Object({{"id", Type::String()},
                       {"name", Type::String()},
                       {"records", Type::Set(Type::String())},
                       {"set_ptr", Type::Bool()},
                       {"ttl", Type::Number()},
                       {"type", Type::String()},
                       {"zone", Type::String()}});
}

// Takes the texts by value so that each can be moved into its element. The result is a set, so it
// compares equal to a decoded one whatever order the texts are listed in.
Value Strings(std::vector<std::string> texts) {
  std::vector<Value> elements;
  for (auto& t : texts) elements.push_back(Value::String(std::move(t)));
  return Value::Set(std::move(elements));
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up do not turn negative and index
  // outside kDigits: 0xcd gives c >> 4 = 12 and c & 15 = 13, which is "cd".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Inverse of Hex for an even number of digits: "d40000" gives three bytes. A leftover last digit
// is dropped by the loop condition, and std::stoi throws on a pair it cannot read as a number.
// Input with zero bytes goes through here because a plain literal converted to std::string would
// end at the first zero.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Raw msgpack built piece by piece, so tests can write forms the encoder never would.
struct Sink {
  std::string out;
  void write(const char* data, size_t size) { out.append(data, size); }
};

std::string Str(std::string_view s) {
  Sink sink;
  // pack_str writes only the length header, so the text has to be appended behind it: Str("id") is
  // a2 69 64.
  msgpack::packer<Sink>(sink).pack_str(static_cast<uint32_t>(s.size()));
  return sink.out + std::string(s);
}
// The packer picks the shortest integer form for the value, so Int(300) is cd 01 2c and Int(5) is
// the single byte 05.
std::string Int(int64_t i) {
  Sink sink;
  msgpack::packer<Sink>(sink).pack_int64(i);
  return sink.out;
}
// Raw, since msgpack-cxx writes whole doubles as integers.
std::string Float64(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  std::string out = "\xcb";
  // msgpack stores the eight bytes most significant first, and the cast keeps the low byte of each
  // shifted value. For 300.5 the bits are 4072c80000000000, so the result is cb 40 72 c8 and five
  // zero bytes.
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(bits >> shift);
  return out;
}
std::string Float32(float f) {
  Sink sink;
  msgpack::packer<Sink>(sink).pack_float(f);
  return sink.out;
}
// The header takes its count from the vector and the elements are appended untouched, so each must
// already be one complete msgpack value. An empty string in the list would make the header promise
// more than follows.
std::string Arr(const std::vector<std::string>& elements) {
  Sink sink;
  msgpack::packer<Sink>(sink).pack_array(static_cast<uint32_t>(elements.size()));
  for (const auto& e : elements) sink.out += e;
  return sink.out;
}
// Keys are raw msgpack too, so a test can write a key that is no string.
std::string Map(const std::vector<std::pair<std::string, std::string>>& entries) {
  Sink sink;
  msgpack::packer<Sink>(sink).pack_map(static_cast<uint32_t>(entries.size()));
  for (const auto& [k, v] : entries) sink.out += k + v;
  return sink.out;
}
const std::string kNil = "\xc0";
const std::string kTrue = "\xc3";

// A valid record with the entries of `changes` replaced (or removed, for an empty value).
std::string RecordBytes(const std::vector<std::pair<std::string, std::string>>& changes = {}) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {Str("id"), kNil},
      {Str("name"), Str("www.example.com.")},
      {Str("records"), Arr({Str("192.0.2.1")})},
      {Str("set_ptr"), kNil},
      {Str("ttl"), Int(300)},
      {Str("type"), Str("A")},
      {Str("zone"), Str("example.com.")}};
  // A key that is not found is appended, so an empty value removes only keys from the list above.
  // Changes run in order: {zone, empty} and then {weight, 1} goes down to six entries and back to
  // seven, which gets the bytes past the decoder's check of the entry count.
  for (const auto& [key, value] : changes) {
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (it == entries.end()) {
      entries.emplace_back(key, value);
    } else if (value.empty()) {
      entries.erase(it);
    } else {
      it->second = value;
    }
  }
  return Map(entries);
}

TEST(DynamicValueTest, RoundTripsTheThreeObjectTypes) {
  struct Case {
    const char* name;
    Type type;
    Value value;
  };
  // Empty and null must stay distinct on the wire, so ca_certificate is an empty string in one
  // case and null in the next, and the zone cases hold both an empty set and a null one. The
  // largest int64 has no exact float64, so it comes back equal only if it never passes through a
  // double.
  const Case kCases[] = {
      {"provider, all set", ProviderType(),
       Value::Object({{"api_key", Value::String("secret")},
                      {"ca_certificate", Value::String("")},
                      {"insecure_https", Value::Bool(true)},
                      {"server_url", Value::String("http://127.0.0.1:8081")}})},
      {"provider, nulls and unknown", ProviderType(),
       Value::Object({{"api_key", Value::Unknown()},
                      {"ca_certificate", Value::Null()},
                      {"insecure_https", Value::Bool(false)},
                      {"server_url", Value::Null()}})},
      {"zone", ZoneType(),
       Value::Object({{"account", Value::String("admin")},
                      {"id", Value::String("example.com.")},
                      {"kind", Value::String("Native")},
                      {"masters", Value::Null()},
                      {"name", Value::String("example.com.")},
                      {"nameservers", Strings({"ns1.example.com.", "ns2.example.com."})},
                      {"soa_edit_api", Value::String("DEFAULT")}})},
      {"zone being created", ZoneType(),
       Value::Object({{"account", Value::String("admin")},
                      {"id", Value::Unknown()},
                      {"kind", Value::String("Slave")},
                      {"masters", Strings({"192.0.2.53", "2001:db8::53"})},
                      {"name", Value::String("sub.example.com.")},
                      {"nameservers", Value::Set({})},
                      {"soa_edit_api", Value::Null()}})},
      {"record", RecordType(),
       Value::Object({{"id", Value::String("www.example.com.:::A")},
                      {"name", Value::String("www.example.com.")},
                      {"records", Strings({"192.0.2.1", "192.0.2.2", "192.0.2.3"})},
                      {"set_ptr", Value::Bool(false)},
                      {"ttl", Value::Int(300)},
                      {"type", Value::String("A")},
                      {"zone", Value::String("example.com.")}})},
      {"record with unknown elements and a large ttl", RecordType(),
       Value::Object({{"id", Value::Null()},
                      {"name", Value::String("caf\xC3\xA9.example.com.")},
                      {"records", Value::Set({Value::String("\"v=spf1 -all\""), Value::Unknown()})},
                      {"set_ptr", Value::Unknown()},
                      {"ttl", Value::Int(std::numeric_limits<int64_t>::max())},
                      {"type", Value::String("TXT")},
                      {"zone", Value::String("example.com.")}})},
      {"null object", RecordType(), Value::Null()},
      {"unknown object", ZoneType(), Value::Unknown()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = EncodeMsgpack(c.value, c.type);
    auto decoded = DecodeMsgpack(bytes, c.type);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().summary;
    EXPECT_EQ(*decoded, c.value);
    // Equality of values would not notice one that is equal but written differently, so the second
    // encoding must also match the first byte for byte.
    EXPECT_EQ(Hex(EncodeMsgpack(*decoded, c.type)), Hex(bytes));
  }
}

TEST(DynamicValueTest, WritesEveryAttributeInAscendingOrder) {
  // Given out of order and with `set_ptr` missing: written sorted, the missing one as nil, the
  // unknown `id` as d4 00 00 and ttl 300 as a msgpack integer.
  const Value record = Value::Object({{"zone", Value::String("z.")},
                                      {"type", Value::String("A")},
                                      {"ttl", Value::Int(300)},
                                      {"records", Strings({"1.2.3.4"})},
                                      {"name", Value::String("a.z.")},
                                      {"id", Value::Unknown()}});
  const char* const kPieces[] = {
      "87",                                  // map of 7
      "a26964d40000",                        // id: unknown
      "a46e616d65a4612e7a2e",                // name: "a.z."
      "a77265636f72647391a7312e322e332e34",  // records: ["1.2.3.4"]
      "a77365745f707472c0",                  // set_ptr: nil
      "a374746ccd012c",                      // ttl: uint16 300
      "a474797065a141",                      // type: "A"
      "a47a6f6e65a27a2e",                    // zone: "z."
  };
  std::string expected;
  for (const char* piece : kPieces) expected += piece;
  EXPECT_EQ(Hex(EncodeMsgpack(record, RecordType())), expected);
}

TEST(DynamicValueTest, WritesNumbersInTheirNarrowestExactForm) {
  struct Case {
    const char* name;
    Number number;
    std::string hex;
  };
  // The cases fix an order of preference: integer, then float64, then decimal text, taking the
  // first that is exact. 1e20 is past int64 but exact as a float64, so it is written as one. The
  // two 30-character decimals fit neither and become strings, with the header 0xa0 + 30 = 0xbe.
  // Infinities have only the float64 form.
  const Case kCases[] = {
      {"300 as an integer", Number(int64_t{300}), "cd012c"},
      {"small negative", Number(int64_t{-1}), "ff"},
      {"whole float as an integer", Number(300.0), "cd012c"},
      {"fraction as float64", Number(300.5), "cb4072c80000000000"},
      {"whole float beyond int64", Number(1e20), "cb4415af1d78b58c40"},
      {"infinity", Number(std::numeric_limits<double>::infinity()), "cb7ff0000000000000"},
      {"minus infinity", Number(-std::numeric_limits<double>::infinity()), "cbfff0000000000000"},
      {"decimal beyond float64", Number::FromDecimal("123456789012345678901234567890"),
       "be" + Hex("123456789012345678901234567890")},
      {"decimal fraction beyond float64", Number::FromDecimal("0.1000000000000000000000000001"),
       "be" + Hex("0.1000000000000000000000000001")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(EncodeMsgpack(Value::Num(c.number), Type::Number())), c.hex);
  }
}

TEST(DynamicValueTest, ReadsNumbersFromEveryForm) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;     // Number::Text() of the result
    std::string written;  // hex of the number written back
  };
  // The integer form written ends at the int64 range. 2^63 is a power of two, so a float64 holds
  // it, but 2^64 - 1 needs 64 significant bits where a float64 has 53, so it is written as its 20
  // digits with the header 0xa0 + 20 = 0xb4. -42 is below -32, the end of the one-byte range, so
  // it takes d0 and then d6, which is 214 - 256.
  const Case kCases[] = {
      {"integer", Int(300), "300", "cd012c"},
      {"string holding an integer", Str("300"), "300", "cd012c"},
      {"string with exponent", Str("3e2"), "300", "cd012c"},
      {"string holding a fraction", Str("300.5"), "300.5", "cb4072c80000000000"},
      {"float64", Float64(300.5), "300.5", "cb4072c80000000000"},
      {"float32", Float32(300.5f), "300.5", "cb4072c80000000000"},
      {"whole float64", Float64(300.0), "300", "cd012c"},
      {"negative", Int(-42), "-42", "d0d6"},
      {"int64 minimum", Int(std::numeric_limits<int64_t>::min()), "-9223372036854775808",
       "d38000000000000000"},
      {"uint64 maximum", Unhex("cfffffffffffffffff"), "18446744073709551615",
       "b4" + Hex("18446744073709551615")},
      {"2^63 is held by a float64", Unhex("cf8000000000000000"), "", "cb43e0000000000000"},
      {"integer text beyond float64", Str("98765432109876543210987654321"),
       "98765432109876543210987654321", "bd" + Hex("98765432109876543210987654321")},
      {"fraction text beyond float64", Str("-12345678901234567890.125"),
       "-12345678901234567890.125", "b9" + Hex("-12345678901234567890.125")},
      {"infinity", Float64(std::numeric_limits<double>::infinity()), "", "cb7ff0000000000000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeMsgpack(c.bytes, Type::Number());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().summary;
    ASSERT_EQ(decoded->kind(), Value::Kind::kNumber);
    // An empty text marks the cases where only the bytes written back are fixed, not what Text()
    // returns.
    if (!c.text.empty()) {
      EXPECT_EQ(decoded->number().Text(), c.text);
    }
    EXPECT_EQ(Hex(EncodeMsgpack(*decoded, Type::Number())), c.written);
  }
  // The digits must become a real integer and not just text that prints the same, so AsInt is read
  // as well.
  auto int300 = DecodeMsgpack(Str("300"), Type::Number());
  ASSERT_TRUE(int300.has_value());
  EXPECT_EQ(int300->number().AsInt(), 300);
}

TEST(DynamicValueTest, NormalisesTextToComposedForm) {
  const std::string decomposed = "cafe\xCC\x81.example.";  // e + COMBINING ACUTE ACCENT
  const std::string composed = "caf\xC3\xA9.example.";
  // Decoding replaces the three bytes 65 cc 81 with c3 a9, so the value kept is one byte shorter
  // than the text received.
  auto text = DecodeMsgpack(Str(decomposed), Type::String());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->str(), composed);

  // In a set the two spellings are one element.
  auto set =
      DecodeMsgpack(Arr({Str(composed), Str(decomposed), Str("b.")}), Type::Set(Type::String()));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(*set, Strings({composed, "b."}));
  // Three elements went in. Composing has to happen before duplicates are dropped, or both
  // spellings would survive.
  EXPECT_EQ(set->elements().size(), 2u);
}

TEST(DynamicValueTest, CollapsesDuplicateSetElements) {
  auto strings = DecodeMsgpack(Arr({Str("b"), Str("a"), Str("b"), Str("a"), Str("c")}),
                               Type::Set(Type::String()));
  ASSERT_TRUE(strings.has_value());
  EXPECT_EQ(strings->elements().size(), 3u);
  EXPECT_EQ(*strings, Strings({"a", "b", "c"}));

  // 300 written three ways is one number.
  auto numbers = DecodeMsgpack(Arr({Int(300), Str("300"), Float64(300.0), Float64(0.5)}),
                               Type::Set(Type::Number()));
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(numbers->elements().size(), 2u);

  // A list keeps them all, each in its place among unknown and null elements.
  auto list = DecodeMsgpack(Arr({Str("a"), Unhex("d40000"), Str("a"), Unhex("c0"), Str("b")}),
                            Type::List(Type::String()));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, Value::List({Value::String("a"), Value::Unknown(), Value::String("a"),
                                Value::Null(), Value::String("b")}));
}

TEST(DynamicValueTest, ReadsEveryExtensionAsUnknown) {
  // Adjacent literals split header from payload. In c7 03 04 the length is 3 and the type is 4,
  // followed by the three bytes 61 62 63; c8 and c9 do the same with two and four length bytes.
  // Neither the type number nor the payload changes the result, so the d4 00 00 that the encoder
  // writes is only one of the accepted forms.
  const char* const kExtensions[] = {
      "d40000",        // fixext 1, the form written
      "d47f05",        // fixext 1, other type and data
      "d5010203",      // fixext 2
      "d6ff00000000",  // fixext 4 (the timestamp type)
      "d702"
      "0102030405060708",  // fixext 8
      "d803"
      "000102030405060708090a0b0c0d0e0f",  // fixext 16
      "c70304"
      "616263",  // ext 8
      "c7000a",  // ext 8, no data
      "c8000205"
      "6162",  // ext 16
      "c90000000106"
      "61",  // ext 32
  };
  const Type kTypes[] = {Type::String(), Type::Number(), Type::Bool(), Type::Set(Type::String()),
                         RecordType()};
  for (const char* hex : kExtensions) {
    SCOPED_TRACE(hex);
    // The answer is unknown whatever type is asked for, objects included, so an extension must be
    // recognised before the expected type is checked.
    for (const Type& type : kTypes) {
      auto decoded = DecodeMsgpack(Unhex(hex), type);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().summary;
      EXPECT_TRUE(decoded->is_unknown());
    }
    // And in place of an attribute.
    auto record = DecodeMsgpack(RecordBytes({{Str("ttl"), Unhex(hex)}}), RecordType());
    ASSERT_TRUE(record.has_value()) << record.error().summary;
    EXPECT_TRUE(record->Get("ttl").is_unknown());
    // The entry for type comes right after ttl, so reading A from it shows that the decoder
    // stepped over exactly the bytes of the extension, whose length differs from case to case.
    EXPECT_EQ(record->Get("type").str(), "A");
  }
}

TEST(DynamicValueTest, RefusesValuesThatDoNotFitTheirType) {
  // An error at the top level still carries a path, this empty one, and does not leave it absent.
  const AttributePath kTop;
  struct Case {
    const char* name;
    Type type;
    std::string bytes;
    std::string summary;
    AttributePath path;
  };
  const Type nested =
      Type::Object({{"inner", ProviderType()}, {"tags", Type::List(Type::String())}});
  // Number accepts text it can parse, but string refuses an integer and bool refuses "true". The
  // entry count is checked before the key names, so eight entries report the count although zone
  // is no attribute of ZoneType; the cases about a bad key drop zone first to stay at seven. A bad
  // set element is addressed by its text if it arrived as text, as in Key("one"), and otherwise by
  // the set, as with the 7 in records. NaN is refused although infinity is read as a number.
  const Case kCases[] = {
      {"string", RecordType(), RecordBytes({{Str("name"), Int(5)}}), "string is required",
       kTop.Attr("name")},
      {"number", RecordType(), RecordBytes({{Str("ttl"), Str("three hundred")}}),
       "number is required", kTop.Attr("ttl")},
      {"number, bool given", RecordType(), RecordBytes({{Str("ttl"), kTrue}}), "number is required",
       kTop.Attr("ttl")},
      {"number, NaN given", RecordType(), RecordBytes({{Str("ttl"), Float64(std::nan(""))}}),
       "number is required", kTop.Attr("ttl")},
      {"bool", RecordType(), RecordBytes({{Str("set_ptr"), Str("true")}}), "bool is required",
       kTop.Attr("set_ptr")},
      {"set", RecordType(), RecordBytes({{Str("records"), Str("192.0.2.1")}}), "a set is required",
       kTop.Attr("records")},
      {"set element that is no string", RecordType(),
       RecordBytes({{Str("records"), Arr({Str("192.0.2.1"), Int(7)})}}), "string is required",
       kTop.Attr("records")},
      {"set element keyed by its text", Type::Set(Type::Number()), Arr({Str("1"), Str("one")}),
       "number is required", kTop.Key("one")},
      {"list", nested, Map({{Str("inner"), kNil}, {Str("tags"), Map({})}}), "a list is required",
       kTop.Attr("tags")},
      {"list element by index", nested,
       Map({{Str("inner"), kNil}, {Str("tags"), Arr({Str("a"), Str("b"), kTrue})}}),
       "string is required", kTop.Attr("tags").Index(2)},
      {"object", RecordType(), Arr({}), "an object is required", kTop},
      {"key that is no string", RecordType(), RecordBytes({{Str("zone"), ""}, {Int(1), kNil}}),
       "all keys must be strings", kTop},
      {"unsupported attribute", RecordType(),
       RecordBytes({{Str("zone"), ""}, {Str("weight"), Int(1)}}), "unsupported attribute",
       kTop.Attr("weight")},
      {"one entry short", RecordType(), RecordBytes({{Str("set_ptr"), ""}}),
       "an object with 7 attributes is required (6 given)", kTop},
      {"one entry too many", ZoneType(),
       Map({{Str("account"), kNil},
            {Str("id"), kNil},
            {Str("kind"), kNil},
            {Str("masters"), kNil},
            {Str("name"), kNil},
            {Str("nameservers"), kNil},
            {Str("soa_edit_api"), kNil},
            {Str("zone"), kNil}}),
       "an object with 7 attributes is required (8 given)", kTop},
      {"empty map", ProviderType(), Map({}), "an object with 4 attributes is required (0 given)",
       kTop},
      {"nested object one entry short", nested,
       Map({{Str("inner"), Map({{Str("api_key"), kNil},
                                {Str("ca_certificate"), kNil},
                                {Str("server_url"), kNil}})},
            {Str("tags"), kNil}}),
       "an object with 4 attributes is required (3 given)", kTop.Attr("inner")},
      {"nested attribute", nested,
       Map({{Str("inner"), Map({{Str("api_key"), kNil},
                                {Str("ca_certificate"), kNil},
                                {Str("insecure_https"), Str("no")},
                                {Str("server_url"), kNil}})},
            {Str("tags"), kNil}}),
       "bool is required", kTop.Attr("inner").Attr("insecure_https")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeMsgpack(c.bytes, c.type);
    ASSERT_FALSE(decoded.has_value());
    const Diagnostic& d = decoded.error();
    EXPECT_EQ(d.severity, Diagnostic::Severity::kError);
    EXPECT_EQ(d.summary, c.summary);
    EXPECT_EQ(d.detail, "");
    ASSERT_TRUE(d.path.has_value());
    EXPECT_EQ(*d.path, c.path);
  }
}

// The count check sees 7 of 7 here, so repeated keys need a check of their own. Map takes a list
// of pairs, which lets both entries for name reach the decoder.
TEST(DynamicValueTest, RefusesADuplicatedKeyThatHidesAMissingAttribute) {
  // Seven entries, but `name` twice and `zone` not at all.
  auto decoded = DecodeMsgpack(Map({{Str("id"), kNil},
                                    {Str("name"), Str("a.")},
                                    {Str("records"), kNil},
                                    {Str("set_ptr"), kNil},
                                    {Str("ttl"), kNil},
                                    {Str("type"), kNil},
                                    {Str("name"), Str("b.")}}),
                               RecordType());
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().summary, "duplicate attribute");
  EXPECT_EQ(decoded.error().path, AttributePath{}.Attr("name"));
}

TEST(DynamicValueTest, RefusesBrokenInputWithoutCrashing) {
  const std::string record = RecordBytes();
  // Every proper prefix of a valid object is truncated input.
  for (size_t n = 0; n < record.size(); ++n) {
    SCOPED_TRACE(n);
    // n = 0 is the empty input. A cut that falls exactly between two entries counts as truncated
    // too, since the map header has already promised seven.
    auto decoded = DecodeMsgpack(std::string_view(record).substr(0, n), RecordType());
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().severity, Diagnostic::Severity::kError);
    EXPECT_EQ(decoded.error().summary, "msgpack value is truncated");
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string summary;
  };
  // Several lengths are claims that the bytes behind them cannot back: dd ff ff ff ff promises
  // 4294967295 elements and one follows. Without a check against the bytes left, a decoder could
  // try to reserve room for all of them. The array and string cases also show that broken
  // structure is reported before the mismatch with RecordType. The 100 nested arrays are well
  // formed, each 91 holding one element, so what refuses them is a limit on depth.
  const Case kCases[] = {
      {"reserved byte", "\xc1", "msgpack value is malformed"},
      {"array claiming 4 billion elements", Unhex("ddffffffff") + kNil,
       "msgpack value is truncated"},
      {"map claiming 4 billion entries", Unhex("dfffffffff") + kNil, "msgpack value is truncated"},
      {"string claiming 4 GB", Unhex("dbffffffff") + "abc", "msgpack value is truncated"},
      {"arrays nested 100 deep", std::string(100, '\x91') + kNil,
       "msgpack value is nested too deeply"},
      {"bytes after the value", record + kNil, "msgpack value is followed by 1 extra bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeMsgpack(c.bytes, RecordType());
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().summary, c.summary);
  }
}

TEST(DynamicValueTest, WritesTypesAsJson) {
  struct Case {
    Type type;
    const char* json;
  };
  // Primitive types are bare JSON strings, and collections are a pair of kind and element type
  // that can nest, as in the list of number sets. Object attributes come out sorted by name: b is
  // given first but a is written first. The texts are compared byte for byte, so spacing counts.
  const Case kCases[] = {
      {Type::String(), R"("string")"},
      {Type::Number(), R"("number")"},
      {Type::Bool(), R"("bool")"},
      {Type::Set(Type::String()), R"(["set","string"])"},
      {Type::List(Type::String()), R"(["list","string"])"},
      {Type::List(Type::Set(Type::Number())), R"(["list",["set","number"]])"},
      {Type::Object({{"b", Type::Bool()}, {"a", Type::String()}}),
       R"(["object",{"a":"string","b":"bool"}])"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(TypeJson(c.type), c.json);
  }
}

// Sets of nested objects: written and read back whole, equal elements collapsing, an element's
// error pointing at the set (its elements have no key).
TEST(DynamicValueTest, SetsOfObjects) {
  const Type element = Type::Object(
      {{"name", Type::String()}, {"records", Type::Set(Type::String())}, {"ttl", Type::Number()}});
  const Type type = Type::Object({{"id", Type::String()}, {"record_set", Type::Set(element)}});
  const Value www = Value::Object({{"name", Value::String("www.")},
                                   {"records", Strings({"192.0.2.1"})},
                                   {"ttl", Value::Int(300)}});
  // With returns a changed copy, so www keeps its values. mail differs in name and ttl, which
  // gives the set two elements and puts a null inside one of them.
  const Value mail = www.With("name", Value::String("mail.")).With("ttl", Value::Null());
  const Value v = Value::Object({{"id", Value::Null()}, {"record_set", Value::Set({www, mail})}});
  auto back = DecodeMsgpack(EncodeMsgpack(v, type), type);
  ASSERT_TRUE(back) << back.error().summary;
  EXPECT_EQ(*back, v);

  const std::string www_bytes = Map({{Str("name"), Str("www.")},
                                     {Str("records"), Arr({Str("192.0.2.1")})},
                                     {Str("ttl"), Int(300)}});
  // Both elements are the same bytes, so equality has to look into the nested objects, down to
  // their own sets of records, for the two to collapse into one.
  auto twice = DecodeMsgpack(
      Map({{Str("id"), kNil}, {Str("record_set"), Arr({www_bytes, www_bytes})}}), type);
  ASSERT_TRUE(twice) << twice.error().summary;
  EXPECT_EQ(twice->Get("record_set").elements().size(), 1u);

  auto wrong = DecodeMsgpack(
      Map({{Str("id"), kNil},
           {Str("record_set"),
            Arr({Map({{Str("name"), Int(1)}, {Str("records"), kNil}, {Str("ttl"), kNil}})})}}),
      type);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().summary, "string is required");
  EXPECT_EQ(wrong.error().path, AttributePath{}.Attr("record_set"));
  EXPECT_EQ(TypeJson(Type::Set(element)),
            R"(["set",["object",{"name":"string","records":["set","string"],"ttl":"number"}]])");
}

}  // namespace
}  // namespace protocol
