// Where the plugin listens: the socket "plugin.sock" in a new directory "pluginXXXXXX" that
// mkdtemp makes in the temporary directory with mode 0700, so no other user can reach the
// socket or take its name, whatever the umask.
//
//   auto dir = plugin::SocketDir::Create(plugin::TempDir());
//   if (!dir) ...;                                  // nothing was made
//   plugin::RemoveOnTerminationSignals(**dir);      // SIGTERM and the like remove it too
//   builder.AddListeningPort("unix:" + (*dir)->socket_path(), credentials);
//   ...
//   (*dir)->Remove();                               // also done on destruction
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace plugin {

// TMPDIR when set and non-empty, else "/tmp".
std::string TempDir();

class SocketDir {
 public:
  // Makes the directory in `parent`. Fails with "listen unix <socket path>: bind: invalid
  // argument" when the socket path would not fit a socket address (nothing is made then), or
  // with "mkdtemp <pattern>: <system error>" / "chmod <dir>: <system error>".
  static base::Result<std::unique_ptr<SocketDir>> Create(std::string_view parent);
  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;
  ~SocketDir();

  const std::string& path() const { return path_; }
  const std::string& socket_path() const { return socket_path_; }

  // Removes the socket file, unless something other than a socket is at its path, and then
  // the directory if it is empty. Idempotent and async-signal-safe.
  void Remove() const;

 private:
  SocketDir(std::string path, std::string socket_path)
      : path_(std::move(path)), socket_path_(std::move(socket_path)) {}
  std::string path_;
  std::string socket_path_;
};

// From now on SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1 and SIGUSR2, and the crash signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ) first remove
// `dir` and then take their default effect (the process ends by that signal).
// REQUIRES: `dir` outlives the process's serving, or Remove() runs first; at most one dir.
void RemoveOnTerminationSignals(const SocketDir& dir);

}  // namespace plugin
