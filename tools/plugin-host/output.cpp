#include "output.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/json_write.h"
#include "base/log.h"

namespace plugin_host {
namespace {

std::mutex print_mu;
std::vector<std::string>& Secrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

void Print(int fd, std::string_view text) {
  std::string line = Redact(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(print_mu);
  (void)base::WriteAll(fd, line);
}

}  // namespace

void AddSecret(std::string secret) {
  if (!secret.empty()) Secrets().push_back(std::move(secret));
}

std::string Redact(std::string_view text) {
  std::string out(text);
  for (const auto& secret : Secrets()) {
    for (size_t pos = 0; (pos = out.find(secret, pos)) != std::string::npos;) {
      out.replace(pos, secret.size(), "(sensitive)");
      pos += sizeof "(sensitive)" - 1;
    }
  }
  return out;
}

void PrintOut(std::string_view text) { Print(1, text); }
void PrintErr(std::string_view text) { Print(2, text); }

std::string PathText(const vnplugin5::AttributePath& path) {
  std::string text;
  for (const auto& step : path.steps()) {
    switch (step.selector_case()) {
      case vnplugin5::AttributePath::Step::kAttributeName:
        if (!text.empty()) text += '.';
        text += step.attribute_name();
        break;
      case vnplugin5::AttributePath::Step::kElementKeyString:
        text += '[';
        base::AppendJsonString(text, step.element_key_string());
        text += ']';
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
