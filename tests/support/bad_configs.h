// Configurations the plan-time checks refuse, each with its message, and configurations they
// let through; shared by the unit test of the checks and by the test against the real server,
// which shows that each refused value fails or is stored otherwise there.
//
//   for (const auto& c : support::BadConfigs("example.com.")) ...
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "schema/value.h"

namespace support {

// One configuration and the outcome expected of the checks. The tables below fill it by position,
// and four of the five fields are strings, so swapping two of those in the declaration or in an
// entry still compiles and only shows up as a wrong expectation.
struct ConfigCase {
  // Says in a few words what sets the configuration apart; it is no part of the expected message.
  std::string label;
  // Also chooses the base: BaseConfig compares it with "powerdns_zone" and gives the record base
  // for other text, so a misspelled zone type would quietly start from a record.
  std::string type;                 // powerdns_zone or powerdns_record
  // Holds just what differs from the base. "masters without kind Slave", for instance, sets
  // masters alone, and the "Native" in its message is the kind that the base brings along.
  schema::Value::Attributes given;  // on top of BaseConfig(type, zone)
  // A refused case has to break a single rule. That is why the malformed masters come with kind
  // "Slave": with the Native kind of the base, the rule tying masters to the kind would be broken
  // as well.
  std::string attribute;            // of the one error expected; empty for none
  // The complete text, including the refused value in quotes and, where there is one, the spelling
  // to write instead. Quotes inside a TXT value appear escaped, so the content "a""b" is shown as
  // "\"a\"\"b\"". It is empty for configurations that pass.
  std::string message;
};

// Builds the set value that attributes such as masters, nameservers and records take. It differs
// from schema::Value::Strings, which it calls for the elements and then wraps in a set. The vector
// is taken by value and moved on, so a temporary is not copied again. An empty vector gives an
// empty set and not null, which the case "no records" depends on.
inline schema::Value Strings(std::vector<std::string> texts) {
  return schema::Value::Set(schema::Value::Strings(std::move(texts)));
}

// A configuration every check lets through: zone `zone` (absolute), or www in it with one A record.
inline schema::Value::Attributes BaseConfig(const std::string& type, const std::string& zone) {
  using schema::Value;
  // Name and kind are enough for a zone. A case that needs masters has to replace the kind, as
  // they are refused for Native.
  if (type == "powerdns_zone")
    return {{"name", Value::String(zone)}, {"kind", Value::String("Native")}};
  return {{"zone", Value::String(zone)},
          {"name", Value::String("www." + zone)},
          {"type", Value::String("A")},
          {"ttl", Value::Int(300)},
          {"records", Strings({"192.0.2.1"})}};
}

// Refused configurations in and around `zone`, which ends with a dot.
inline std::vector<ConfigCase> BadConfigs(const std::string& zone) {
  using schema::Value;
  // Drops the last character without looking at it: "example.com." becomes "example.com", but a
  // zone passed without its dot would lose a letter and spoil the expected messages. Names built
  // on z lack the dot, and the same names built on zone are the spelling the messages recommend.
  const std::string z = zone.substr(0, zone.size() - 1);  // without the final dot
  // Needs a zone with at least one letter, since otherwise the copy equals the zone and nothing is
  // left to refuse. The zone itself must be in lower case, because the message offers it as the
  // right spelling.
  std::string upper = zone;
  // toupper is defined for EOF and the values of unsigned char only, and a plain char may be
  // negative, hence the inner cast. It returns an int, so the outer cast brings it back to char.
  // Dots and digits stay as they are.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto s = [](std::string text) { return Value::String(std::move(text)); };
  auto rr = [&](std::string type, std::string content) -> Value::Attributes {
    // The type is passed on as written. The "mx" case relies on this: its message still says MX,
    // and its content "10  mail." is to be written with one space instead of two.
    return {{"type", s(std::move(type))}, {"records", Strings({std::move(content)})}};
  };
  // The common ending of the messages for a master that is no address and for one with port 0,
  // IPv4 or IPv6. It is a std::string so that a literal can be joined to it with +, and it must
  // match the wording of the check exactly.
  const std::string kMasterExample =
      "as \"192.0.2.1\", \"192.0.2.1:5300\", \"2001:db8::1\" or \"[2001:db8::1]:5300\"";
  return {
      // Zones.
      {"zone name without final dot",
       "powerdns_zone",
       {{"name", s(z)}},
       "name",
       absl::StrFormat(
           "zone name \"%s\" lacks the final dot, which PowerDNS requires; write \"%s\"", z, zone)},
      {"zone name with an empty label",
       "powerdns_zone",
       {{"name", s("a.." + zone)}},
       "name",
       absl::StrFormat(
           "zone name \"a..%s\" has an empty label, which PowerDNS refuses; write \"a.%s\"", zone,
           zone)},
      {"zone name in upper case",
       "powerdns_zone",
       {{"name", s(upper)}},
       "name",
       absl::StrFormat(
           "zone name \"%s\" is stored by PowerDNS in lower case, so every plan would replace the "
           "zone; write \"%s\"",
           upper, zone)},
      {"unknown kind",
       "powerdns_zone",
       {{"kind", s("bogus")}},
       "kind",
       "kind \"bogus\" is no zone kind of PowerDNS, which would make the zone Native; write one of "
       "Native, "
       "Master, Slave, Producer, Consumer"},
      {"empty kind",
       "powerdns_zone",
       {{"kind", s("")}},
       "kind",
       "kind \"\" is no zone kind of PowerDNS, which would make the zone Native; write one of "
       "Native, Master, "
       "Slave, Producer, Consumer"},
      {"kind alias Primary",
       "powerdns_zone",
       {{"kind", s("Primary")}},
       "kind",
       "kind \"Primary\" is stored by PowerDNS as \"Master\", so every plan would show a change; "
       "write "
       "\"Master\""},
      {"kind alias secondary",
       "powerdns_zone",
       {{"kind", s("secondary")}},
       "kind",
       "kind \"secondary\" is stored by PowerDNS as \"Slave\", so every plan would show a change; "
       "write "
       "\"Slave\""},
      {"master with leading zeros",
       "powerdns_zone",
       {{"kind", s("Slave")}, {"masters", Strings({"010.000.000.001:5300"})}},
       "masters",
       "master \"010.000.000.001:5300\" has leading zeros, which PowerDNS reads as octal; write "
       "\"10.0.0.1:5300\""},
      {"master that is no address",
       "powerdns_zone",
       {{"kind", s("Slave")}, {"masters", Strings({"abc:53"})}},
       "masters",
       "master \"abc:53\" is no IP address; write one with an optional port, " + kMasterExample},
      {"master with port 0",
       "powerdns_zone",
       {{"kind", s("Slave")}, {"masters", Strings({"192.0.2.1:0"})}},
       "masters",
       "master \"192.0.2.1:0\" has no port from 1 to 65535; write one, " + kMasterExample},
      {"master with the default port",
       "powerdns_zone",
       {{"kind", s("Slave")}, {"masters", Strings({"192.0.2.1:53"})}},
       "masters",
       "master \"192.0.2.1:53\" names the default port 53, which PowerDNS drops, so every plan "
       "would replace the zone; write \"192.0.2.1\""},
      {"IPv6 master in brackets without port",
       "powerdns_zone",
       {{"kind", s("Slave")}, {"masters", Strings({"[2001:db8::1]"})}},
       "masters",
       "master \"[2001:db8::1]\" is stored by PowerDNS as \"2001:db8::1\", so every plan would "
       "replace the zone; write \"2001:db8::1\""},
      {"IPv6 master not compressed",
       "powerdns_zone",
       {{"kind", s("Slave")}, {"masters", Strings({"[2001:DB8:0:0::0001]:5300"})}},
       "masters",
       "master \"[2001:DB8:0:0::0001]:5300\" is stored by PowerDNS as \"[2001:db8::1]:5300\", so "
       "every plan would replace the zone; write \"[2001:db8::1]:5300\""},
      {"IPv6 master with port 0",
       "powerdns_zone",
       {{"kind", s("Slave")}, {"masters", Strings({"[2001:db8::1]:0"})}},
       "masters",
       "master \"[2001:db8::1]:0\" has no port from 1 to 65535; write one, " + kMasterExample},
      {"masters without kind Slave",
       "powerdns_zone",
       {{"masters", Strings({"192.0.2.1"})}},
       "masters",
       "masters are only for kinds \"Slave\" and \"Consumer\", not \"Native\"; remove masters, "
       "or write kind \"Slave\""},
      {"catalog without final dot",
       "powerdns_zone",
       {{"catalog", s("catalog.example")}},
       "catalog",
       "catalog \"catalog.example\" lacks the final dot, which PowerDNS requires; write "
       "\"catalog.example.\""},
      {"catalog not in lower case",
       "powerdns_zone",
       {{"catalog", s("Catalog.Example.")}},
       "catalog",
       "catalog \"Catalog.Example.\" is stored by PowerDNS in lower case, so every plan would "
       "show a change; write \"catalog.example.\""},
      {"zone its own catalog",
       "powerdns_zone",
       {{"catalog", s(zone)}},
       "catalog",
       "a zone is no member of itself; write the name of a zone of kind Producer"},
      {"TSIG key ID without final dot",
       "powerdns_zone",
       {{"master_tsig_key_ids", Strings({"transfer"})}},
       "master_tsig_key_ids",
       "TSIG key ID \"transfer\" is stored by PowerDNS as \"transfer.\", so every plan would show "
       "a change; write \"transfer.\" (the key's id)"},
      {"name server without final dot",
       "powerdns_zone",
       {{"nameservers", Strings({"ns1." + z})}},
       "nameservers",
       absl::StrFormat(
           "name server \"ns1.%s\" lacks the final dot, which PowerDNS requires; write \"ns1.%s\"",
           z, zone)},

      // Record sets.
      {"name without final dot",
       "powerdns_record",
       {{"name", s("www." + z)}},
       "name",
       absl::StrFormat(
           "name \"www.%s\" lacks the final dot, which PowerDNS requires; write \"www.%s\"", z,
           zone)},
      {"name relative to the zone",
       "powerdns_record",
       {{"name", s("www")}},
       "name",
       absl::StrFormat(
           "name \"www\" lacks the final dot, which PowerDNS requires; write \"www.%s\"", zone)},
      {"name outside the zone",
       "powerdns_record",
       {{"name", s("www.other.test.")}},
       "name",
       absl::StrFormat("name \"www.other.test.\" is outside the zone \"%s\", which PowerDNS "
                       "refuses; write a name "
                       "that ends in \".%s\", or the zone's name itself",
                       zone, zone)},
      {"negative ttl",
       "powerdns_record",
       {{"ttl", Value::Int(-5)}},
       "ttl",
       "ttl -5 is outside 0 to 2147483647, which PowerDNS would store otherwise; write a TTL in "
       "that range"},
      {"ttl beyond 31 bits",
       "powerdns_record",
       {{"ttl", Value::Int(3000000000)}},
       "ttl",
       "ttl 3000000000 is outside 0 to 2147483647, which PowerDNS would store otherwise; write a "
       "TTL in that "
       "range"},
      {"A that is no address", "powerdns_record", rr("A", "300.1.1.1"), "records",
       "A content \"300.1.1.1\" is no IPv4 address; write four numbers from 0 to 255 joined by "
       "dots, as "
       "\"192.0.2.1\""},
      {"A with leading zeros", "powerdns_record", rr("A", "010.0.0.1"), "records",
       "A content \"010.0.0.1\" is not written as PowerDNS expects; write \"10.0.0.1\""},
      {"AAAA holding an IPv4 address", "powerdns_record", rr("AAAA", "192.0.2.1"), "records",
       "AAAA content \"192.0.2.1\" is no IPv6 address; write one such as \"2001:db8::1\""},
      {"AAAA with a dotted tail", "powerdns_record", rr("AAAA", "::ffff:192.0.2.1"), "records",
       "AAAA content \"::ffff:192.0.2.1\" is not written as PowerDNS expects; write "
       "\"::ffff:c000:201\""},
      {"TXT without quotes", "powerdns_record", rr("TXT", "hello world"), "records",
       R"(TXT content "hello world" is not in double quotes as PowerDNS expects; write "\"hello world\"")"},
      {"TXT strings not one space apart", "powerdns_record", rr("TXT", R"("a""b")"), "records",
       R"(TXT content "\"a\"\"b\"" is not in double quotes as PowerDNS expects; write "\"a\" \"b\"")"},
      {"TXT with an open quote", "powerdns_record", rr("TXT", R"("abc)"), "records",
       R"(TXT content "\"abc" leaves a double quote open; write each string in double quotes, one space apart, )"
       R"(with \" for a quote inside, as "\"v=spf1 -all\"")"},
      {"SPF without quotes", "powerdns_record", rr("SPF", "v=spf1 -all"), "records",
       R"(SPF content "v=spf1 -all" is not in double quotes as PowerDNS expects; write "\"v=spf1 -all\"")"},
      {"CNAME target without final dot", "powerdns_record", rr("CNAME", "host." + z), "records",
       absl::StrFormat(
           "CNAME content \"host.%s\" is not written as PowerDNS expects; write \"host.%s\"", z,
           zone)},
      {"MX target without final dot", "powerdns_record", rr("MX", "10 mail." + z), "records",
       absl::StrFormat(
           "MX content \"10 mail.%s\" is not written as PowerDNS expects; write \"10 mail.%s\"", z,
           zone)},
      {"MX type in lower case, target without final dot", "powerdns_record",
       rr("mx", "10  mail." + z), "records",
       absl::StrFormat(
           "MX content \"10  mail.%s\" is not written as PowerDNS expects; write \"10 mail.%s\"", z,
           zone)},
      {"MX without preference", "powerdns_record", rr("MX", "mail." + zone), "records",
       absl::StrFormat("MX content \"mail.%s\" is not in the form PowerDNS expects; write a "
                       "preference from 0 to "
                       "65535, one space and an absolute name, as \"10 mail.example.com.\"",
                       zone)},
      {"NS target without final dot",
       "powerdns_record",
       {{"name", s("sub." + zone)}, {"type", s("NS")}, {"records", Strings({"ns1." + z})}},
       "records",
       absl::StrFormat("NS content \"ns1.%s\" is not written as PowerDNS expects; write \"ns1.%s\"",
                       z, zone)},
      {"PTR target without final dot", "powerdns_record", rr("PTR", "host." + z), "records",
       absl::StrFormat(
           "PTR content \"host.%s\" is not written as PowerDNS expects; write \"host.%s\"", z,
           zone)},
      {"SRV target without final dot",
       "powerdns_record",
       {{"name", s("_sip._tcp." + zone)},
        {"type", s("SRV")},
        {"records", Strings({"0 5 5060 sip." + z})}},
       "records",
       absl::StrFormat(
           "SRV content \"0 5 5060 sip.%s\" is not written as PowerDNS expects; write \"0 5 5060 "
           "sip.%s\"",
           z, zone)},
      {"SRV port beyond 16 bits",
       "powerdns_record",
       {{"name", s("_sip._tcp." + zone)},
        {"type", s("SRV")},
        {"records", Strings({"0 5 70000 sip." + zone})}},
       "records",
       absl::StrFormat(
           "SRV content \"0 5 70000 sip.%s\" is not in the form PowerDNS expects; write priority, "
           "weight and port (0 to 65535 each) and an absolute target, one space apart, as \"0 5 "
           "5060 "
           "sip.example.com.\"",
           zone)},
      {"no records",
       "powerdns_record",
       {{"records", Strings({})}},
       "records",
       "records is empty, which leaves no record set to write (the apply would fail); write at "
       "least one content, or the contents the server is to keep disabled in disabled_records, "
       "or remove the object to delete the set"},
      {"disabled A that is no address",
       "powerdns_record",
       {{"disabled_records", Strings({"300.1.1.1"})}},
       "disabled_records",
       "A content \"300.1.1.1\" is no IPv4 address; write four numbers from 0 to 255 joined by "
       "dots, as \"192.0.2.1\""},
  };
}

// Configurations every check lets through, spelled as PowerDNS keeps them.
inline std::vector<ConfigCase> GoodConfigs(const std::string& zone) {
  using schema::Value;
  // Shortens the entries below; the text is taken by value and moved into the new value.
  auto s = [](std::string text) { return Value::String(std::move(text)); };
  // Unlike the helper of the same name in BadConfigs, this one takes the name too, and a list of
  // contents, as the accepted sets sit at different names and may hold several records.
  auto rr = [&](std::string name, std::string type,
                std::vector<std::string> contents) -> Value::Attributes {
    // zone and ttl are left to the base, so the name passed in must be absolute and lie in that
    // zone. Passing the zone itself places the set at its apex.
    return {{"name", s(std::move(name))},
            {"type", s(std::move(type))},
            {"records", Strings(std::move(contents))}};
  };
  // These entries mark the near side of the rules. Kinds match in whatever case, as "MASTER" and
  // "consumer" show, while the alias "Primary" is refused. A ttl may be 0 or 2147483647, the
  // largest 31-bit number. An empty records passes once disabled_records holds a content. A lone
  // dot is an absolute name, so the MX "0 ." and the SRV "0 0 0 ." are complete. TXT allows
  // several quoted strings one space apart, an escaped quote and an empty string. Name servers may
  // lie outside the zone. Attribute and message stay empty, as no error is expected.
  return {
      {"records disabled beside enabled ones",
       "powerdns_record",
       {{"disabled_records", Strings({"192.0.2.9"})}},
       "",
       ""},
      {"every record disabled",
       "powerdns_record",
       {{"records", Strings({})}, {"disabled_records", Strings({"192.0.2.8", "192.0.2.9"})}},
       "",
       ""},
      {"Native zone with name servers",
       "powerdns_zone",
       {{"nameservers", Strings({"ns1." + zone, "ns2.example.net."})}},
       "",
       ""},
      {"Master in upper case", "powerdns_zone", {{"kind", s("MASTER")}}, "", ""},
      {"Producer", "powerdns_zone", {{"kind", s("Producer")}}, "", ""},
      {"consumer", "powerdns_zone", {{"kind", s("consumer")}}, "", ""},
      {"slave with masters",
       "powerdns_zone",
       {{"kind", s("slave")}, {"masters", Strings({"192.0.2.1:5300", "192.0.2.2"})}},
       "",
       ""},
      {"Slave with IPv6 masters",
       "powerdns_zone",
       {{"kind", s("Slave")}, {"masters", Strings({"2001:db8::1", "[2001:db8::2]:5300"})}},
       "",
       ""},
      {"apex", "powerdns_record", rr(zone, "A", {"192.0.2.1", "192.0.2.2"}), "", ""},
      {"wildcard", "powerdns_record", rr("*." + zone, "A", {"0.0.0.0"}), "", ""},
      {"ttl 0", "powerdns_record", {{"name", s("t0." + zone)}, {"ttl", Value::Int(0)}}, "", ""},
      {"ttl 2147483647",
       "powerdns_record",
       {{"name", s("tmax." + zone)}, {"ttl", Value::Int(2147483647)}},
       "",
       ""},
      {"AAAA", "powerdns_record", rr("v6." + zone, "AAAA", {"2001:db8::1", "::1"}), "", ""},
      {"TXT strings", "powerdns_record",
       rr("txt." + zone, "TXT", {R"("a" "b")", R"("say \"hi\"")", R"("")"}), "", ""},
      {"null MX", "powerdns_record", rr(zone, "MX", {"0 ."}), "", ""},
      {"MX", "powerdns_record", rr("m." + zone, "MX", {"10 mail." + zone, "20 mail.example.net."}),
       "", ""},
      {"SRV", "powerdns_record",
       rr("_sip._tcp." + zone, "SRV", {"0 5 5060 sip." + zone, "0 0 0 ."}), "", ""},
      {"CNAME", "powerdns_record", rr("alias." + zone, "CNAME", {"www." + zone}), "", ""},
      {"delegation", "powerdns_record", rr("sub." + zone, "NS", {"ns1.example.net."}), "", ""},
  };
}

}  // namespace support
