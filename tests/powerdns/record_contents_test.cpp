/*
 * Runs InOurSpelling over a table of record types. Each case gives the contents as the server
 * returns them, the contents as the user wrote them, and the list expected back: the server's
 * list, in its order and length, with an entry replaced by the user's text where both mean the
 * same for that type. The cases cover addresses, hex digests, escapes in quoted strings, and pairs
 * whose difference counts.
 */
#include "powerdns/record_contents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace powerdns {
namespace {

using Texts = std::vector<std::string>;

// The server's spelling of a content is written as the user's where the server takes the two
// as one content; wherever it does not, the server's text stands, so a real change shows.
TEST(InOurSpellingTest, KeepsTheUsersSpellingOfOneContentOnly) {
  // One digest in upper and lower case, so that in the rows using it the hex differs in spelling
  // alone.
  const std::string hex = "49FD46E6C4B45C55D4AC69CBD3CD34AC1AFE51DE0DFD5FCBA1CCB0F8A3BB5E96";
  std::string lower_hex = hex;
  // tolower is defined for unsigned char values and EOF; a plain char may be negative, hence the
  // cast.
  for (char& c : lower_hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    const char* type;
    // Entries pair up by meaning, not by position: in "AAAA some kept" the user's second address
    // matches the server's first, and 2001:db8::3, which the user does not have, stays as the
    // server wrote it.
    Texts server, ours, want;
  };
  const Case kCases[] = {
      {"AAAA compressed", "AAAA", {"2001:db8::1"}, {"2001:DB8:0:0::1"}, {"2001:DB8:0:0::1"}},
      {"aaaa type in lower case", "aaaa", {"2001:db8::1"}, {"2001:db8::0001"}, {"2001:db8::0001"}},
      {"AAAA of another address", "AAAA", {"2001:db8::2"}, {"2001:DB8::1"}, {"2001:db8::2"}},
      {"AAAA some kept",
       "AAAA",
       {"2001:db8::1", "::1", "2001:db8::3"},
       {"0:0:0:0:0:0:0:1", "2001:DB8::1"},
       {"2001:DB8::1", "0:0:0:0:0:0:0:1", "2001:db8::3"}},
      {"AAAA no address", "AAAA", {"junk"}, {"JUNK"}, {"junk"}},
      {"DS hex", "DS", {"1 8 2 " + lower_hex}, {"1 8 2 " + hex}, {"1 8 2 " + hex}},
      {"DS other key tag", "DS", {"2 8 2 " + lower_hex}, {"1 8 2 " + hex}, {"2 8 2 " + lower_hex}},
      {"TLSA hex", "tlsa", {"3 1 1 " + lower_hex}, {"3 1 1 " + hex}, {"3 1 1 " + hex}},
      {"SSHFP hex", "SSHFP", {"1 1 deadbeef"}, {"1 1 DEADBEEF"}, {"1 1 DEADBEEF"}},
      {"CDS hex", "CDS", {"1 8 2 " + lower_hex}, {"1 8 2 " + hex}, {"1 8 2 " + hex}},
      {"SMIMEA hex", "SMIMEA", {"3 1 1 ab"}, {"3 1 1 AB"}, {"3 1 1 AB"}},
      // The server keeps these as sent: a difference of case is a change made on the server.
      {"TXT case counts", "TXT", {"\"hello\""}, {"\"Hello\""}, {"\"hello\""}},
      {"CNAME case counts", "CNAME", {"target.example."}, {"Target.example."}, {"target.example."}},
      {"CAA case counts", "CAA", {"0 issue \"a\""}, {"0 ISSUE \"a\""}, {"0 issue \"a\""}},
      {"A is the same text", "A", {"192.0.2.1"}, {"192.0.2.1"}, {"192.0.2.1"}},
      // PowerDNS 5.1 stores escapes of quoted strings read: the same bytes, the user's spelling.
      {"TXT \\;", "TXT", {R"("k=rsa; p=one")"}, {R"("k=rsa\; p=one")"}, {R"("k=rsa\; p=one")"}},
      {"TXT \\DDD", "txt", {R"("xxy" "a b")"}, {R"("x\120y" "a\032b")"}, {R"("x\120y" "a\032b")"}},
      {"TXT bytes as escapes or not",
       "TXT",
       {R"("caf\195\169")"},
       {"\"caf\xc3\xa9\""},
       {"\"caf\xc3\xa9\""}},
      {"SPF", "SPF", {R"("v=spf1; -all")"}, {R"("v=spf1\; -all")"}, {R"("v=spf1\; -all")"}},
      {"HINFO", "HINFO", {R"("P;C" "x")"}, {R"("P\;C" "x")"}, {R"("P\;C" "x")"}},
      {"CAA", "CAA", {R"(0 issue "a;b")"}, {R"(0 issue "a\059b")"}, {R"(0 issue "a\059b")"}},
      {"NAPTR",
       "NAPTR",
       {R"(1 1 "u" "E2U+sip" "" .)"},
       {R"(1 1 "u" "E2U\+sip" "" .)"},
       {R"(1 1 "u" "E2U\+sip" "" .)"}},
      {"TXT other bytes",
       "TXT",
       {R"("k=rsa; p=two")"},
       {R"("k=rsa\; p=one")"},
       {R"("k=rsa; p=two")"}},
      {"TXT escaped backslash is no escape", "TXT", {R"("a\b")"}, {R"("a\\b")"}, {R"("a\b")"}},
      {"TXT escaped quote is no quote", "TXT", {R"("a" "b")"}, {R"("a\" \"b")"}, {R"("a" "b")"}},
      {"TXT outside the quotes",
       "CAA",
       {R"(0 issue "a")"},
       {R"(0 iss\ue "a")"},
       {R"(0 issue "a")"}},
      {"nothing of ours", "AAAA", {"2001:db8::1"}, {}, {"2001:db8::1"}},
      {"nothing on the server", "AAAA", {}, {"2001:db8::1"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InOurSpelling(c.type, c.server, c.ours), c.want);
  }
}

}  // namespace
}  // namespace powerdns
