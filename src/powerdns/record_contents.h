// Record contents that PowerDNS stores in a spelling of its own. It keeps every content as sent
// or refuses it, with two exceptions (tried on 4.7.3): an AAAA address in any form is stored
// compressed in lower case (2001:DB8:0:0::1 -> 2001:db8::1), and the hex data of DS, CDS,
// SSHFP, TLSA and SMIMEA is stored in lower case.
//
//   powerdns::InOurSpelling("AAAA", {"2001:db8::1"}, {"2001:DB8::1"})  ->  {"2001:DB8::1"}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace powerdns {

// The server's `contents` of a set of `type` (letter case ignored), each one that is the same
// content as a value of `ours` written as that value, so that a read keeps the user's spelling.
std::vector<std::string> InOurSpelling(std::string_view type, std::vector<std::string> contents,
                                       const std::vector<std::string>& ours);

// The byte the backslash escape at text[i] stands for ("\059" or "\;" for ';') and the escape's
// length; a backslash that ends the text stands for itself.
std::pair<unsigned char, size_t> ReadEscape(std::string_view text, size_t i);

}  // namespace powerdns
