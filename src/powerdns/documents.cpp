#include "powerdns/documents.h"

#include <simdjson.h>

#include <array>
#include <optional>
#include <utility>

#include "base/json_write.h"
#include "base/text.h"

namespace powerdns {

std::string Record::ID() const { return Name + ":::" + Type; }
std::string ResourceRecordSet::ID() const { return Name + ":::" + Type; }

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

void writeRecord(base::JsonWriter& w, const Record& r) {
  w.BeginObject();
  w.Key("name");
  w.String(r.Name);
  w.Key("type");
  w.String(r.Type);
  w.Key("content");
  w.String(r.Content);
  w.Key("ttl");
  w.Int(r.TTL);
  w.Key("disabled");
  w.Bool(r.Disabled);
  w.Key("set-ptr");
  w.Bool(r.SetPtr);
  w.EndObject();
}

void writeRecords(base::JsonWriter& w, const std::vector<Record>& records) {
  w.BeginArray();
  for (const Record& r : records) writeRecord(w, r);
  w.EndArray();
}

void writeRecordSet(base::JsonWriter& w, const ResourceRecordSet& s) {
  w.BeginObject();
  w.Key("name");
  w.String(s.Name);
  w.Key("type");
  w.String(s.Type);
  w.Key("changetype");
  w.String(s.ChangeType);
  w.Key("ttl");
  w.Int(s.TTL);
  if (!s.Records.empty()) {
    w.Key("records");
    writeRecords(w, s.Records);
  }
  w.EndObject();
}

void writeStrings(base::JsonWriter& w, const std::vector<std::string>& values) {
  w.BeginArray();
  for (const std::string& v : values) w.String(v);
  w.EndArray();
}

}  // namespace

std::string Encode(const Record& record) {
  base::JsonWriter w;
  writeRecord(w, record);
  return w.Take();
}

std::string Encode(const ResourceRecordSet& rrset) {
  base::JsonWriter w;
  writeRecordSet(w, rrset);
  return w.Take();
}

std::string Encode(const zonePatchRequest& patch) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("rrsets");
  w.BeginArray();
  for (const ResourceRecordSet& s : patch.RecordSets) writeRecordSet(w, s);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

std::string Encode(const ZoneInfo& z) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("id");
  w.String(z.ID);
  w.Key("name");
  w.String(z.Name);
  w.Key("url");
  w.String(z.URL);
  w.Key("kind");
  w.String(z.Kind);
  w.Key("dnsssec");
  w.Bool(z.DNSSec);
  w.Key("serial");
  w.Int(z.Serial);
  if (!z.Records.empty()) {
    w.Key("records");
    writeRecords(w, z.Records);
  }
  if (!z.ResourceRecordSets.empty()) {
    w.Key("rrsets");
    w.BeginArray();
    for (const ResourceRecordSet& s : z.ResourceRecordSets) writeRecordSet(w, s);
    w.EndArray();
  }
  w.Key("account");
  w.String(z.Account);
  if (!z.Nameservers.empty()) {
    w.Key("nameservers");
    writeStrings(w, z.Nameservers);
  }
  if (!z.Masters.empty()) {
    w.Key("masters");
    writeStrings(w, z.Masters);
  }
  w.Key("soa_edit_api");
  w.String(z.SoaEditAPI);
  w.EndObject();
  return w.Take();
}

// ---------------------------------------------------------------------------------------------
// Reading
//
// One pass of simdjson On-Demand over the body, which keeps only its index of structural
// characters: no tree of the document is built, strings are read straight into the result.
// Members this program does not read are walked too, so that a document that is not JSON fails
// wherever its fault lies.

namespace {

// On-Demand keeps its iterator in registers only while every step is inlined: a call that
// takes a value spills it, which made the walk three times slower. So the readers of the hot
// path are forced inline.

using simdjson::ondemand::json_type;
using simdjson::ondemand::value;

base::Error syntaxError(simdjson::error_code code) {
  return base::Error::Format("json: %s", simdjson::error_message(code));
}

[[gnu::cold, gnu::noinline]] base::Status failWith(simdjson::error_code code) {
  return base::Fail(syntaxError(code));
}

[[gnu::always_inline]] inline base::Status check(simdjson::error_code code) {
  if (code != simdjson::SUCCESS) [[unlikely]]
    return failWith(code);
  return base::Ok();
}

std::string_view kindOf(json_type type) {
  switch (type) {
    case json_type::object:
      return "object";
    case json_type::array:
      return "array";
    case json_type::string:
      return "string";
    case json_type::boolean:
      return "bool";
    case json_type::null:
      return "null";
    default:
      return "number";
  }
}

// `owner` and `key` name the field ("Record", "ttl"); an empty key means the whole document.
[[gnu::cold, gnu::noinline]] base::Status mismatch(json_type type, std::string_view owner,
                                                   std::string_view key, std::string_view want) {
  if (key.empty()) {
    return base::Fail(
        base::Error::Format("json: cannot unmarshal %s into value of type %s", kindOf(type), want));
  }
  return base::Fail(base::Error::Format("json: cannot unmarshal %s into field %s.%s of type %s",
                                        kindOf(type), owner, key, want));
}

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// The index of the field `key` names: an exact match first, then one without regard to case.
template <size_t N>
int fieldIndex(std::string_view key, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    if (key == names[i]) return static_cast<int>(i);
  }
  // The names are ASCII, so an ASCII key can only fold onto a name of its own length; a
  // non-ASCII key may still fold onto one (KELVIN SIGN onto "k").
  const bool ascii = isAscii(key);
  for (size_t i = 0; i < N; ++i) {
    if (ascii ? equalAsciiFold(key, names[i]) : base::EqualFold(key, names[i])) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The index of the field a key names exactly as written, without unescaping it: the names
// hold no escapes, so a key that matches one byte for byte, up to its closing quote, is it.
template <size_t N>
int rawFieldIndex(simdjson::ondemand::raw_json_string key,
                  const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    if (key.unsafe_is_equal(names[i])) return static_cast<int>(i);
  }
  return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// JSON's number grammar, which simdjson leaves to whoever reads the number.
bool isJsonNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// The text of a scalar, without the blanks simdjson leaves after it.
[[gnu::always_inline]] inline std::string_view token(value& v) {
  std::string_view raw = v.raw_json_token();
  while (!raw.empty() &&
         (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return raw;
}

// A literal or number must be exactly that: simdjson reads "nul" and "01" without a word.
[[gnu::always_inline]] inline base::Status checkScalar(value& v, json_type type) {
  const std::string_view text = token(v);
  switch (type) {
    case json_type::null:
      if (text != "null") return check(simdjson::N_ATOM_ERROR);
      return base::Ok();
    case json_type::boolean:
      if (text != "true" && text != "false") return check(simdjson::T_ATOM_ERROR);
      return base::Ok();
    case json_type::number:
      if (!isJsonNumber(text)) return check(simdjson::NUMBER_ERROR);
      return base::Ok();
    default:
      return base::Ok();
  }
}

[[gnu::always_inline]] inline base::Status typeOf(value& v, json_type& type) {
  return check(v.type().get(type));
}

// Walks a value this program does not read.
base::Status skipValue(value v) {
  json_type type = json_type::null;
  if (auto s = typeOf(v, type); !s) return s;
  switch (type) {
    case json_type::object: {
      simdjson::ondemand::object object;
      if (auto s = check(v.get_object().get(object)); !s) return s;
      for (auto field : object) {
        std::string_view key;
        value member;
        if (auto s = check(field.unescaped_key().get(key)); !s) return s;
        if (auto s = check(field.value().get(member)); !s) return s;
        if (auto s = skipValue(member); !s) return s;
      }
      return base::Ok();
    }
    case json_type::array: {
      simdjson::ondemand::array array;
      if (auto s = check(v.get_array().get(array)); !s) return s;
      for (auto element : array) {
        value item;
        if (auto s = check(element.get(item)); !s) return s;
        if (auto s = skipValue(item); !s) return s;
      }
      return base::Ok();
    }
    case json_type::string: {
      std::string_view text;
      return check(v.get_string().get(text));
    }
    default:
      return checkScalar(v, type);
  }
}

// Scalars: null leaves the field as it is.
[[gnu::always_inline]] inline base::Status readString(value v, std::string_view owner,
                                                      std::string_view key, std::string_view& out) {
  json_type type = json_type::null;
  if (auto s = typeOf(v, type); !s) return s;
  if (type == json_type::string) return check(v.get_string().get(out));
  if (type == json_type::null) return checkScalar(v, type);
  return mismatch(type, owner, key, "string");
}

[[gnu::always_inline]] inline base::Status readInt(value v, std::string_view owner,
                                                   std::string_view key, int64_t& out) {
  json_type type = json_type::null;
  if (auto s = typeOf(v, type); !s) return s;
  if (type == json_type::null) return checkScalar(v, type);
  if (type != json_type::number) return mismatch(type, owner, key, "int64");
  if (auto s = checkScalar(v, type); !s) return s;
  // A fraction, an exponent or a value outside int64 is a number of another type.
  if (v.get_int64().get(out) != simdjson::SUCCESS) return mismatch(type, owner, key, "int64");
  return base::Ok();
}

[[gnu::always_inline]] inline base::Status readBool(value v, std::string_view owner,
                                                    std::string_view key, bool& out) {
  json_type type = json_type::null;
  if (auto s = typeOf(v, type); !s) return s;
  if (type == json_type::null) return checkScalar(v, type);
  if (type != json_type::boolean) return mismatch(type, owner, key, "bool");
  if (auto s = checkScalar(v, type); !s) return s;
  return check(v.get_bool().get(out));
}

// Calls `field(index, value)` for every member of object `v` that names one of `names`, in
// document order; null reads as an object without members.
template <size_t N, typename F>
[[gnu::always_inline]] inline base::Status forEachField(
    value v, std::string_view owner, std::string_view key, std::string_view type_name,
    const std::array<std::string_view, N>& names, F&& field) {
  json_type type = json_type::null;
  if (auto s = typeOf(v, type); !s) return s;
  if (type == json_type::null) return checkScalar(v, type);
  if (type != json_type::object) return mismatch(type, owner, key, type_name);
  simdjson::ondemand::object object;
  if (auto s = check(v.get_object().get(object)); !s) return s;
  for (auto member : object) {
    simdjson::ondemand::field f;
    if (auto s = check(std::move(member).get(f)); !s) return s;
    int i = rawFieldIndex(f.key(), names);
    if (i < 0) {
      std::string_view name;
      if (auto s = check(f.unescaped_key().get(name)); !s) return s;
      i = fieldIndex(name, names);
    }
    value content = f.value();
    auto s = i < 0 ? skipValue(content) : field(i, content);
    if (!s) return s;
  }
  return base::Ok();
}

// Calls `each(value)` for every element of array `v`; null reads as an empty array.
template <typename F>
[[gnu::always_inline]] inline base::Status forEachElement(value v, std::string_view owner,
                                                          std::string_view key,
                                                          std::string_view type_name, F&& each) {
  json_type type = json_type::null;
  if (auto s = typeOf(v, type); !s) return s;
  if (type == json_type::null) return checkScalar(v, type);
  if (type != json_type::array) return mismatch(type, owner, key, type_name);
  simdjson::ondemand::array array;
  if (auto s = check(v.get_array().get(array)); !s) return s;
  for (auto element : array) {
    value item;
    if (auto s = check(element.get(item)); !s) return s;
    if (auto s = each(item); !s) return s;
  }
  return base::Ok();
}

[[gnu::always_inline]] inline base::Status readStrings(value v, std::string_view owner,
                                                       std::string_view key,
                                                       std::vector<std::string_view>& out) {
  out.clear();
  return forEachElement(v, owner, key, "[]string", [&](value item) {
    return readString(item, owner, key, out.emplace_back());
  });
}

struct RecordView {
  std::string_view name, type, content;
  int64_t ttl = 0;
  bool disabled = false, set_ptr = false;

  Record ToRecord() const {
    return Record{
        std::string(name), std::string(type), std::string(content), ttl, disabled, set_ptr};
  }
};

constexpr std::array<std::string_view, 6> kRecordFields = {"name", "type",     "content",
                                                           "ttl",  "disabled", "set-ptr"};

// Calls `each(RecordView)` for every record of the list `v`.
template <typename F>
[[gnu::always_inline]] inline base::Status forEachRecord(value v, std::string_view owner,
                                                         F&& each) {
  constexpr std::string_view kOwner = "Record";
  return forEachElement(v, owner, "records", "[]Record", [&](value item) -> base::Status {
    RecordView r;
    auto s = forEachField(item, owner, "records", kOwner, kRecordFields, [&](int i, value field) {
      switch (i) {
        case 0:
          return readString(field, kOwner, "name", r.name);
        case 1:
          return readString(field, kOwner, "type", r.type);
        case 2:
          return readString(field, kOwner, "content", r.content);
        case 3:
          return readInt(field, kOwner, "ttl", r.ttl);
        case 4:
          return readBool(field, kOwner, "disabled", r.disabled);
        default:
          return readBool(field, kOwner, "set-ptr", r.set_ptr);
      }
    });
    if (!s) return s;
    each(r);
    return base::Ok();
  });
}

struct RecordSetView {
  std::string_view name, type, change_type;
  int64_t ttl = 0;
};

constexpr std::array<std::string_view, 5> kRecordSetFields = {"name", "type", "changetype", "ttl",
                                                              "records"};

// Reads one element of "rrsets"; `records(value)` reads its "records" member each time one
// appears (a repeated member replaces the earlier one).
template <typename F>
[[gnu::always_inline]] inline base::Status readRecordSet(value v, RecordSetView& set, F&& records) {
  constexpr std::string_view kOwner = "ResourceRecordSet";
  return forEachField(v, "ZoneInfo", "rrsets", kOwner, kRecordSetFields, [&](int i, value field) {
    switch (i) {
      case 0:
        return readString(field, kOwner, "name", set.name);
      case 1:
        return readString(field, kOwner, "type", set.type);
      case 2:
        return readString(field, kOwner, "changetype", set.change_type);
      case 3:
        return readInt(field, kOwner, "ttl", set.ttl);
      default:
        return records(field);
    }
  });
}

// The members of a zone document other than its two record lists.
struct ZoneView {
  std::string_view id, name, url, kind, account, soa_edit_api;
  bool dnssec = false;
  int64_t serial = 0;
  std::vector<std::string_view> nameservers, masters;
};

constexpr std::array<std::string_view, 12> kZoneFields = {
    "id",      "name",   "url",     "kind",        "dnsssec", "serial",
    "records", "rrsets", "account", "nameservers", "masters", "soa_edit_api"};

// Reads a zone document; `records(value)` and `rrsets(value)` read its two record lists each
// time one appears.
template <typename R, typename S>
[[gnu::always_inline]] inline base::Status readZone(value v, std::string_view owner,
                                                    std::string_view key, ZoneView& z, R&& records,
                                                    S&& rrsets) {
  constexpr std::string_view kOwner = "ZoneInfo";
  return forEachField(v, owner, key, kOwner, kZoneFields, [&](int i, value field) {
    switch (i) {
      case 0:
        return readString(field, kOwner, "id", z.id);
      case 1:
        return readString(field, kOwner, "name", z.name);
      case 2:
        return readString(field, kOwner, "url", z.url);
      case 3:
        return readString(field, kOwner, "kind", z.kind);
      case 4:
        return readBool(field, kOwner, "dnsssec", z.dnssec);
      case 5:
        return readInt(field, kOwner, "serial", z.serial);
      case 6:
        return records(field);
      case 7:
        return rrsets(field);
      case 8:
        return readString(field, kOwner, "account", z.account);
      case 9:
        return readStrings(field, kOwner, "nameservers", z.nameservers);
      case 10:
        return readStrings(field, kOwner, "masters", z.masters);
      default:
        return readString(field, kOwner, "soa_edit_api", z.soa_edit_api);
    }
  });
}

base::Status readZoneInfo(value v, std::string_view owner, std::string_view key, ZoneInfo& out,
                          ZoneRecords zone_records = ZoneRecords::kBuild) {
  const bool skip = zone_records == ZoneRecords::kSkip;
  ZoneView z;
  auto records = [&](value list) {
    out.Records.clear();
    return forEachRecord(list, "ZoneInfo", [&](const RecordView& r) {
      if (!skip) out.Records.push_back(r.ToRecord());
    });
  };
  auto rrsets = [&](value list) {
    out.ResourceRecordSets.clear();
    return forEachElement(list, "ZoneInfo", "rrsets", "[]ResourceRecordSet", [&](value item) {
      RecordSetView view;
      ResourceRecordSet unkept;
      ResourceRecordSet& set = skip ? unkept : out.ResourceRecordSets.emplace_back();
      auto s = readRecordSet(item, view, [&](value nested) {
        set.Records.clear();
        return forEachRecord(nested, "ResourceRecordSet", [&](const RecordView& r) {
          if (!skip) set.Records.push_back(r.ToRecord());
        });
      });
      if (skip) return s;
      set.Name = view.name;
      set.Type = view.type;
      set.ChangeType = view.change_type;
      set.TTL = view.ttl;
      return s;
    });
  };
  if (auto s = readZone(v, owner, key, z, records, rrsets); !s) return s;
  out.ID = z.id;
  out.Name = z.name;
  out.URL = z.url;
  out.Kind = z.kind;
  out.DNSSec = z.dnssec;
  out.Serial = z.serial;
  out.Account = z.account;
  out.Nameservers.assign(z.nameservers.begin(), z.nameservers.end());
  out.Masters.assign(z.masters.begin(), z.masters.end());
  out.SoaEditAPI = z.soa_edit_api;
  return base::Ok();
}

// Go-compatible treatment of text that is not UTF-8: every byte outside a valid sequence, and
// every \u escape of a surrogate that is not half of a pair, reads as U+FFFD.
std::string replaceInvalidText(std::string_view in) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  auto surrogateAt = [&](size_t i, bool high) {
    if (i + 6 > in.size() || in[i] != '\\' || in[i + 1] != 'u') return false;
    int value = 0;
    for (size_t j = i + 2; j < i + 6; ++j) {
      const char c = in[j];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        d = (c | 0x20) - 'a' + 10;
      } else {
        return false;
      }
      value = value * 16 + d;
    }
    return high ? (value >= 0xD800 && value < 0xDC00) : (value >= 0xDC00 && value < 0xE000);
  };
  std::string out;
  out.reserve(in.size() + 16);
  bool in_string = false;
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = in[i];
    if (c >= 0x80) {
      const base::Utf8Char ch = base::DecodeUtf8(in, i);
      if (ch.valid) {
        out.append(in.substr(i, ch.length));
      } else {
        out.append(kReplacement);
      }
      i += ch.length;
      continue;
    }
    if (in_string && c == '\\') {
      if (surrogateAt(i, true) && surrogateAt(i + 6, false)) {
        out.append(in.substr(i, 12));
        i += 12;
      } else if (surrogateAt(i, true) || surrogateAt(i, false)) {
        out.append("\\ufffd");
        i += 6;
      } else {
        out.append(in.substr(i, std::min<size_t>(2, in.size() - i)));
        i += 2;
      }
      continue;
    }
    if (c == '"') in_string = !in_string;
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the text up to the end of its first JSON value (all of it when that value does
// not end). Only finds the end; the parser judges what lies before it.
size_t firstValueEnd(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i == s.size()) return s.size();
  const char first = s[i];
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool in_string = false;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  for (std::string_view literal : {"true", "false", "null"}) {
    if (s.substr(i, literal.size()) == literal) return i + literal.size();
  }
  while (i < s.size() && std::string_view("0123456789+-.eE").find(s[i]) != std::string_view::npos) {
    ++i;
  }
  return i;
}

// Reads the first JSON value of `text` with `read(value, T&)`; nothing after it is read.
// `text` gains the spare capacity simdjson reads past the end.
template <typename T, typename F>
base::Result<T> readFirstValue(std::string& text, std::string_view type_name, F& read) {
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  auto iterated = parser.iterate(text.data(), text.size(), text.capacity());
  if (auto s = check(std::move(iterated).get(doc)); !s) return base::Fail(s.error());
  json_type type = json_type::null;
  if (auto s = check(doc.type().get(type)); !s) return base::Fail(s.error());
  T out{};
  if (type == json_type::null) {
    std::string_view raw;
    if (auto s = check(doc.raw_json_token().get(raw)); !s) return base::Fail(s.error());
    if (raw.substr(0, 4) != "null") return base::Fail(syntaxError(simdjson::N_ATOM_ERROR));
    return out;
  }
  // simdjson hands out no value for a document that is a single scalar.
  if (type != json_type::object && type != json_type::array) {
    return base::Fail(mismatch(type, "", "", type_name).error());
  }
  value root;
  if (auto s = check(doc.get_value().get(root)); !s) return base::Fail(s.error());
  if (auto s = read(root, out); !s) return base::Fail(s.error());
  return out;
}

// What the fast read refuses but the decoding rules accept: text after the first value, bytes
// outside UTF-8, escapes of unpaired surrogates. A failed read is tried once more on the first
// value of the mended text; for a well-formed body that costs nothing.
template <typename T, typename F>
base::Result<T> decode(std::string body, std::string_view type_name, F&& read) {
  auto first = readFirstValue<T>(body, type_name, read);
  if (first) return first;
  std::string text = replaceInvalidText(body);
  text.resize(firstValueEnd(text));
  if (text == body) return first;
  return readFirstValue<T>(text, type_name, read);
}

}  // namespace

base::Result<ZoneInfo> DecodeZoneInfo(std::string_view body) {
  return DecodeZoneInfo(std::string(body), ZoneRecords::kBuild);
}

base::Result<ZoneInfo> DecodeZoneInfo(std::string body, ZoneRecords records) {
  return decode<ZoneInfo>(std::move(body), "ZoneInfo", [records](value root, ZoneInfo& zone) {
    return readZoneInfo(root, "", "", zone, records);
  });
}

base::Result<std::vector<ZoneInfo>> DecodeZoneInfoList(std::string_view body) {
  return decode<std::vector<ZoneInfo>>(
      std::string(body), "[]ZoneInfo", [](value root, std::vector<ZoneInfo>& zones) {
        return forEachElement(root, "", "", "[]ZoneInfo", [&](value item) {
          return readZoneInfo(item, "", "", zones.emplace_back());
        });
      });
}

base::Result<errorResponse> DecodeErrorResponse(std::string_view body) {
  return decode<errorResponse>(
      std::string(body), "errorResponse", [](value root, errorResponse& doc) {
        constexpr std::array<std::string_view, 1> kFields = {"error"};
        std::string_view error;
        auto s = forEachField(root, "", "", "errorResponse", kFields, [&](int, value field) {
          return readString(field, "errorResponse", "error", error);
        });
        doc.ErrorMsg = error;
        return s;
      });
}

base::Result<serverInfo> DecodeServerInfo(std::string_view body) {
  return decode<serverInfo>(std::string(body), "serverInfo", [](value root, serverInfo& doc) {
    constexpr std::array<std::string_view, 7> kFields = {
        "config_url", "daemon_type", "id", "type", "url", "version", "zones_url"};
    std::array<std::string_view, 7> texts;
    auto s = forEachField(root, "", "", "serverInfo", kFields, [&](int i, value field) {
      return readString(field, "serverInfo", kFields[i], texts[i]);
    });
    doc = serverInfo{std::string(texts[0]), std::string(texts[1]), std::string(texts[2]),
                     std::string(texts[3]), std::string(texts[4]), std::string(texts[5]),
                     std::string(texts[6])};
    return s;
  });
}

base::Result<std::vector<Record>> DecodeZoneRecords(std::string body,
                                                    std::optional<RecordSetKey> only) {
  const size_t size = body.size();
  auto wanted = [&](std::string_view name, std::string_view type) {
    return !only || (name == only->name && type == only->type);
  };
  return decode<std::vector<Record>>(
      std::move(body), "ZoneInfo", [&](value root, std::vector<Record>& out) {
        // Records of "records" and of "rrsets" are collected apart, since either list may come
        // first. The server's records take at least 32 bytes each, so this reservation holds a
        // whole zone; only the pages the listing fills become resident.
        std::vector<Record> head;
        std::vector<std::string_view> contents;  // of the record set being read
        if (!only) out.reserve(size / 32);
        auto records = [&](value list) {
          head.clear();
          return forEachRecord(list, "ZoneInfo", [&](const RecordView& r) {
            if (wanted(r.name, r.type)) head.push_back(r.ToRecord());
          });
        };
        auto rrsets = [&](value list) {
          out.clear();
          return forEachElement(list, "ZoneInfo", "rrsets", "[]ResourceRecordSet", [&](value item) {
            // The set's name, type and TTL may follow its records (they do in the server's order).
            RecordSetView set;
            contents.clear();
            auto s = readRecordSet(item, set, [&](value nested) {
              contents.clear();
              return forEachRecord(nested, "ResourceRecordSet",
                                   [&](const RecordView& r) { contents.push_back(r.content); });
            });
            if (!s || !wanted(set.name, set.type)) return s;
            for (std::string_view content : contents) {
              out.push_back(Record{std::string(set.name), std::string(set.type),
                                   std::string(content), set.ttl, false, false});
            }
            return s;
          });
        };
        ZoneView zone;
        if (auto s = readZone(root, "", "", zone, records, rrsets); !s) return s;
        if (!head.empty()) {
          out.insert(out.begin(), std::make_move_iterator(head.begin()),
                     std::make_move_iterator(head.end()));
        }
        return base::Ok();
      });
}

}  // namespace powerdns
