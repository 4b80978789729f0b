// Certificates from PEM text, as trust anchors are read: every block named CERTIFICATE, without
// headers, whose contents are exactly one X.509 certificate; other blocks, broken blocks and
// text outside blocks are skipped, so one bad block does not hide the ones after it.
//
//   for (const std::string& der : base::ParsePemCertificates(bundle)) ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The DER bytes of each certificate, in the order of the text.
std::vector<std::string> ParsePemCertificates(std::string_view pem);

}  // namespace base
