/*
 * Checks the URL parser and the two percent-encoders. Accepted texts are compared part by part and
 * then written back with String(); refused ones must give an error that quotes the whole text and
 * names the reason. Path, host and fragment come out decoded, while the query stays as written.
 * The encoders differ in what they leave bare: a path segment keeps characters such as & and =, a
 * query value does not.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ParseUrlTest, Splits) {
  struct Case {
    std::string_view text;
    // The host includes its port and, for IPv6, the brackets. The opaque part is what follows a
    // scheme when no slash comes after the colon.
    std::string_view scheme, opaque, user_info, host, path, raw_query, fragment;
    std::string_view string;  // what String() writes
  };
  // A leading name and colon count as a scheme, so server1:8081 has scheme server1 and opaque part
  // 8081, not a host and a port. A slash before the colon rules this out, as in a/b:c, which is
  // all path. The scheme is lowered, while the host keeps its case.
  const Case kCases[] = {
      // The server URLs that the client normalises.
      {"http://server1:8081", "http", "", "", "server1:8081", "", "", "", "http://server1:8081"},
      {"HTTPS://Server1:8081/api/v1?x=1", "https", "", "", "Server1:8081", "/api/v1", "x=1", "",
       "https://Server1:8081/api/v1?x=1"},
      {"server1:8081", "server1", "8081", "", "", "", "", "", "server1:8081"},
      {"server1", "", "", "", "", "server1", "", "", "server1"},
      {"ftp://server1", "ftp", "", "", "server1", "", "", "", "ftp://server1"},
      {"//server1:8081", "", "", "", "server1:8081", "", "", "", "//server1:8081"},
      {"192.0.2.1", "", "", "", "", "192.0.2.1", "", "", "192.0.2.1"},
      {"http://192.0.2.1:8081", "http", "", "", "192.0.2.1:8081", "", "", "",
       "http://192.0.2.1:8081"},
      {"server 1", "", "", "", "", "server 1", "", "", "server%201"},
      {"https://server1", "https", "", "", "server1", "", "", "", "https://server1"},
      // User information up to the last "@".
      {"http://user:pw@h/p", "http", "", "user:pw", "h", "/p", "", "", "http://user:pw@h/p"},
      {"http://a@b@h/", "http", "", "a@b", "h", "/", "", "", "http://a@b@h/"},
      // IPv6 literals, with a port and with a zone.
      {"http://[::1]:8081/x", "http", "", "", "[::1]:8081", "/x", "", "", "http://[::1]:8081/x"},
      {"http://[fe80::1%25en0]/", "http", "", "", "[fe80::1%en0]", "/", "", "",
       "http://[fe80::1%25en0]/"},
      {"http://[::ffff:192.0.2.1]/", "http", "", "", "[::ffff:192.0.2.1]", "/", "", "",
       "http://[::ffff:192.0.2.1]/"},
      {"http://h:/", "http", "", "", "h:", "/", "", "", "http://h:/"},
      // Request paths: invalid bytes are escaped, valid escapes kept as written.
      {"https://server1:8081/api/v1/servers/localhost/zones/a b.", "https", "", "", "server1:8081",
       "/api/v1/servers/localhost/zones/a b.", "", "",
       "https://server1:8081/api/v1/servers/localhost/zones/a%20b."},
      {"http://h/a%20b", "http", "", "", "h", "/a b", "", "", "http://h/a%20b"},
      {"http://h/a%2fb", "http", "", "", "h", "/a/b", "", "", "http://h/a%2fb"},
      {"http://h/caf\xc3\xa9/x:y@z;a=b,c", "http", "", "", "h", "/caf\xc3\xa9/x:y@z;a=b,c", "", "",
       "http://h/caf%C3%A9/x:y@z;a=b,c"},
      {"http://h/a b%20c", "http", "", "", "h", "/a b c", "", "", "http://h/a%20b%20c"},
      {"http://H%C3%A9/", "http", "", "", "H\xc3\xa9", "/", "", "", "http://H%C3%A9/"},
      {"http://h/x?a=1&b=%zz c", "http", "", "", "h", "/x", "a=1&b=%zz c", "",
       "http://h/x?a=1&b=%zz c"},
      {"http://h/p#frag%20x", "http", "", "", "h", "/p", "", "frag x", "http://h/p#frag%20x"},
      // Paths, opaque parts and references without an authority.
      {"http:/path", "http", "", "", "", "/path", "", "", "http:/path"},
      {"http:///path", "http", "", "", "", "/path", "", "", "http:///path"},
      {"///p", "", "", "", "", "///p", "", "", "///p"},
      {"mailto:a@b", "mailto", "a@b", "", "", "", "", "", "mailto:a@b"},
      {"/a:b", "", "", "", "", "/a:b", "", "", "/a:b"},
      {"a/b:c", "", "", "", "", "a/b:c", "", "", "a/b:c"},
      {"*", "", "", "", "", "*", "", "", "*"},
      {"", "", "", "", "", "", "", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    // The message is evaluated only when the assertion fails, which is the only time there is an
    // error to read. The assertion also ends the test before the fields below are read from a
    // missing URL.
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->opaque, c.opaque);
    EXPECT_EQ(url->user_info, c.user_info);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->raw_query, c.raw_query);
    EXPECT_EQ(url->fragment, c.fragment);
    // The text written back can differ from the input, since a bare space becomes %20. Valid
    // escapes keep their spelling: /a%2fb has the decoded path /a/b but is written as %2fb again,
    // so the decoded path alone would not be enough to rebuild it.
    EXPECT_EQ(url->String(), c.string);
  }
}

TEST(ParseUrlTest, QueryMarkWithoutQueryIsKept) {
  auto url = ParseUrl("http://h/x?");
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(url->force_query);
  EXPECT_EQ(url->path, "/x");
  EXPECT_EQ(url->String(), "http://h/x?");
}

TEST(ParseUrlTest, RefusesWithGoStyleErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case kCases[] = {
      {"192.0.2.1:8081",
       R"(parse "192.0.2.1:8081": first path segment in URL cannot contain colon)"},
      {"https://server 1", R"(parse "https://server 1": invalid character " " in host name)"},
      {"http://h{}/", R"(parse "http://h{}/": invalid character "{" in host name)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%4", R"(parse "http://h/%4": invalid URL escape "%4")"},
      {"http://h/a%", R"(parse "http://h/a%": invalid URL escape "%")"},
      {"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
      {"http://h:80x/", R"(parse "http://h:80x/": invalid port ":80x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[192.0.2.1]/", R"(parse "http://[192.0.2.1]/": invalid IP-literal)"},
      {"http://[server1]:80/", R"(parse "http://[server1]:80/": invalid IP-literal)"},
      {"http://[::1%25a b]/", R"(parse "http://[::1%25a b]/": invalid character " " in host name)"},
      {"http://a b@h/", R"(parse "http://a b@h/": net/url: invalid userinfo)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://h/\x01", R"(parse "http://h/\x01": net/url: invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\u007f": net/url: invalid control character in URL)"},
      {"http://h/a\tb", R"(parse "http://h/a\tb": net/url: invalid control character in URL)"},
      // The fragment is checked too, and its errors name the whole text.
      {"http://h/#a\nb", R"(parse "http://h/#a\nb": net/url: invalid control character in URL)"},
      {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    // As above, the streamed text is evaluated only on failure, when there is a URL to print.
    ASSERT_FALSE(url.has_value()) << url->String();
    EXPECT_EQ(url.error().message(), c.error);
  }
}

TEST(EscapePathSegmentTest, KeepsOnlyPathCharacters) {
  struct Case {
    std::string_view segment;
    std::string_view escaped;
  };
  // Slash, question mark and # would end the segment, so they are encoded. The percent sign is
  // encoded as well, which means that a segment already escaped would be escaped twice. Encoding
  // goes byte by byte with upper-case digits: é is c3 a9 and becomes %C3%A9.
  const Case kCases[] = {
      {"", ""},
      {"example.com.", "example.com."},
      {"AZaz09-._~!$&'()*+,;=:@", "AZaz09-._~!$&'()*+,;=:@"},
      {"a b/c?d#e%f", "a%20b%2Fc%3Fd%23e%25f"},
      {"\xc3\xa9\x01\x7f", "%C3%A9%01%7F"},
      {"[x]\"<>", "%5Bx%5D%22%3C%3E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(EscapePathSegment(c.segment), c.escaped);
  }
}

TEST(EscapeQueryValueTest, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string_view value;
    std::string_view escaped;
  };
  // Bare & and # would end the value, and many readers take a bare + for a space, so + becomes %2B
  // and a space %20. The explicit length 4 keeps the NUL, which comes out as %00.
  const Case kCases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a&b=c+d#e", "a%26b%3Dc%2Bd%23e"},
      {"a b/c?d%e\\f", "a%20b%2Fc%3Fd%25e%5Cf"},
      {"!$'()*,;:@", "%21%24%27%28%29%2A%2C%3B%3A%40"},
      {std::string_view("\xc3\xa9\x00\x7f", 4), "%C3%A9%00%7F"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(EscapeQueryValue(c.value), c.escaped);
  }
}

}  // namespace
}  // namespace base
