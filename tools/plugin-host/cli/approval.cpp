#include "cli/approval.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/output.h"
#include "engine/run_control.h"

namespace plugin_host {

bool CanAsk() { return isatty(0) == 1; }

bool AskYes(std::string_view question) {
  PrintPrompt(question);
  std::string answer;
  while (!Interrupted()) {
    // The SIGINT handler restarts reads, so wait in short slices to notice Ctrl-C.
    pollfd fd = {0, POLLIN, 0};
    int ready = poll(&fd, 1, 200);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char c;
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      size_t begin = answer.find_first_not_of(" \t\r");
      size_t end = answer.find_last_not_of(" \t\r");
      return begin != std::string::npos && answer.substr(begin, end - begin + 1) == "yes";
    }
    answer += c;
  }
  PrintOut("");  // the answer never came: end the prompt's line
  return false;
}

}  // namespace plugin_host
