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
// The body is parsed once into a simdjson DOM; the readers below walk it into views whose
// strings point into the parser, and only the caller's result is copied out. Every declared
// member is type-checked even where its value is not kept, so a document decodes or fails as a
// whole.

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::string_view kindOf(element v) {
  switch (v.type()) {
    case element_type::OBJECT:
      return "object";
    case element_type::ARRAY:
      return "array";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

// `owner` and `key` name the field ("Record", "ttl"); an empty key means the whole document.
base::Error mismatch(element v, std::string_view owner, std::string_view key,
                     std::string_view want) {
  if (key.empty()) {
    return base::Error::Format("json: cannot unmarshal %s into value of type %s", kindOf(v), want);
  }
  return base::Error::Format("json: cannot unmarshal %s into field %s.%s of type %s", kindOf(v),
                             owner, key, want);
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
  // non-ASCII key may still fold onto one ("K" KELVIN SIGN onto "k").
  const bool ascii = isAscii(key);
  for (size_t i = 0; i < N; ++i) {
    if (ascii ? equalAsciiFold(key, names[i]) : base::EqualFold(key, names[i])) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Calls `field(index, value)` for every member of object `v` that names a field; null is an
// empty object.
template <size_t N, typename F>
base::Status forEachField(element v, std::string_view owner, std::string_view key,
                          std::string_view type, const std::array<std::string_view, N>& names,
                          F&& field) {
  if (v.is_null()) return base::Ok();
  simdjson::dom::object object;
  if (v.get(object) != simdjson::SUCCESS) return base::Fail(mismatch(v, owner, key, type));
  for (auto [k, value] : object) {
    const int i = fieldIndex(k, names);
    if (i < 0) continue;
    if (auto s = field(i, value); !s) return s;
  }
  return base::Ok();
}

// Scalars: null leaves the field as it is.
base::Status readString(element v, std::string_view owner, std::string_view key,
                        std::string_view& out) {
  if (v.is_null()) return base::Ok();
  if (v.get(out) != simdjson::SUCCESS) return base::Fail(mismatch(v, owner, key, "string"));
  return base::Ok();
}

base::Status readString(element v, std::string_view owner, std::string_view key,
                        std::string& out) {
  std::string_view view;
  if (auto s = readString(v, owner, key, view); !s) return s;
  if (!v.is_null()) out = view;
  return base::Ok();
}

base::Status readInt(element v, std::string_view owner, std::string_view key, int64_t& out) {
  if (v.is_null()) return base::Ok();
  // A fraction, an exponent or a value outside int64 parses as double or uint64: refused.
  if (v.type() != element_type::INT64) return base::Fail(mismatch(v, owner, key, "int64"));
  out = v.get_int64().value_unsafe();
  return base::Ok();
}

base::Status readBool(element v, std::string_view owner, std::string_view key, bool& out) {
  if (v.is_null()) return base::Ok();
  if (v.get(out) != simdjson::SUCCESS) return base::Fail(mismatch(v, owner, key, "bool"));
  return base::Ok();
}

// Lists: null empties the field; otherwise the array is kept for the caller to walk.
base::Status readArray(element v, std::string_view owner, std::string_view key,
                       std::string_view type, std::optional<simdjson::dom::array>& out) {
  if (v.is_null()) {
    out.reset();
    return base::Ok();
  }
  simdjson::dom::array array;
  if (v.get(array) != simdjson::SUCCESS) return base::Fail(mismatch(v, owner, key, type));
  out = array;
  return base::Ok();
}

struct RecordView {
  std::string_view name, type, content;
  int64_t ttl = 0;
  bool disabled = false, set_ptr = false;

  Record ToRecord() const {
    return Record{std::string(name), std::string(type), std::string(content), ttl, disabled,
                  set_ptr};
  }
};

constexpr std::array<std::string_view, 6> kRecordFields = {"name", "type",     "content",
                                                           "ttl",  "disabled", "set-ptr"};

base::Status readRecord(element v, std::string_view owner, std::string_view key, RecordView& r) {
  return forEachField(v, owner, key, "Record", kRecordFields, [&](int i, element value) {
    switch (i) {
      case 0:
        return readString(value, "Record", "name", r.name);
      case 1:
        return readString(value, "Record", "type", r.type);
      case 2:
        return readString(value, "Record", "content", r.content);
      case 3:
        return readInt(value, "Record", "ttl", r.ttl);
      case 4:
        return readBool(value, "Record", "disabled", r.disabled);
      default:
        return readBool(value, "Record", "set-ptr", r.set_ptr);
    }
  });
}

// Calls `each(view)` for every element of a list of records.
template <typename F>
base::Status forEachRecord(const std::optional<simdjson::dom::array>& records,
                           std::string_view owner, F&& each) {
  if (!records) return base::Ok();
  for (element item : *records) {
    RecordView r;
    if (auto s = readRecord(item, owner, "records", r); !s) return s;
    each(r);
  }
  return base::Ok();
}

struct RecordSetView {
  std::string_view name, type, change_type;
  int64_t ttl = 0;
  std::optional<simdjson::dom::array> records;
};

constexpr std::array<std::string_view, 5> kRecordSetFields = {"name", "type", "changetype", "ttl",
                                                              "records"};

base::Status readRecordSet(element v, RecordSetView& s) {
  constexpr std::string_view kOwner = "ResourceRecordSet";
  return forEachField(v, "ZoneInfo", "rrsets", kOwner, kRecordSetFields,
                      [&](int i, element value) {
                        switch (i) {
                          case 0:
                            return readString(value, kOwner, "name", s.name);
                          case 1:
                            return readString(value, kOwner, "type", s.type);
                          case 2:
                            return readString(value, kOwner, "changetype", s.change_type);
                          case 3:
                            return readInt(value, kOwner, "ttl", s.ttl);
                          default:
                            return readArray(value, kOwner, "records", "[]Record", s.records);
                        }
                      });
}

// A zone document with its scalar members read and type-checked, its string lists checked,
// and its two record lists left to walk.
struct ZoneView {
  std::string_view id, name, url, kind, account, soa_edit_api;
  bool dnssec = false;
  int64_t serial = 0;
  std::optional<simdjson::dom::array> records, rrsets, nameservers, masters;
};

constexpr std::array<std::string_view, 12> kZoneFields = {
    "id",     "name",    "url",         "kind",    "dnsssec",     "serial",
    "records", "rrsets", "account", "nameservers", "masters", "soa_edit_api"};

base::Status checkStrings(const std::optional<simdjson::dom::array>& array, std::string_view key) {
  if (!array) return base::Ok();
  for (element item : *array) {
    if (!item.is_null() && !item.is_string()) {
      return base::Fail(mismatch(item, "ZoneInfo", key, "string"));
    }
  }
  return base::Ok();
}

base::Status readZone(element v, std::string_view owner, std::string_view key, ZoneView& z) {
  constexpr std::string_view kOwner = "ZoneInfo";
  auto s = forEachField(v, owner, key, kOwner, kZoneFields, [&](int i, element value) {
    switch (i) {
      case 0:
        return readString(value, kOwner, "id", z.id);
      case 1:
        return readString(value, kOwner, "name", z.name);
      case 2:
        return readString(value, kOwner, "url", z.url);
      case 3:
        return readString(value, kOwner, "kind", z.kind);
      case 4:
        return readBool(value, kOwner, "dnsssec", z.dnssec);
      case 5:
        return readInt(value, kOwner, "serial", z.serial);
      case 6:
        return readArray(value, kOwner, "records", "[]Record", z.records);
      case 7:
        return readArray(value, kOwner, "rrsets", "[]ResourceRecordSet", z.rrsets);
      case 8:
        return readString(value, kOwner, "account", z.account);
      case 9:
        return readArray(value, kOwner, "nameservers", "[]string", z.nameservers);
      case 10:
        return readArray(value, kOwner, "masters", "[]string", z.masters);
      default:
        return readString(value, kOwner, "soa_edit_api", z.soa_edit_api);
    }
  });
  if (!s) return s;
  if (auto c = checkStrings(z.nameservers, "nameservers"); !c) return c;
  return checkStrings(z.masters, "masters");
}

base::Result<ZoneInfo> buildZone(element v, std::string_view owner, std::string_view key) {
  ZoneView view;
  if (auto s = readZone(v, owner, key, view); !s) return base::Fail(s.error());
  ZoneInfo z;
  z.ID = view.id;
  z.Name = view.name;
  z.URL = view.url;
  z.Kind = view.kind;
  z.DNSSec = view.dnssec;
  z.Serial = view.serial;
  z.Account = view.account;
  z.SoaEditAPI = view.soa_edit_api;
  if (view.records) z.Records.reserve(view.records->size());
  auto s = forEachRecord(view.records, "ZoneInfo",
                         [&](const RecordView& r) { z.Records.push_back(r.ToRecord()); });
  if (!s) return base::Fail(s.error());
  if (view.rrsets) {
    z.ResourceRecordSets.reserve(view.rrsets->size());
    for (element item : *view.rrsets) {
      RecordSetView sv;
      if (auto st = readRecordSet(item, sv); !st) return base::Fail(st.error());
      ResourceRecordSet& set = z.ResourceRecordSets.emplace_back();
      set.Name = sv.name;
      set.Type = sv.type;
      set.ChangeType = sv.change_type;
      set.TTL = sv.ttl;
      if (sv.records) set.Records.reserve(sv.records->size());
      auto rs = forEachRecord(sv.records, "ResourceRecordSet",
                              [&](const RecordView& r) { set.Records.push_back(r.ToRecord()); });
      if (!rs) return base::Fail(rs.error());
    }
  }
  for (auto [list, field] : {std::pair{&view.nameservers, &z.Nameservers},
                             std::pair{&view.masters, &z.Masters}}) {
    if (!*list) continue;
    field->reserve((*list)->size());
    for (element item : **list) {
      // Checked by readZone: a string, or null for an empty one.
      field->emplace_back(item.is_string() ? item.get_string().value_unsafe() : std::string_view());
    }
  }
  return z;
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

base::Error syntaxError(simdjson::error_code code) {
  return base::Error::Format("json: %s", simdjson::error_message(code));
}

// Parses the first JSON value of `body`; what follows it is ignored. `scratch` holds a repaired
// copy of the body when the text needed one.
base::Result<element> parseFirstValue(simdjson::dom::parser& parser, std::string_view body,
                                      std::string& scratch) {
  // The common case: the body is exactly one valid document.
  auto first = parser.parse(body.data(), body.size(), true);
  if (first.error() == simdjson::SUCCESS) return first.value_unsafe();

  std::string_view text = body;
  if (first.error() == simdjson::UTF8_ERROR || first.error() == simdjson::STRING_ERROR) {
    scratch = replaceInvalidText(body);
    text = scratch;
  }
  text = text.substr(0, firstValueEnd(text));
  auto retry = parser.parse(text.data(), text.size(), true);
  if (retry.error() != simdjson::SUCCESS) return base::Fail(syntaxError(retry.error()));
  return retry.value_unsafe();
}

// Parses `body` and hands its first value to `decode`, while the parser lives.
template <typename F>
auto withDocument(std::string_view body, F&& decode) -> decltype(decode(element())) {
  simdjson::dom::parser parser;
  std::string scratch;
  auto root = parseFirstValue(parser, body, scratch);
  if (!root) return base::Fail(root.error());
  return decode(*root);
}

}  // namespace

base::Result<ZoneInfo> DecodeZoneInfo(std::string_view body) {
  return withDocument(body, [](element root) { return buildZone(root, "", ""); });
}

base::Result<std::vector<ZoneInfo>> DecodeZoneInfoList(std::string_view body) {
  return withDocument(body, [](element root) -> base::Result<std::vector<ZoneInfo>> {
    std::vector<ZoneInfo> zones;
    if (root.is_null()) return zones;
    simdjson::dom::array array;
    if (root.get(array) != simdjson::SUCCESS) return base::Fail(mismatch(root, "", "", "[]ZoneInfo"));
    zones.reserve(array.size());
    for (element item : array) {
      auto zone = buildZone(item, "", "");
      if (!zone) return base::Fail(zone.error());
      zones.push_back(*std::move(zone));
    }
    return zones;
  });
}

base::Result<errorResponse> DecodeErrorResponse(std::string_view body) {
  return withDocument(body, [](element root) -> base::Result<errorResponse> {
    constexpr std::array<std::string_view, 1> kFields = {"error"};
    errorResponse doc;
    auto s = forEachField(root, "", "", "errorResponse", kFields, [&](int, element value) {
      return readString(value, "errorResponse", "error", doc.ErrorMsg);
    });
    if (!s) return base::Fail(s.error());
    return doc;
  });
}

base::Result<serverInfo> DecodeServerInfo(std::string_view body) {
  return withDocument(body, [](element root) -> base::Result<serverInfo> {
    constexpr std::array<std::string_view, 7> kFields = {
        "config_url", "daemon_type", "id", "type", "url", "version", "zones_url"};
    serverInfo doc;
    std::string* fields[] = {&doc.ConfigURL, &doc.DaemonType, &doc.ID,      &doc.Type,
                             &doc.URL,       &doc.Version,    &doc.ZonesURL};
    auto s = forEachField(root, "", "", "serverInfo", kFields, [&](int i, element value) {
      return readString(value, "serverInfo", kFields[i], *fields[i]);
    });
    if (!s) return base::Fail(s.error());
    return doc;
  });
}

base::Result<std::vector<Record>> DecodeZoneRecords(std::string_view body) {
  return withDocument(body, [](element root) -> base::Result<std::vector<Record>> {
    ZoneView zone;
    if (auto s = readZone(root, "", "", zone); !s) return base::Fail(s.error());

    // Sized up front: growing a listing of a large zone would copy it several times over.
    size_t count = zone.records ? zone.records->size() : 0;
    if (zone.rrsets) {
      for (element item : *zone.rrsets) {
        RecordSetView set;
        if (auto s = readRecordSet(item, set); !s) return base::Fail(s.error());
        if (set.records) count += set.records->size();
      }
    }
    std::vector<Record> out;
    out.reserve(count);

    auto s = forEachRecord(zone.records, "ZoneInfo",
                           [&](const RecordView& r) { out.push_back(r.ToRecord()); });
    if (!s) return base::Fail(s.error());
    if (!zone.rrsets) return out;
    for (element item : *zone.rrsets) {
      RecordSetView set;
      (void)readRecordSet(item, set);  // checked while counting
      auto rs = forEachRecord(set.records, "ResourceRecordSet", [&](const RecordView& r) {
        Record& record = out.emplace_back();
        record.Name = set.name;
        record.Type = set.type;
        record.Content = r.content;
        record.TTL = set.ttl;
      });
      if (!rs) return base::Fail(rs.error());
    }
    return out;
  });
}

}  // namespace powerdns
