#include "powerdns/invalid_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace powerdns {
namespace {

using schema::Value;

TEST(InvalidUtf8Warnings, NamesEachAttributeWhoseTextIsNotUtf8) {
  const Value planned = Value::Object({
      {"name", Value::String("caf\xc3\xa9.example.")},
      {"account", Value::String("ops\xff")},
      {"records", Value::Set({Value::String("ok"), Value::String("a\xc3")})},
      {"kind", Value::String("\xed\xa0\x80")},  // a surrogate
      {"ttl", Value::Int(300)},
      {"nameservers", Value::Unknown()},
  });
  EXPECT_EQ(InvalidUtf8Warnings(planned),
            (std::vector<std::string>{
                "account \"ops\\xff\" is not valid UTF-8 (byte 0xff at offset 3): PowerDNS "
                "receives U+FFFD in place of each such byte; write the text in UTF-8",
                "kind \"\\xed\\xa0\\x80\" is not valid UTF-8 (byte 0xed at offset 0): PowerDNS "
                "receives U+FFFD in place of each such byte; write the text in UTF-8",
                "records \"a\\xc3\" is not valid UTF-8 (byte 0xc3 at offset 1): PowerDNS "
                "receives U+FFFD in place of each such byte; write the text in UTF-8",
            }));
  EXPECT_EQ(InvalidUtf8Warnings(Value::Null()), std::vector<std::string>{});
}

}  // namespace
}  // namespace powerdns
