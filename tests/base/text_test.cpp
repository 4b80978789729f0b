/*
 * Checks the text helpers: reading, writing and repairing UTF-8, case folding, composition,
 * trimming, splitting, strict number and IPv4 reading, and escaping of control characters. Nearly
 * all tests walk a table that sets malformed or boundary input beside ordinary text. The decoder's
 * rule that a malformed sequence costs one byte and reads as U+FFFD shows again in the folding,
 * repair and control-escaping tables, while composition leaves invalid text as it is.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

using namespace std::string_view_literals;

TEST(DecodeUtf8Test, DecodesValidAndRefusesMalformedSequences) {
  struct Case {
    std::string_view text;
    char32_t code_point;
    int length;
    bool valid;
  };
  // A refused sequence has length 1 whatever its first byte promised, so a caller that steps by
  // length tries again at the very next byte. A real U+FFFD, the bytes ef bf bd, gives the same
  // code point but length 3 and valid set, so the code point alone does not reveal an error. For
  // c3 a9 the payload bits are 3 and 0x29, and 3 * 64 + 0x29 is 0xE9.
  const Case kCases[] = {
      {"A", 'A', 1, true},
      {"\0"sv, 0, 1, true},
      {"\xc3\xa9", 0xE9, 2, true},
      {"\xe2\x82\xac", 0x20AC, 3, true},
      {"\xef\xbf\xbd", 0xFFFD, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},              // continuation byte
      {"\xc0\x80", 0xFFFD, 1, false},          // overlong
      {"\xc1\xbf", 0xFFFD, 1, false},          // overlong
      {"\xe0\x80\x80", 0xFFFD, 1, false},      // overlong
      {"\xf0\x80\x80\x80", 0xFFFD, 1, false},  // overlong
      {"\xed\xa0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xc3", 0xFFFD, 1, false},          // truncated
      {"\xe2\x82", 0xFFFD, 1, false},      // truncated
      {"\xc3\x41", 0xFFFD, 1, false},      // bad continuation
      {"\xe2\x82\x41", 0xFFFD, 1, false},  // bad continuation
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const Utf8Char got = DecodeUtf8(c.text, 0);
    EXPECT_EQ(got.code_point, c.code_point);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
  }
  // Decoding starts at the given position.
  EXPECT_EQ(DecodeUtf8("a\xc3\xa9", 1).code_point, 0xE9u);
}

TEST(AppendUtf8Test, RoundTripsThroughDecode) {
  // These code points sit at the edges of the encoded lengths: one byte up to U+007F, two up to
  // U+07FF, three up to U+FFFF and four beyond.
  for (const char32_t cp : {U'\0', U'A', U'\x7f', U'\x80', U'\x7ff', U'\x800', U'\xfffd',
                            U'\U00010000', U'\U0010ffff'}) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    std::string text;
    AppendUtf8(text, cp);
    const Utf8Char got = DecodeUtf8(text, 0);
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(got.code_point, cp);
    // The decoded length must cover the whole text, so a stray byte appended after a good sequence
    // would show.
    EXPECT_EQ(static_cast<size_t>(got.length), text.size());
  }
}

TEST(EqualFoldTest, SimpleCaseFolding) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // Simple folding maps one code point to one code point. Sharp s therefore equals its capital
  // form but not "SS". Equal texts may differ in byte length, so sizes cannot be compared first as
  // a shortcut: the Kelvin sign takes three bytes and k takes one.
  const Case kCases[] = {
      {"", "", true},
      {"PowerDNS", "powerdns", true},
      {"powerdns", "POWERDNS", true},
      {"PowerDNS", "PowerDNS/", false},
      {"a", "", false},
      {"abc", "abd", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"Zürich", "ZÜRICH", true},
      {"é", "e", false},
      {"\u212a", "k", true},  // Kelvin sign
      {"\u212a", "K", true},
      {"\u017f", "S", true},  // long s
      {"\u017f", "s", true},
      {"\u00df", "\u1e9e", true},         // sharp s and capital sharp s
      {"stra\u00dfe", "STRASSE", false},  // full folding only
      {"\u03c3", "\u03c2", true},         // sigma and final sigma
      {"\u03a3", "\u03c2", true},
      {"\u03d1", "\u03f4", true},  // theta symbol and capital theta symbol
      {"\u03d1", "\u03b8", true},
      {"\u1c80", "\u0412", true},   // rounded ve and capital ve
      {"\uab70", "\u13a0", true},   // Cherokee folds to the upper case
      {"\u1f88", "\u1f80", true},   // title case with lower case only
      {"\u0390", "\u1fd3", false},  // equal under full folding only
      {"\u01c5", "\u01c4", true},   // title-case digraph
      {"\u01c5", "\u01c6", true},
      {"\u0131", "I", false},  // dotless i folds only under Turkic rules
      {"\u0131", "i", false},
      {"\u0130", "i", false},
      {"\u0130", "I", false},
      {"\u0130", "\u0130", true},
      {"\xff", "\xfe", true},  // invalid bytes both read as U+FFFD
      {"\xff", "\ufffd", true},
      {"\xff", "a", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.a)) + " vs " +
                 testing::PrintToString(std::string(c.b)));
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    // The order of the arguments must not matter, and most pairs stand in the table in one order
    // only.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
  }
}

TEST(ValidUtf8Test, ReplacesEachInvalidByte) {
  struct Case {
    std::string_view in, out;
  };
  // Each invalid byte grows into the three bytes of U+FFFD, so the result may be three times as
  // long as the input: the surrogate ED A0 80 goes from 3 bytes to 9. NUL counts as ordinary text,
  // and the sv suffix keeps it inside the literal.
  constexpr Case kCases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // truncated sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"nul\0kept"sv, "nul\0kept"sv},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ValidUtf8(c.in), c.out);
  }
}

TEST(Utf8PrefixLengthTest, NeverSplitsASequence) {
  struct Case {
    std::string_view text;
    size_t max, want;
  };
  // The result is at most max and at most the size of the text. A cut inside a sequence moves back
  // to its start: in a C3 A9 a limit of 2 gives 1, and a four-byte character under a limit of 3
  // gives 0. In a C3 C3 A9 the limit 2 falls just before the second C3, where the valid sequence
  // begins, so it stands.
  constexpr Case kCases[] = {
      {"abc", 5, 3},
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"a\xC3\xA9", 2, 1},
      {"a\xC3\xA9", 3, 3},
      {"\xF0\x9F\x98\x80x", 3, 0},
      {"\xF0\x9F\x98\x80x", 4, 4},
      {"\x80\x80\x80\x80\x80", 2, 2},  // no sequence to split
      {"a\xC3\xC3\xA9", 2, 2},
      {"", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.max));
    EXPECT_EQ(Utf8PrefixLength(c.text, c.max), c.want);
  }
}

TEST(ToNfcTest, ComposesAndLeavesOtherTextAlone) {
  struct Case {
    std::string_view text, nfc;
  };
  // Composition joins a letter with its mark and Hangul jamo into a syllable, and a NUL does not
  // end the text. A single invalid byte keeps the whole text unchanged, even the pair before it
  // that could be composed.
  const Case kCases[] = {
      {"", ""},
      {"example.com.", "example.com."},
      {"e\u0301", "\u00e9"},
      {"\u00e9", "\u00e9"},
      {"\u212b", "\u00c5"},  // Angstrom sign is a singleton
      {"\u1100\u1161", "\uac00"},
      {"a\0e\u0301"sv, "a\0\u00e9"sv},
      {"e\u0301\xff", "e\u0301\xff"},  // invalid: unchanged
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(ToNfc(c.text), c.nfc);
  }
}

TEST(TrimSpacesTest, TrimsOnlyU0020) {
  struct Case {
    std::string_view text, trimmed;
  };
  // Tabs, newlines and the no-break space U+00A0 stay at the edges; in the last row only the plain
  // spaces around them go.
  const Case kCases[] = {
      {"", ""},           {"   ", ""},        {"a", "a"},
      {"  a b  ", "a b"}, {"\ta\n", "\ta\n"}, {" \u00a0a ", "\u00a0a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrimSpaces(c.text), c.trimmed);
  }
}

TEST(SplitTest, NonOverlappingFromTheLeft) {
  struct Case {
    std::string_view text, separator;
    std::vector<std::string> pieces;
  };
  // The search resumes right after each match, so "a::::b" gives up its first three colons and
  // keeps ":b". Two matches of "aa" in "aaaa" leave three empty pieces: there is one piece more
  // than there are matches, and empty text gives one empty piece. An empty separator cuts between
  // characters, not bytes, so é stays whole, and empty text then gives no pieces.
  const Case kCases[] = {
      {"a::::b", ":::", {"a", ":b"}},
      {"www.example.com.:::A", ":::", {"www.example.com.", "A"}},
      {"a:::b:::c", ":::", {"a", "b", "c"}},
      {"", ":::", {""}},
      {":::", ":::", {"", ""}},
      {"a:::", ":::", {"a", ""}},
      {"abc", ":::", {"abc"}},
      {"aaaa", "aa", {"", "", ""}},
      {"PowerDNS/4.8/x", "/", {"PowerDNS", "4.8", "x"}},
      {"a\xc3\xa9", "", {"a", "\xc3\xa9"}},
      {"", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::string(c.separator));
    EXPECT_EQ(Split(c.text, c.separator), c.pieces);
  }
}

TEST(ParseInt64Test, StrictDecimal) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> value;
  };
  // At most one sign may lead, and digits must run to the end; leading zeros are allowed. The
  // range is not symmetric: 9223372036854775808 is refused, yet the same digits after a minus are
  // the smallest int64.
  const Case kCases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\u0663", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt64(c.text), c.value);
  }
}

TEST(IsIPv4Test, FourDottedDecimalFields) {
  struct Case {
    std::string_view text;
    bool ipv4;
  };
  // A field is judged by its value, not its width: 0000000255 passes while 256 fails. 99999999999
  // is too large for a 32-bit sum, so it covers overflow while a field is read. Signs, spaces,
  // empty fields and a port are refused.
  const Case kCases[] = {
      {"192.0.2.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"001.002.003.004", true},
      {"0000000255.1.1.1", true},
      {"256.0.0.1", false},
      {"1.2.3.256", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"1..2.3", false},
      {"1.2.3.4.", false},
      {".1.2.3", false},
      {"a.b.c.d", false},
      {"", false},
      {" 1.2.3.4", false},
      {"1.2.3.4 ", false},
      {"1.2.3.-4", false},
      {"1.2.3.+4", false},
      {"::1", false},
      {"1.2.3.4:53", false},
      {"99999999999.1.1.1", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIPv4(c.text), c.ipv4);
  }
}

// What a terminal would act on is shown escaped; everything else, tab and non-ASCII letters
// included, as it is.
TEST(EscapeControlsTest, EscapesC0DelAndC1Only) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case kCases[] = {
      {"plain text\twith a tab", "plain text\twith a tab"},
      {"two\r\nlines", "two\\r\\nlines"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x85 \xc2\x9b end", "c1 \\u0085 \\u009b end"},
      {"no c1: \xc2\xa0 \xc3\xa9", "no c1: \xc2\xa0 \xc3\xa9"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.want);
  }
}

}  // namespace
}  // namespace base
