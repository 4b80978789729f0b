#include "powerdns/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "base/url.h"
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
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(absl::StrFormat("open %s: %s", path, ErrnoText(errno)));
  std::string contents;
  char buffer[16384];
  for (;;) {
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

// The configured URL with any password in its user information written as "xxxxx": the line keeps
// the text as configured, but a secret pasted into it must not reach the log.
std::string RedactedURL(const std::string& url) {
  auto parsed = base::ParseUrl(url);
  if (!parsed) return url;
  size_t colon = parsed->user_info.find(':');
  if (colon == std::string::npos) return url;
  size_t at = url.find(parsed->user_info + "@");
  if (at == std::string::npos) return url;
  std::string redacted = url;
  redacted.replace(at + colon + 1, parsed->user_info.size() - colon - 1, "xxxxx");
  return redacted;
}

}  // namespace

base::Result<std::string> ReadCACertificate(const std::string& value) {
  std::string path = value;
  if (value.starts_with("~")) {
    if (value.size() > 1 && value[1] != '/' && value[1] != '\\') {
      return base::Fail("cannot expand user-specific home dir");
    }
    auto home = HomeDir();
    if (!home) return base::Fail(home.error());
    path = JoinPath(*home, value.substr(1));
  }
  struct stat status;
  // Not a path we can see: the value is the certificate text itself.
  if (stat(path.c_str(), &status) != 0) return value;
  return ReadWholeFile(path);
}

base::Result<std::unique_ptr<powerdns::Client>> Config::Client() const {
  http::TlsSettings tls;
  if (!CACertificate.empty()) {
    auto pem = ReadCACertificate(CACertificate);
    if (!pem) return base::Fail(base::Error::Wrap("Error reading CA Cert: %s", pem.error()));
    tls.root_certificates_der = base::ParsePemCertificates(*pem);
  }
  tls.insecure_skip_verify = InsecureHTTPS;
  auto client = NewClient(ServerURL, APIKey, std::move(tls));
  if (!client)
    return base::Fail(base::Error::Wrap("Error setting up PowerDNS client: %s", client.error()));
  base::Logf("[INFO] PowerDNS Client configured for server %s", RedactedURL(ServerURL));
  return client;
}

}  // namespace powerdns
