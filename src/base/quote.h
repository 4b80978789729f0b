// The %q quoting of messages and of the %#v literal, which no library writes as they need it.
//
//   Quote("a\"b\n")  ->  "a\"b\n"  (with the quotes and the backslashes)
#pragma once

#include <string>
#include <string_view>

namespace base {

// The %q form: the text in double quotes; \" and \\; \a \b \f \n \r \t \v; other bytes below
// 0x20 and bytes outside valid UTF-8 as \xNN; other non-printable characters (0x7F, non-ASCII
// spaces, line and paragraph separators, format, private-use and unassigned code points) as
// \uNNNN or \UNNNNNNNN (lower-case hex); printable characters (letters, marks, numbers,
// punctuation, symbols, U+0020), non-ASCII letters included, as they are.
std::string Quote(std::string_view text);

}  // namespace base
