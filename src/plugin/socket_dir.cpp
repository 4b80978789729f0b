#include "plugin/socket_dir.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "absl/strings/str_format.h"

namespace plugin {
namespace {

constexpr std::string_view kSocketName = "plugin.sock";

void RemovePaths(const char* socket_path, const char* dir) {
  struct stat st;
  if (::lstat(socket_path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket_path);
  ::rmdir(dir);
}

// Copies for the signal handler, which must not touch a SocketDir that may be going away.
char g_socket_path[sizeof(sockaddr_un::sun_path)];
char g_dir[sizeof(sockaddr_un::sun_path)];
std::atomic<bool> g_armed{false};

void OnTerminationSignal(int signal) {
  if (g_armed.load()) RemovePaths(g_socket_path, g_dir);
  // SA_RESETHAND has restored the default effect, which takes place once this returns (a
  // fault's instruction runs again and faults again).
  ::raise(signal);
}

}  // namespace

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

base::Result<std::unique_ptr<SocketDir>> SocketDir::Create(std::string_view parent) {
  const std::string_view separator = !parent.empty() && parent.back() == '/' ? "" : "/";
  const std::string pattern = absl::StrFormat("%s%spluginXXXXXX", parent, separator);
  const std::string socket_path = absl::StrFormat("%s/%s", pattern, kSocketName);
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
    return base::Fail(base::Error::Format("listen unix %s: bind: invalid argument", socket_path));
  }
  std::string path = pattern;
  if (::mkdtemp(path.data()) == nullptr) {
    return base::Fail(base::Error::Format("mkdtemp %s: %s", pattern, std::strerror(errno)));
  }
  std::unique_ptr<SocketDir> dir(new SocketDir(path, absl::StrFormat("%s/%s", path, kSocketName)));
  // mkdtemp asks for 0700, but a umask can take the owner's own bits away.
  if (::chmod(path.c_str(), 0700) != 0) {
    return base::Fail(base::Error::Format("chmod %s: %s", path, std::strerror(errno)));
  }
  return dir;
}

SocketDir::~SocketDir() { Remove(); }

void SocketDir::Remove() const { RemovePaths(socket_path_.c_str(), path_.c_str()); }

void RemoveOnTerminationSignals(const SocketDir& dir) {
  dir.socket_path().copy(g_socket_path, sizeof g_socket_path - 1);
  dir.path().copy(g_dir, sizeof g_dir - 1);
  g_armed.store(true);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGSEGV, SIGBUS, SIGFPE,
                     SIGILL, SIGABRT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ}) {
    struct sigaction previous {};
    // A signal ignored at start stays ignored, as with nohup.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace plugin
