/*
 * Writes messages to stdout and stderr with registered secrets masked, and keeps a status line on
 * a terminal's last row. Text passes through Redact before it is written, so a secret must be
 * added before any text that holds it. One mutex guards the status and keeps each clear, write and
 * redraw sequence whole across threads.
 */
#include "output.h"

#include <unistd.h>

#include <vector>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/quote.h"

namespace plugin_host {
namespace {

base::Mutex print_mu;
std::string status ABSL_GUARDED_BY(print_mu);
std::vector<std::string>& Secrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

// Returns the cursor to the start of the line and clears it.
constexpr std::string_view kClearLine = "\r\033[K";

// The status is non-empty only when stdout is a terminal, so a redirected stdout gets no escape
// codes. The stored status was redacted in SetStatus and is redrawn as it is.
void Print(int fd, std::string_view text) {
  std::string line = Redact(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  base::MutexLock lock(print_mu);
  if (status.empty()) {
    (void)base::WriteAll(fd, line);
    return;
  }
  (void)base::WriteAll(1, kClearLine);
  (void)base::WriteAll(fd, line);
  (void)base::WriteAll(1, status);
}

}  // namespace

void AddSecret(std::string secret) {
  // An empty secret would match at every position in Redact, whose loop would then never end.
  if (!secret.empty()) Secrets().push_back(std::move(secret));
}

std::string Redact(std::string_view text) {
  std::string out(text);
  for (const auto& secret : Secrets()) {
    for (size_t pos = 0; (pos = out.find(secret, pos)) != std::string::npos;) {
      out.replace(pos, secret.size(), "(sensitive)");
      // Continues behind the marker, 11 characters on; otherwise a secret such as "s" would be
      // found inside the marker again and again.
      pos += sizeof "(sensitive)" - 1;
    }
  }
  return out;
}

void PrintOut(std::string_view text) { Print(1, text); }
void PrintErr(std::string_view text) { Print(2, text); }

// Adds no newline, so the answer is typed on the same line.
void PrintPrompt(std::string_view text) {
  std::string line = Redact(text);
  base::MutexLock lock(print_mu);
  (void)base::WriteAll(1, line);
}

bool OutputIsTerminal() {
  static const bool terminal = isatty(1) == 1;
  return terminal;
}

void SetStatus(std::string_view text) {
  if (!OutputIsTerminal()) return;
  std::string line = Redact(text);
  base::MutexLock lock(print_mu);
  if (line.empty() && status.empty()) return;
  (void)base::WriteAll(1, std::string(kClearLine) + line);
  status = std::move(line);
}

// Steps name, int key 0, name give a text like records[0].ttl; a step with no selector adds
// nothing.
std::string PathText(const vnplugin5::AttributePath& path) {
  std::string text;
  for (const auto& step : path.steps()) {
    switch (step.selector_case()) {
      case vnplugin5::AttributePath::Step::kAttributeName:
        if (!text.empty()) text += '.';
        text += step.attribute_name();
        break;
      case vnplugin5::AttributePath::Step::kElementKeyString:
        text += '[' + base::Quote(step.element_key_string()) + ']';
        break;
      case vnplugin5::AttributePath::Step::kElementKeyInt:
        text += absl::StrFormat("[%d]", step.element_key_int());
        break;
      default:
        break;
    }
  }
  return text;
}

// Returns true for an error. Any severity but WARNING counts as one, an unset severity included.
bool PrintDiagnostic(std::string_view where, const vnplugin5::Diagnostic& diag) {
  bool warning = diag.severity() == vnplugin5::Diagnostic::WARNING;
  std::string text = absl::StrFormat("%s: %s", warning ? "Warning" : "Error", diag.summary());
  std::string path = diag.has_attribute() ? PathText(diag.attribute()) : "";
  if (!where.empty() || !path.empty()) {
    text += "\n  with ";
    text += where.empty() ? std::string_view("the plugin") : where;
    if (!path.empty()) text += ", attribute " + path;
  }
  if (!diag.detail().empty()) {
    // Indents each line of the detail; a final newline adds no blank line, while blank lines
    // inside are kept.
    for (std::string_view rest = diag.detail(); !rest.empty();) {
      size_t nl = rest.find('\n');
      text += "\n  ";
      text += rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }
  PrintErr(text);
  return !warning;
}

}  // namespace plugin_host
