// Message formatting forms that no library writes the way the messages need them:
// %q quoting and the %#v literal of a record set.
//
//   Quote("a\"b")  ->  "a\"b"  (with the quotes)
#pragma once

#include <string>
#include <string_view>

namespace base {

// The %q form: the text in double quotes; \" and \\; \a \b \f \n \r \t \v; other bytes below
// 0x20 and bytes outside valid UTF-8 as \xNN; other non-printable characters (0x7F, non-ASCII
// spaces, format characters) as \uNNNN or \UNNNNNNNN (lower-case hex); printable characters,
// non-ASCII letters included, as they are.
std::string Quote(std::string_view text);

}  // namespace base
