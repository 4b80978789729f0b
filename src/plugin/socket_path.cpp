/*
 * Draws random names until an exclusive create succeeds, then deletes that file and returns its
 * path if it fits a socket address.
 */
#include "plugin/socket_path.h"

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "absl/strings/str_format.h"

namespace plugin {

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

base::Result<std::string> ReserveSocketPath(std::string_view dir) {
  std::random_device random;
  std::uniform_int_distribution<int> digits(0, 999'999'999);
  const std::string_view separator = !dir.empty() && dir.back() == '/' ? "" : "/";
  std::string path;
  // EEXIST only means another process drew the same name.
  for (int attempt = 0;; ++attempt) {
    // The number is zero-padded to nine digits, so 42 in "/tmp" gives "/tmp/plugin000000042".
    path = absl::StrFormat("%s%splugin%09d", dir, separator, digits(random));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    // Errors other than a taken name, such as a missing directory, end the search at once; taken
    // names end it at the 10,001st try.
    if (errno != EEXIST || attempt >= 10000) {
      return base::Fail(base::Error::Format("open %s: %s", path, std::strerror(errno)));
    }
  }
  if (::unlink(path.c_str()) != 0) {
    return base::Fail(base::Error::Format("remove %s: %s", path, std::strerror(errno)));
  }
  // Equality is refused too, since sun_path needs a byte for the terminating NUL. The file is
  // already gone by now, so a refusal leaves nothing behind.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return base::Fail(base::Error::Format("listen unix %s: bind: invalid argument", path));
  }
  return path;
}

}  // namespace plugin
