#include "cli/docs_text.h"

namespace plugin_host {

const std::vector<ResourceNotes>& ResourceDocNotes() {
  static const std::vector<ResourceNotes> notes = {
      {
          .type = "powerdns_zone",
          .summary = "One DNS zone on the PowerDNS server. Its record sets are managed as "
                     "`powerdns_record` objects, except the SOA, which the server keeps, and the "
                     "NS records at the apex, which are the zone's `nameservers`. Replacing a zone "
                     "deletes every record set in it on "
                     "the server.",
          .example_name = "example",
          .example = R"({"name": "example.com.", "kind": "Native", "account": "admin",
                         "nameservers": ["ns1.example.com.", "ns2.example.com."],
                         "soa_edit_api": "DEFAULT"})",
          .import_text = "The import ID is the zone's ID as the server knows it (see `id`):\n"
                         "\n"
                         "    plugin-host import powerdns_zone.example example.com.\n"
                         "    plugin-host import powerdns_zone.odd a=2Fb.example.com.\n"
                         "\n"
                         "To take over a whole zone, record sets included, and get a configuration "
                         "that matches it:\n"
                         "\n"
                         "    plugin-host adopt example.com. --config-out example.json\n",
          .attributes =
              {
                  {"account", "The zone's account, at most 40 bytes; `admin` when not set."},
                  {"id",
                   "The zone's ID on the server: its name, with every character other than "
                   "letters, digits, `.` and `-` written as `=XX`."},
                  {"kind",
                   "`Native`, `Master` or `Slave`. The server stores its own spelling; a "
                   "change of letter case alone is no change."},
                  {"masters",
                   "Only for kind `Slave`: the servers the zone is transferred from, IPv4 "
                   "addresses, each with an optional `:port` (1 to 65535)."},
                  {"name", "The zone's name with its final dot, as `example.com.`."},
                  {"nameservers",
                   "The contents of the NS records at the zone's apex, written when the zone is "
                   "created. Give them for every zone with NS records at its apex: without them "
                   "the first refresh finds a difference."},
                  {"soa_edit_api",
                   "The zone's SOA-EDIT-API setting, as `DEFAULT` or `INCREASE`: how the server "
                   "moves the SOA serial at each change made through the API. Not set, a new "
                   "zone gets the server's default (`DEFAULT` on PowerDNS 4.7 to 5.1, a serial "
                   "that moves) and the state takes the server's value; removing it from a "
                   "configuration changes nothing. `\"\"` keeps the serial as it is, which "
                   "secondaries never see change."},
              },
      },
      {
          .type = "powerdns_record",
          .summary = "One whole record set: every record of one owner name and one type in one "
                     "zone. Applying it writes the whole set (records that were there are "
                     "replaced, not added to); destroying it deletes them all.",
          .example_name = "www",
          .example = R"({"zone": "example.com.", "name": "www.example.com.", "type": "A",
                         "ttl": 300, "records": ["192.0.2.1", "192.0.2.2"]})",
          .import_text =
              "The import ID is a JSON object with the zone's name and the record set's `id`:\n"
              "\n"
              "    plugin-host import powerdns_record.www "
              "'{\"zone\": \"example.com.\", \"id\": \"www.example.com.:::A\"}'\n"
              "\n"
              "With `--print-config` the command prints the configuration of the imported "
              "record set on standard output.\n",
          .attributes =
              {
                  {"id", "`NAME:::TYPE`, as `www.example.com.:::A`."},
                  {"name",
                   "The owner name with its final dot, as `www.example.com.`; a change of letter "
                   "case alone is no change."},
                  {"records",
                   "The content of each record, as the server expects it: TXT in double quotes "
                   "(`\"\\\"v=spf1 -all\\\"\"`), MX as `10 mail.example.com.`, SRV as `10 5 5060 "
                   "sip.example.com.`. Not empty."},
                  {"set_ptr",
                   "For A and AAAA records: asks the server to create the matching PTR records "
                   "(PowerDNS 4.7 ignores it)."},
                  {"ttl", "The TTL of the record set in seconds, a whole number."},
                  {"type",
                   "The record type: `A`, `AAAA`, `CNAME`, `MX`, `TXT`, `SRV`, `CAA`, ...; a "
                   "change of letter case alone is no change."},
                  {"zone", "The name of the zone that holds the record set, as its `name`."},
              },
      },
  };
  return notes;
}

}  // namespace plugin_host
