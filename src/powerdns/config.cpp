#include "powerdns/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/pem.h"
#include "base/quote.h"
#include "http/transport.h"

namespace powerdns {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// The first line a shell prints after a bare "cd", trimmed.
base::Result<std::string> ShellHome() {
  FILE* pipe = popen("cd && pwd", "r");
  if (pipe == nullptr) return base::Fail(ErrnoText(errno));
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  if (out.empty()) return base::Fail("blank output when reading home directory");
  return out;
}

// The home directory without HOME: the user database, else the shell's answer.
base::Result<std::string> LookUpHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return ShellHome();
}

// HOME as it is now; without it, the look-up is made once and kept for the process (a failed
// one is tried again next time), since it may start a shell.
base::Result<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  static base::Mutex mu;
  static std::optional<std::string> cached ABSL_GUARDED_BY(mu);
  base::MutexLock lock(mu);
  if (cached) return *cached;
  auto home = LookUpHome();
  if (home) cached = *home;
  return home;
}

// `home` joined with `rest` and cleaned, as a file-system path.
std::string JoinPath(const std::string& home, const std::string& rest) {
  std::string joined = std::filesystem::path(home + "/" + rest).lexically_normal().string();
  if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  // O_NONBLOCK: a FIFO without a writer reads as empty instead of holding Configure forever.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(absl::StrFormat("open %s: %s", path, ErrnoText(errno)));
  std::string contents;
  char buffer[16384];
  for (;;) {
    if (contents.size() > kMaxCACertificateBytes) {
      close(fd);
      return base::Fail(absl::StrFormat("read %s: larger than %d bytes, more than a CA file holds",
                                        path, kMaxCACertificateBytes));
    }
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      return base::Fail(absl::StrFormat("read %s: %s", path, ErrnoText(error)));
    }
    if (n == 0) break;
    contents.append(buffer, n);
  }
  close(fd);
  return contents;
}

// The configured URL as written, less its query and fragment and with any password masked:
// a secret pasted into it (`?api_key=...`, `user:password@`) must not reach the log. Cut as
// text, so that a URL the parser refuses is cut too: neither "?" nor "#" can stand before
// the query in a URL.
std::string RedactedURL(const std::string& url) {
  std::string redacted = url.substr(0, url.find_first_of("?#"));
  const size_t slashes = redacted.find("//");
  const size_t start = slashes == std::string::npos ? 0 : slashes + 2;
  const size_t end = std::min(redacted.find('/', start), redacted.size());
  const size_t at = redacted.rfind('@', end);
  if (at == std::string::npos || at < start) return redacted;
  // The user name may be the key too.
  const size_t colon = redacted.find(':', start);
  redacted.replace(start, at - start, colon < at ? "xxxxx:xxxxx" : "xxxxx");
  return redacted;
}

// ca_certificate resolved: the certificate text, and the file it came from ("" when the value
// is the text itself, `no_file` then saying why).
struct CACertificateText {
  std::string text;
  std::string file;
  std::string no_file;
};

base::Result<CACertificateText> ResolveCACertificate(const std::string& value) {
  std::string path = value;
  if (value.starts_with("~")) {
    if (value.size() > 1 && value[1] != '/' && value[1] != '\\') {
      return base::Fail("cannot expand user-specific home dir");
    }
    ASSIGN_OR_RETURN(std::string home, HomeDir());
    path = JoinPath(home, value.substr(1));
  }
  struct stat status;
  // Not a path we can see: the value is the certificate text itself.
  if (stat(path.c_str(), &status) != 0) {
    const std::string why = ErrnoText(errno);
    return CACertificateText{value, "", absl::StrFormat("%s: %s", base::Quote(path), why)};
  }
  ASSIGN_OR_RETURN(std::string contents, ReadWholeFile(path));
  return CACertificateText{std::move(contents), path, ""};
}

// Trusting no CA at all fails every verification, with an error that does not say why.
std::string NoCertificateWarning(const CACertificateText& ca) {
  constexpr std::string_view kEffect =
      "no CA is trusted, so the server's certificate fails verification unless insecure_https is "
      "true";
  if (!ca.file.empty()) {
    return absl::StrFormat("ca_certificate: the file %s holds no PEM certificate: %s",
                           base::Quote(ca.file), kEffect);
  }
  if (ca.text.find("-----BEGIN") != std::string::npos || ca.text.find('\n') != std::string::npos) {
    return absl::StrFormat("ca_certificate: the text holds no valid PEM certificate: %s", kEffect);
  }
  return absl::StrFormat(
      "ca_certificate is neither a readable file nor PEM text (no file at %s): %s", ca.no_file,
      kEffect);
}

}  // namespace

base::Result<std::string> ReadCACertificate(const std::string& value) {
  ASSIGN_OR_RETURN(CACertificateText ca, ResolveCACertificate(value));
  return std::move(ca.text);
}

base::Result<std::unique_ptr<pdns_api::Client>> Config::Client(
    std::vector<std::string>* warnings) const {
  http::TlsSettings tls;
  if (!CACertificate.empty()) {
    auto ca = ResolveCACertificate(CACertificate);
    if (!ca) return base::Fail(base::Error::Wrap("Error reading CA Cert: %s", ca.error()));
    tls.root_certificates_der = base::ParsePemCertificates(ca->text);
    if (tls.root_certificates_der->empty() && warnings != nullptr) {
      warnings->push_back(NoCertificateWarning(*ca));
    }
  }
  tls.insecure_skip_verify = InsecureHTTPS;
  std::vector<std::unique_ptr<pdns_api::Client>> flush_servers;
  for (const std::string& url : FlushServers) {
    auto sanitized = pdns_api::SanitizeURL(url);
    if (!sanitized) {
      return base::Fail(base::Error::Format("flush_servers: %s: %s", RedactedURL(url),
                                            sanitized.error().message()));
    }
    // Asked nothing before a flush, which is sent once (cache.h).
    flush_servers.push_back(
        pdns_api::Client::Create(*sanitized, FlushAPIKey.empty() ? APIKey : FlushAPIKey, 1,
                                 std::make_unique<http::Transport>(tls), "", {}, {}, ServerID));
  }
  auto client = pdns_api::NewClient(ServerURL, APIKey, std::move(tls),
                                    pdns_api::RetryScheduleFromEnvironment(), {}, ServerID);
  if (!client)
    return base::Fail(base::Error::Wrap("Error setting up PowerDNS client: %s", client.error()));
  (*client)->SetFlushServers(std::move(flush_servers));
  base::Logf("[INFO] PowerDNS Client configured for server %s", RedactedURL(ServerURL));
  return client;
}

}  // namespace powerdns
