// Asking the person at the terminal before apply or destroy changes anything on the server.
#pragma once

#include <string_view>

namespace plugin_host {

// True when standard input is a terminal, so there is someone to ask.
bool CanAsk();

// Prints `question` and reads one line from standard input. True only for the answer "yes"
// (spaces around it allowed); any other answer, end of input or Ctrl-C is a no.
bool AskYes(std::string_view question);

}  // namespace plugin_host
