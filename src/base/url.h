// An RFC 3986 URL parser and serialiser with exactly the splits the client relies on:
//  - a scheme is a letter followed by letters, digits, "+", "-", "." up to the first ":";
//    it is lower-cased; text starting otherwise has no scheme;
//  - "//" after the scheme (or at the very start) opens an authority: userinfo "@" host[:port]
//    up to the next "/", "?" or "#"; after a scheme without "//" the rest is opaque;
//  - a text without scheme whose first segment holds ":" is refused;
//  - the host keeps its case; a host with characters host names may not hold, or a port that
//    is not all digits, is refused; a control character anywhere refuses the text;
//  - a "%" not followed by two hexadecimal digits is refused.
//
//   auto url = base::ParseUrl("HTTPS://Server1:8081/api?x=1");  // scheme "https", host
//   "Server1:8081" url->String()  ->  "https://Server1:8081/api?x=1"
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

struct Url {
  std::string scheme;        // lower case, empty when absent
  std::string opaque;        // the rest after "scheme:" when no "/" follows
  std::string user_info;     // as written, without the "@"; empty when absent
  std::string host;          // decoded, with ":port" when a port is given
  std::string path;          // decoded path
  std::string raw_path;      // the path as written, when it differs from the canonical escaping
  std::string raw_query;     // without the "?", as written
  std::string fragment;      // decoded, without the "#"
  std::string raw_fragment;  // the fragment as written, when it differs from the canonical escaping
  bool has_authority = false;  // the text held "//" and an authority (possibly empty)
  bool force_query = false;    // a "?" with nothing after it

  // The serialised form: a path of allowed characters and valid escapes is written as given;
  // otherwise every path byte that may not stand there becomes %XX (upper-case hex).
  std::string String() const;
};

// Error texts name the URL, e.g. `parse "1.2.3.4:80": first path segment in URL cannot
// contain colon`, `parse "http://a b": invalid character " " in host name`.
Result<Url> ParseUrl(std::string_view text);

// Escapes `segment` as one path segment: every byte outside the unreserved characters,
// sub-delims, ":" and "@" becomes "%XX" (upper-case hex).
std::string EscapePathSegment(std::string_view segment);

// Escapes `value` as one query value: every byte outside the unreserved characters becomes
// "%XX" (upper-case hex), so "&", "=", "+" and "#" stay inside it.
std::string EscapeQueryValue(std::string_view value);

}  // namespace base
