#include "json/json_location.h"

#include "absl/strings/str_format.h"
#include "base/text.h"

namespace plugin_host {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A reader of JSON tokens over the whole text; a failed read leaves `pos` at the fault and
// says what went wrong in `error`.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  size_t pos = 0;
  std::string error;

  bool AtEnd() const { return pos >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos]; }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(text_[pos])) ++pos;
  }

  // What stands at `pos`, for "found ..." in messages.
  std::string Found() const {
    if (AtEnd()) return "the end of the text";
    const auto c = static_cast<unsigned char>(text_[pos]);
    if (c < 0x20 || c == 0x7F) return absl::StrFormat("the control character 0x%02x", c);
    const base::Utf8Char ch = base::DecodeUtf8(text_, pos);
    if (!ch.valid) return absl::StrFormat("the byte 0x%02x, which is no UTF-8", c);
    return absl::StrFormat("'%s'", text_.substr(pos, ch.length));
  }

  bool Fail(std::string message) {
    error = std::move(message);
    return false;
  }

  // A string at `pos` (on its opening quote), decoded into `out` when given.
  bool String(std::string* out) {
    const size_t open = pos++;
    while (!AtEnd()) {
      const char c = text_[pos];
      if (c == '"') {
        ++pos;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return Fail(
            "a control character in a string must be written as an escape (\\n, \\t, \\u0000)");
      }
      if (c == '\\') {
        if (!Escape(out)) return false;
        continue;
      }
      const base::Utf8Char ch = base::DecodeUtf8(text_, pos);
      if (!ch.valid)
        return Fail(absl::StrFormat("the byte 0x%02x in a string is no UTF-8",
                                    static_cast<unsigned char>(c)));
      if (out != nullptr) out->append(text_.substr(pos, ch.length));
      pos += ch.length;
    }
    pos = open;
    return Fail("the string that begins here has no closing double quote");
  }

  bool Number() {
    if (Peek() == '-') ++pos;
    if (Peek() == '0') {
      ++pos;
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++pos;
    } else {
      return Fail("a number needs digits here, found " + Found());
    }
    if (Peek() == '.') {
      ++pos;
      if (!IsDigit(Peek())) return Fail("a number needs digits after its '.', found " + Found());
      while (IsDigit(Peek())) ++pos;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos;
      if (Peek() == '+' || Peek() == '-') ++pos;
      if (!IsDigit(Peek())) return Fail("a number needs digits in its exponent, found " + Found());
      while (IsDigit(Peek())) ++pos;
    }
    return true;
  }

  bool Literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos, word.size()) == word) {
        pos += word.size();
        return true;
      }
    }
    return ExpectedValue();
  }

  bool ExpectedValue() {
    return Fail(
        "expected a value (a string, a number, an object, an array, true, false or null), found " +
        Found());
  }

 private:
  bool Escape(std::string* out) {
    const size_t start = pos++;
    const char e = Peek();
    static constexpr std::string_view kSimple = "\"\\/bfnrt";
    static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    if (const size_t i = kSimple.find(e); e != '\0' && i != std::string_view::npos) {
      if (out != nullptr) out->push_back(kMeant[i]);
      ++pos;
      return true;
    }
    if (e != 'u') {
      pos = start;
      return Fail(
          "a backslash in a string starts one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX");
    }
    auto hex4 = [&](size_t at) -> int {
      int v = 0;
      for (size_t i = 0; i < 4; ++i) {
        const int h = at + i < text_.size() ? HexValue(text_[at + i]) : -1;
        if (h < 0) return -1;
        v = v * 16 + h;
      }
      return v;
    };
    const int unit = hex4(pos + 1);
    if (unit < 0) {
      pos = start;
      return Fail("\\u needs four hexadecimal digits");
    }
    pos += 5;
    char32_t code = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      const int low = unit <= 0xDBFF && text_.substr(pos, 2) == "\\u" ? hex4(pos + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) {
        pos = start;
        return Fail("a \\u escape of half a surrogate pair needs the other half after it");
      }
      code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      pos += 6;
    }
    if (out != nullptr) base::AppendUtf8(*out, code);
    return true;
  }

  std::string_view text_;
};

// Past the value at `r.pos`. REQUIRES: the text is JSON.
void SkipValue(Reader& r) {
  size_t depth = 0;
  do {
    const char c = r.Peek();
    if (c == '"') {
      r.String(nullptr);
    } else if (c == '{' || c == '[') {
      ++depth;
      ++r.pos;
    } else if (c == '}' || c == ']') {
      --depth;
      ++r.pos;
    } else if (c == ',' || c == ':' || IsSpace(c)) {
      ++r.pos;
    } else {
      while (!r.AtEnd() && !IsSpace(r.Peek()) &&
             std::string_view(",:]}").find(r.Peek()) == std::string_view::npos) {
        ++r.pos;
      }
    }
  } while (depth > 0 && !r.AtEnd());
}

// A member's name and its colon, leaving `r.pos` before the value.
bool MemberName(Reader& r) {
  r.SkipSpace();
  if (r.Peek() != '"') return r.Fail("expected a member name in double quotes, found " + r.Found());
  if (!r.String(nullptr)) return false;
  r.SkipSpace();
  if (r.Peek() != ':') return r.Fail("expected ':' after the member name, found " + r.Found());
  ++r.pos;
  return true;
}

}  // namespace

TextPosition PositionOf(std::string_view text, size_t offset) {
  TextPosition at;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++at.column;  // continuation bytes belong to the character before
    }
  }
  return at;
}

std::optional<TextPosition> FindValue(std::string_view text, const std::vector<JsonStep>& path,
                                      bool at_name) {
  Reader r(text);
  r.SkipSpace();
  for (size_t s = 0; s < path.size(); ++s) {
    const JsonStep& step = path[s];
    const bool last_name = at_name && s + 1 == path.size() && !step.index;
    const char open = step.index ? '[' : '{';
    const char close = step.index ? ']' : '}';
    if (r.Peek() != open) return std::nullopt;
    ++r.pos;
    std::optional<size_t> name_at;
    for (size_t i = 0;; ++i) {
      r.SkipSpace();
      if (r.Peek() == close || r.AtEnd()) {
        if (name_at) return PositionOf(text, *name_at);
        return std::nullopt;
      }
      bool here = step.index && *step.index == i;
      if (!step.index) {
        const size_t name_begins = r.pos;
        std::string key;
        if (!r.String(&key)) return std::nullopt;
        here = key == step.key;
        if (here && last_name) name_at = name_begins;
        here = here && !last_name;
        r.SkipSpace();
        ++r.pos;  // ':'
        r.SkipSpace();
      }
      if (here) break;
      SkipValue(r);
      r.SkipSpace();
      if (r.Peek() == ',') ++r.pos;
    }
  }
  return PositionOf(text, r.pos);
}

namespace {

// The spaces before the first character of the line that begins at `start`.
size_t IndentFrom(std::string_view text, size_t start) {
  size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return end - start;
}

// The scan behind FindSyntaxError: a value, then what may follow it, until the text ends or
// an error stops it.
class SyntaxScan {
 public:
  explicit SyntaxScan(std::string_view text)
      : text_(text), r_(text), line_indent_(IndentFrom(text, 0)) {}

  std::optional<JsonSyntaxError> Run() {
    r_.SkipSpace();
    for (Next next = Next::kValue; next != Next::kStop;) {
      next = next == Next::kValue ? Value() : AfterValue();
    }
    return error_;
  }

 private:
  enum class Next { kValue, kAfterValue, kStop };

  Next Value() {
    r_.SkipSpace();
    const char c = r_.Peek();
    if (c == '{' || c == '[') {
      open_.push_back(c);
      opened_at_.push_back(r_.pos);
      ToReader();
      opened_indent_.push_back(line_indent_);
      ++r_.pos;
      r_.SkipSpace();
      if (r_.Peek() == (c == '{' ? '}' : ']')) {
        Close();
        return Next::kAfterValue;
      }
      if (c == '[') return Next::kValue;
      return MemberName(r_) ? Next::kValue : Failed();
    }
    const bool ok = c == '"'                           ? r_.String(nullptr)
                    : c == '-' || IsDigit(c)           ? r_.Number()
                    : c == 't' || c == 'f' || c == 'n' ? r_.Literal()
                                                       : r_.ExpectedValue();
    return ok ? Next::kAfterValue : Failed();
  }

  Next AfterValue() {
    r_.SkipSpace();
    if (open_.empty()) {
      if (r_.AtEnd()) return Next::kStop;
      r_.Fail("expected the end of the text after the value, found " + r_.Found());
      return Failed();
    }
    const char inner = open_.back();
    if (r_.Peek() == (inner == '{' ? '}' : ']')) {
      Close();
      return Next::kAfterValue;
    }
    // The text ends, or a closer of the other kind comes, with a container still open.
    if ((r_.AtEnd() || r_.Peek() == '}' || r_.Peek() == ']') && misclosed_) {
      error_ = MisclosedError();
      return Next::kStop;
    }
    if (r_.Peek() != ',') {
      r_.Fail(inner == '{' ? "expected ',' or '}' after a member, found " + r_.Found()
                           : "expected ',' or ']' after an element, found " + r_.Found());
      return Failed();
    }
    ++r_.pos;
    if (inner == '{' && !MemberName(r_)) return Failed();
    return Next::kValue;
  }

  // The line the reader is on, found as it moves forward: once per line, not once per bracket
  // (a text of one line with many brackets would cost their square).
  void ToReader() {
    for (; scanned_ < r_.pos; ++scanned_) {
      if (text_[scanned_] == '\n') {
        line_start_ = scanned_ + 1;
        line_indent_ = IndentFrom(text_, line_start_);
      }
    }
  }

  void Close() {
    ToReader();
    const bool first_on_line = line_indent_ == r_.pos - line_start_;
    if (!misclosed_ && first_on_line && line_indent_ < opened_indent_.back()) {
      misclosed_ = std::pair{opened_at_.back(), r_.pos};
    }
    open_.pop_back();
    opened_at_.pop_back();
    opened_indent_.pop_back();
    ++r_.pos;
  }

  Next Failed() {
    error_ = JsonSyntaxError{PositionOf(text_, r_.pos), r_.error};
    return Next::kStop;
  }

  JsonSyntaxError MisclosedError() const {
    const auto [opener, closer] = *misclosed_;
    size_t missing = closer;  // just after what comes before the closer
    while (missing > 0 && IsSpace(text_[missing - 1])) --missing;
    const char wanted = text_[opener] == '{' ? '}' : ']';
    return JsonSyntaxError{
        PositionOf(text_, missing),
        absl::StrFormat("a '%c' seems missing here, to close the '%c' of line %d: the '%c' on "
                        "line %d is indented as for an outer one",
                        wanted, text_[opener], PositionOf(text_, opener).line, text_[closer],
                        PositionOf(text_, closer).line)};
  }

  std::string_view text_;
  Reader r_;
  std::string open_;                   // the containers around the place being read, innermost last
  std::vector<size_t> opened_at_;      // where each of them begins
  std::vector<size_t> opened_indent_;  // the indent of the line each begins on
  size_t line_start_ = 0, scanned_ = 0, line_indent_;
  // A bracket closed by one at its line's left of the line it opens on, as a missing bracket
  // makes in indented text: where the text ends with a container open, the one to blame.
  std::optional<std::pair<size_t, size_t>> misclosed_;  // (opener, closer) offsets
  std::optional<JsonSyntaxError> error_;
};

}  // namespace

std::optional<JsonSyntaxError> FindSyntaxError(std::string_view text) {
  return SyntaxScan(text).Run();
}

}  // namespace plugin_host
