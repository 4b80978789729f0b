/*
 * Checks DNSSEC settings in a configuration and turns each problem found into a message that says
 * what to write instead. Values are read through two small readers that yield nothing unless the
 * value is present with the expected kind, so null and unknown values drop out of most checks.
 * Zone checks append to the caller's error list and hand the NSEC3 text to a parser that stops at
 * its first problem. Key checks look the algorithm up in a constant table, then judge the key size
 * against that row. No state is kept between calls.
 */
#include "powerdns/dnssec_rules.h"

#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "base/text.h"

namespace powerdns {

namespace {

using schema::ConfigError;
using schema::Value;

// One row per algorithm. Where the size is fixed, min_bits and max_bits repeat fixed_bits, so a
// single range check serves both sorts of algorithm; a new row has to keep the three equal.
struct Algorithm {
  std::string_view name;  // as the server names it
  int64_t fixed_bits;     // 0: a size is chosen, from min_bits to max_bits
  int64_t min_bits, max_bits;
};

// The server knows no others (DSA, GOST and RSAMD5 are refused at create); RSA keys below 1024
// bits are made but are breakable, and validators are free to ignore them (RFC 8624).
constexpr Algorithm kAlgorithms[] = {
    {"RSASHA1", 0, 1024, 4096},         {"RSASHA1-NSEC3-SHA1", 0, 1024, 4096},
    {"RSASHA256", 0, 1024, 4096},       {"RSASHA512", 0, 1024, 4096},
    {"ECDSAP256SHA256", 256, 256, 256}, {"ECDSAP384SHA384", 384, 384, 384},
    {"ED25519", 256, 256, 256},         {"ED448", 456, 456, 456},
};

// PowerDNS's max-nsec3-iterations (100 by default on 4.7): more is refused.
constexpr int64_t kMaxNsec3Iterations = 100;
// A salt holds at most 255 bytes.
constexpr size_t kMaxSaltHex = 510;

// Gives nullopt for null, unknown and non-string values alike; a caller that must tell these apart
// has to ask the Value itself.
std::optional<std::string> KnownText(const Value& config, std::string_view name) {
  const Value v = config.Get(name);
  if (v.kind() != Value::Kind::kString) return std::nullopt;
  return v.str();
}

std::optional<bool> KnownFlag(const Value& config, std::string_view name) {
  const Value v = config.Get(name);
  if (v.kind() != Value::Kind::kBool) return std::nullopt;
  return v.boolean();
}

// Joins the names in table order for the error text, so a row added to the table shows up there by
// itself.
std::string AlgorithmNames() {
  std::string names;
  for (const Algorithm& a : kAlgorithms) names.append(names.empty() ? "" : ", ").append(a.name);
  return names;
}

// Accepts plain digits without sign or leading zero: "0" and "10" pass, while "", "+5" and "05" do
// not.
bool IsDecimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (!absl::ascii_isdigit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<int64_t> RoleFlags(std::string_view role) {
  if (role == "ksk" || role == "csk") return 257;
  if (role == "zsk") return 256;
  return std::nullopt;
}

// Any flags other than 256 count as a key-signing key here; nothing checks that they are 257.
std::string RoleOfFlags(int64_t flags, bool has_zone_signing_key) {
  if (flags == 256) return "zsk";
  return has_zone_signing_key ? "ksk" : "csk";
}

// Fields are checked from left to right and the first problem is returned, so later checks may
// rely on the earlier ones having passed.
std::optional<std::string> Nsec3ParamProblem(std::string_view nsec3param) {
  if (nsec3param.empty()) return std::nullopt;
  const std::vector<std::string> words = base::Split(nsec3param, " ");
  const std::string form =
      "write \"1 FLAGS ITERATIONS SALT\" (hash algorithm 1, flags 0 or 1 for opt-out, 0 to "
      "100 iterations, the salt in lower-case hex or \"-\" for none; \"1 0 0 -\" as RFC 9276 "
      "advises), or \"\" for NSEC";
  if (words.size() != 4) {
    return absl::StrFormat("nsec3param %s is not four fields one space apart; %s",
                           base::Quote(nsec3param), form);
  }
  if (words[0] != "1") {
    return absl::StrFormat("nsec3param hash algorithm %s is unknown: only 1 (SHA-1) exists; %s",
                           base::Quote(words[0]), form);
  }
  if (words[1] != "0" && words[1] != "1") {
    return absl::StrFormat("nsec3param flags %s: only 0 and 1 (opt-out) are defined; %s",
                           base::Quote(words[1]), form);
  }
  // The digit check runs before parsing, so a minus sign is refused here and the comparison below
  // needs no lower bound.
  const auto iterations = IsDecimal(words[2]) ? base::ParseInt64(words[2]) : std::nullopt;
  if (!iterations || *iterations > kMaxNsec3Iterations) {
    return absl::StrFormat(
        "nsec3param iterations %s: PowerDNS takes 0 to %d (its max-nsec3-iterations); %s",
        base::Quote(words[2]), kMaxNsec3Iterations, form);
  }
  const std::string& salt = words[3];
  if (salt == "-") return std::nullopt;
  // Two hex digits make one byte, so "ab1" fails for its odd length and 510 digits is the longest
  // salt accepted. Upper-case digits pass here and get their own message below.
  bool hex = !salt.empty() && salt.size() <= kMaxSaltHex && salt.size() % 2 == 0;
  for (char c : salt) hex = hex && absl::ascii_isxdigit(c);
  if (!hex) {
    return absl::StrFormat(
        "nsec3param salt %s is not hex of whole bytes (at most 255): the server pads or refuses "
        "it; %s",
        base::Quote(salt), form);
  }
  if (salt != absl::AsciiStrToLower(salt)) {
    // The salt is the last field, so cutting its length off the end leaves the rest untouched: for
    // "1 0 5 AB", 8 - 2 = 6 characters stay and the suggestion is "1 0 5 ab".
    const std::string lower = std::string(nsec3param.substr(0, nsec3param.size() - salt.size())) +
                              absl::AsciiStrToLower(salt);
    return absl::StrFormat(
        "nsec3param %s is stored by PowerDNS with the salt in lower case, so every plan would "
        "change it; write %s",
        base::Quote(nsec3param), base::Quote(lower));
  }
  return std::nullopt;
}

void CheckZoneSigning(const Value& config, std::vector<ConfigError>& errors) {
  const auto dnssec = KnownFlag(config, "dnssec");
  const auto nsec3param = KnownText(config, "nsec3param");
  if (nsec3param) {
    if (auto problem = Nsec3ParamProblem(*nsec3param)) errors.push_back({"nsec3param", *problem});
  }
  const bool nsec3 = nsec3param && !nsec3param->empty();
  // An empty optional also differs from true, so a null dnssec is reported just like false. An
  // unknown one has to be exempted explicitly, as it may still turn out true.
  if (nsec3 && dnssec != true && !config.Get("dnssec").is_unknown()) {
    errors.push_back({"nsec3param",
                      "nsec3param is only for a signed zone (the server refuses it otherwise); "
                      "write dnssec = true, or remove nsec3param"});
  }
  if (KnownFlag(config, "nsec3narrow") == true && !nsec3) {
    errors.push_back({"nsec3narrow",
                      "nsec3narrow needs NSEC3 (the server ignores it without); write "
                      "nsec3param, or remove nsec3narrow"});
  }
}

// Role and algorithm problems are collected together, but the size is judged only once the
// algorithm is found, because its range comes from that row.
std::vector<ConfigError> ValidateCryptokeyConfig(const Value& config) {
  std::vector<ConfigError> errors;
  if (const auto role = KnownText(config, "role"); role && !RoleFlags(*role)) {
    errors.push_back(
        {"role", absl::StrFormat("role %s is unknown; write \"ksk\", \"zsk\" or \"csk\"",
                                 base::Quote(*role))});
  }
  const auto name = KnownText(config, "algorithm");
  if (!name) return errors;
  const Algorithm* algorithm = nullptr;
  for (const Algorithm& a : kAlgorithms) {
    // Matching ignores case so that "rsasha256" still finds its row; the spelling is reported
    // below and the size check goes on.
    if (base::EqualFold(a.name, *name)) algorithm = &a;
  }
  if (algorithm == nullptr) {
    errors.push_back({"algorithm", absl::StrFormat("algorithm %s is unknown to PowerDNS; write "
                                                   "one of %s",
                                                   base::Quote(*name), AlgorithmNames())});
    return errors;
  }
  if (*name != algorithm->name) {
    errors.push_back({"algorithm", absl::StrFormat("algorithm %s is named %s by the server, so "
                                                   "every plan would replace the key; write %s",
                                                   base::Quote(*name), base::Quote(algorithm->name),
                                                   base::Quote(algorithm->name))});
  }
  const Value bits = config.Get("bits");
  if (bits.is_unknown()) return errors;
  // Leaving bits out is fine for a fixed-size algorithm; the others have no default here and need
  // a size.
  if (bits.is_null()) {
    if (algorithm->fixed_bits == 0) {
      errors.push_back(
          {"bits", absl::StrFormat("algorithm %s needs a key size: write bits (%d "
                                   "to %d; 2048 is usual)",
                                   algorithm->name, algorithm->min_bits, algorithm->max_bits)});
    }
    return errors;
  }
  if (bits.kind() != Value::Kind::kNumber) return errors;
  const auto size = bits.number().AsInt();
  // For ECDSAP256SHA256 the range is 256 to 256, so 384 is refused with the fixed-size message;
  // RSASHA256 accepts 2048 and refuses 512 with the range message. A number for which AsInt gives
  // no integer is refused as well.
  if (!size || *size < algorithm->min_bits || *size > algorithm->max_bits) {
    const std::string shown = bits.number().Text();
    errors.push_back(
        {"bits",
         algorithm->fixed_bits != 0
             ? absl::StrFormat("algorithm %s has keys of %d bits only, not %s; write "
                               "bits = %d or leave bits out",
                               algorithm->name, algorithm->fixed_bits, shown, algorithm->fixed_bits)
             : absl::StrFormat("algorithm %s takes keys of %d to %d bits, not %s", algorithm->name,
                               algorithm->min_bits, algorithm->max_bits, shown)});
  }
  return errors;
}

}  // namespace powerdns
