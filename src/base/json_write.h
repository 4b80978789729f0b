// Compact JSON writing with the escaping the API documents and log events need:
// \" \\ \n \r \t; other bytes below 0x20 and < > & as \u00XX (lower-case hex); U+2028 and
// U+2029 as \u2028 \u2029; bytes outside valid UTF-8 as \ufffd. No spaces, no newline.
//
//   base::JsonWriter w;
//   w.BeginObject(); w.Key("name"); w.String("a<b"); w.EndObject();
//   w.str()  ->  {"name":"a\u003cb"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// Appends the escaped form of `text`, in double quotes, to `out`.
void AppendJsonString(std::string& out, std::string_view text);

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view value);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();
  // Appends already-encoded JSON as one value.
  void Raw(std::string_view json);

  const std::string& str() const { return out_; }
  // Hands over the text and leaves the writer empty, ready for a new document.
  std::string Take() {
    std::string out = std::move(out_);
    out_.clear();
    need_comma_ = false;
    return out;
  }

 private:
  void Separate();
  std::string out_;
  bool need_comma_ = false;
};

}  // namespace base
