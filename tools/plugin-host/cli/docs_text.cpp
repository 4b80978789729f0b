/*
 * Holds the hand-written half of the reference pages: for each of six resource types, the prose, a
 * JSON example, the import instructions and one sentence per attribute. ResourceDocNotes hands
 * them out as one list, which WriteDocs walks twice, first to see that every schema type has notes
 * and then to make a page from each entry. Prose goes into the Markdown unescaped, while the
 * example is parsed against the schema and supplies the object that trial plans change. An
 * attribute added to or removed from the schema needs the same step here, or its page fails.
 */
#include "cli/docs_text.h"

namespace plugin_host {
namespace {

// C++ requires the designated initialisers to follow the member order of ResourceNotes.
// Neighbouring literals join with nothing between them, so each piece must end with its own space
// or newline. In the import text, a=2Fb.example.com. is the ID of the zone a/b.example.com., the
// slash being byte 2F, by the rule in the sentence for id. The example leaves out masters and
// catalog, so their trial changes start from null, while dnssec goes from true to false. Where an
// empty string and an absent value differ, as for catalog and soa_edit_api, the sentence has to
// explain both.
const ResourceNotes kZoneNotes = {
    .type = "powerdns_zone",
    .summary =
        "One DNS zone on the PowerDNS server. Its record sets are managed as "
        "`powerdns_record` objects, except the SOA, which the server keeps, and the "
        "NS records at the apex, which are the zone's `nameservers`. Replacing a zone "
        "deletes every record set in it on "
        "the server.",
    .example_name = "example",
    .example = R"({"name": "example.com.", "kind": "Native", "account": "admin",
                         "nameservers": ["ns1.example.com.", "ns2.example.com."],
                         "soa_edit_api": "DEFAULT", "dnssec": true,
                         "nsec3param": "1 0 0 -"})",
    .import_text =
        "The import ID is the zone's ID as the server knows it (see `id`):\n"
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
            {"api_rectify",
             "Whether the server rectifies the zone after every change through the API; "
             "not set, what the server holds (false for a new zone)."},
            {"catalog",
             "The catalog zone this zone is a member of: a zone of kind `Producer` on the "
             "same server, checked at apply. `\"\"` takes the zone out of its catalog; not "
             "set, what the server holds (on a secondary, the consumer sets it)."},
            {"id",
             "The zone's ID on the server: its name, with every character other than "
             "letters, digits, `.` and `-` written as `=XX`."},
            {"kind",
             "`Native`, `Master`, `Slave`, `Producer` or `Consumer` (a catalog zone). The "
             "server stores its own spelling; a "
             "change of letter case alone is no change."},
            {"masters",
             "Only for kinds `Slave` and `Consumer`: the servers the zone is transferred "
             "from, IPv4 or "
             "IPv6 addresses, each with an optional port (1 to 65535): `192.0.2.1:5300`, "
             "`[2001:db8::1]:5300`. Write them as the server keeps them: port 53 left out, "
             "IPv6 compressed in lower case, without brackets when there is no port."},
            {"master_tsig_key_ids",
             "The IDs of the TSIG keys (`powerdns_tsigkey`, as `transfer.`) that may "
             "transfer the zone from this server."},
            {"name", "The zone's name with its final dot, as `example.com.`."},
            {"nameservers",
             "The contents of the NS records at the zone's apex, written when the zone is "
             "created. Give them for every zone with NS records at its apex: without them "
             "the first refresh finds a difference."},
            {"slave_tsig_key_ids",
             "The IDs of the TSIG keys this server signs its requests for the zone's "
             "transfers with (kinds `Slave` and `Consumer`)."},
            {"soa_edit_api",
             "The zone's SOA-EDIT-API setting, as `DEFAULT` or `INCREASE`: how the server "
             "moves the SOA serial at each change made through the API. Not set, a new "
             "zone gets the server's default (`DEFAULT` on PowerDNS 4.7 to 5.1, a serial "
             "that moves), a `Producer` gets `EPOCH` (the server raises a catalog's serial "
             "to the epoch at each member change, and `DEFAULT` starts above it), and the "
             "state takes the server's value; removing it from a "
             "configuration changes nothing. `\"\"` keeps the serial as it is, which "
             "secondaries never see change."},
            {"dnssec",
             "Whether the zone is signed; as the server has it when not set. Turning it on "
             "makes the server add a key of its own (a CSK) unless the zone has keys: "
             "import it as a `powerdns_cryptokey` to manage it. Turning it off deletes "
             "every key of the zone: remove the DS at the parent first."},
            {"nsec3param",
             "NSEC3 for a signed zone, as `1 FLAGS ITERATIONS SALT` (`1 0 0 -` as RFC 9276 "
             "advises: no extra iterations, no salt); `\"\"` for NSEC. Checked at plan: "
             "hash algorithm 1, flags 0 or 1, 0 to 100 iterations, the salt in lower-case "
             "hex of whole bytes."},
            {"nsec3narrow",
             "NSEC3 narrow mode (denials computed when asked, nothing stored); needs "
             "`nsec3param`."},
            {"presigned",
             "Whether the zone holds signatures made elsewhere (its PRESIGNED metadata), as "
             "the secondary of a signed zone does; read from the server."},
        },
};

// The TXT sample passes through two layers of escaping: the C++ literal puts "\"v=spf1 -all\"" on
// the page, which is a JSON string whose value keeps its double quotes, as the server expects. The
// import ID is JSON and full of double quotes, hence the single quotes around it for the shell.
// Its id joins name and type with three colons, and the sentence for id must show the same form.
// In the trial plans ttl goes from 300 to 301, records gains changed.example. as a third element,
// and comment, absent from the example, starts from null.
const ResourceNotes kRecordNotes = {
    .type = "powerdns_record",
    .summary =
        "One whole record set: every record of one owner name and one type in one "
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
            {"comment",
             "The server's comment on the record set (PowerDNS keeps comments per set). "
             "Changed in place: a change of the comment alone writes no records, and a "
             "change of records leaves the comment. Left out of the configuration, the "
             "server's comment is kept and read into the state; `\"\"` removes it. "
             "Several comments on the server read as one text, joined by newlines; a "
             "change writes one."},
            {"disabled_records",
             "Contents of records the server keeps in the set but does not answer with "
             "(disabled), written like `records`. A refresh fills it from the server on "
             "every supported version, so a disabled record that the configuration "
             "leaves out shows in the plan as removed; left out of the configuration and "
             "of the server, it stays unset."},
            {"id", "`NAME:::TYPE`, as `www.example.com.:::A`."},
            {"name",
             "The owner name with its final dot, as `www.example.com.`; a change of letter "
             "case alone is no change."},
            {"records",
             "The content of each record, as the server expects it: TXT in double quotes "
             "(`\"\\\"v=spf1 -all\\\"\"`), MX as `10 mail.example.com.`, SRV as `10 5 5060 "
             "sip.example.com.`. Not empty, unless `disabled_records` holds the set's "
             "records (a "
             "set whose records are all disabled)."},
            {"set_ptr",
             "For A and AAAA records: asks the server to create the matching PTR records "
             "(PowerDNS 4.7 ignores it)."},
            {"ttl", "The TTL of the record set in seconds, a whole number."},
            {"type",
             "The record type: `A`, `AAAA`, `CNAME`, `MX`, `TXT`, `SRV`, `CAA`, ...; a "
             "change of letter case alone is no change."},
            {"zone", "The name of the zone that holds the record set, as its `name`."},
        },
};

// The trial change handles objects only inside a set, so record_set and ignore must be sets in the
// schema for this page to be written. Each gains one object built from nulls: for ignore that is
// name "x" and type "x", and for record_set also a ttl of 1. max_delete_percent goes from null to
// 1, and ignore_dnssec_records from null to true, which differs from the prior null although true
// is also the documented default. The example name matches that of the zone notes without a clash,
// because the type is part of the address.
const ResourceNotes kZoneRecordsNotes = {
    .type = "powerdns_zone_records",
    .summary =
        "Every record set of one zone as one object: a refresh reads the whole zone in "
        "one request, and a set on the server that `record_set` does not declare and no "
        "`ignore` rule covers shows in the plan as removed, and is deleted by the apply. "
        "An apply writes only the sets that change, in one PATCH with the deletions "
        "first (more PATCHes only past the server's request-body limit, each one "
        "transaction), so an A that becomes a CNAME, or a renamed set, changes in one "
        "step. The apex SOA is the server's and always left alone. A plan that would "
        "delete the apex NS set, or more than `max_delete_percent` of the zone's sets, "
        "fails and names them. Creating the object writes the declared sets and deletes "
        "nothing; sets already there show in the next plan. Destroying it deletes the "
        "sets it holds but the apex NS set; the zone stays (a `powerdns_zone`). Do not "
        "manage a set of the zone as a `powerdns_record` too: `plugin-host` refuses a "
        "configuration that does.",
    .example_name = "example",
    .example = R"({"zone": "example.com.",
                         "record_set": [
                           {"name": "example.com.", "type": "NS", "ttl": 3600,
                            "records": ["ns1.example.net.", "ns2.example.net."]},
                           {"name": "www.example.com.", "type": "A", "ttl": 300,
                            "records": ["192.0.2.1"], "comment": "the web front"}],
                         "ignore": [{"name": "_acme-challenge.*", "type": "TXT"}]})",
    .import_text =
        "The import ID is the zone's name; the state then holds every set of the zone "
        "but the SOA (and DNSSEC data, unless `ignore_dnssec_records = false`):\n"
        "\n"
        "    plugin-host import powerdns_zone_records.example example.com.\n"
        "\n"
        "`plugin-host adopt example.com. --whole-zone --config-out example.json` writes "
        "the zone and one such object for its content.\n",
    .attributes =
        {
            {"id", "The zone's name, as `zone`."},
            {"ignore",
             "Record sets left as the server has them: each rule a `name` pattern (`*` "
             "stands for any run of characters, as `_acme-challenge.*`; letter case and "
             "the final dot do not count) and a `type`, either left out for any. A set "
             "that a rule covers may not be declared. Adding a rule shows the sets it "
             "covers leaving `record_set` in the plan; the apply leaves them on the "
             "server."},
            {"ignore_dnssec_records",
             "Whether DNSKEY, CDS, CDNSKEY, RRSIG, NSEC, NSEC3 and NSEC3PARAM sets are "
             "left alone (the default): a presigned zone holds its signer's. The server "
             "lists none for a zone it signs itself (PowerDNS 4.7 and 5.1)."},
            {"max_delete_percent",
             "The largest share of the sets the state holds, in percent (0 to 100), that "
             "one plan may delete; 30 when not set. The apex NS set is never deleted."},
            {"record_set",
             "The zone's record sets, each with `name` (with its final dot), `type`, "
             "`ttl`, `records`, `disabled_records` and `comment`, as a `powerdns_record` "
             "has them; each set once. A set's `comment` left out means none: a comment "
             "made on the server shows in the plan as removed. A change of the comment "
             "alone rewrites no records."},
            {"zone", "The zone's name with its final dot; another zone replaces the object."},
        },
};

// This summary has line breaks of its own, for its numbered steps; the blank lines around each
// list keep Markdown from running it into the paragraph. Bold lead-ins instead of headings leave
// Example, Attributes and Import as the page's sections. The order of the steps and the waits
// between them carry the meaning, so edit them as a whole: a new ZSK is published before it signs,
// and an old key goes last. The example omits bits because an ECDSA key has one size. The trial
// change turns role into "kskx", not "csk", which the text calls no change from "ksk".
const ResourceNotes kCryptokeyNotes = {
    .type = "powerdns_cryptokey",
    .summary =
        "One DNSSEC key of a signed zone (`dnssec = true` on its `powerdns_zone`). Its "
        "private part stays on the server. After every key change the plugin makes the "
        "zone's serial move (PowerDNS before 5.0 leaves it), so secondaries fetch the new "
        "DNSKEY set. The zone's last active, published KSK or CSK is never deactivated or "
        "unpublished (the apply refuses it) nor removed from a zone that stays signed "
        "(`plugin-host plan` refuses it), since validating resolvers would fail the "
        "zone.\n"
        "\n"
        "**Rolling a ZSK (pre-publish)**, each step one apply; `plugin-host plan` names the "
        "step:\n"
        "\n"
        "1. Add the new ZSK with `active = false`: it is published, not signing. Wait for "
        "the DNSKEY TTL, so resolvers hold it.\n"
        "2. Set the new key `active = true` and the old one `active = false`: the new key "
        "signs, the old stays published. Wait for the zone's largest TTL, so every "
        "signature made with the old key has expired from caches.\n"
        "3. Remove the old key.\n"
        "\n"
        "**Rolling a KSK or CSK (double DS)**:\n"
        "\n"
        "1. Add the new key with `active = false, published = false`. The apply gives its "
        "`ds`; add that DS at the parent beside the old one, and wait for the parent's DS "
        "TTL.\n"
        "2. Set the new key `active = true, published = true`: both keys sign the DNSKEY "
        "set. Wait for the DNSKEY TTL.\n"
        "3. Remove the old key, then its DS at the parent.\n"
        "\n"
        "`examples/dnssec-rollover/` walks through both.",
    .example_name = "ksk",
    .example = R"({"zone": "example.com.", "role": "ksk",
                         "algorithm": "ECDSAP256SHA256"})",
    .import_text =
        "The import ID is a JSON object with the zone's name and the key's ID on the "
        "server (as `pdnsutil show-zone` or the API's `cryptokeys` list shows it):\n"
        "\n"
        "    plugin-host import powerdns_cryptokey.ksk "
        "'{\"zone\": \"example.com.\", \"id\": \"1\"}'\n"
        "\n"
        "Without `id`, the zone's only key: this is how the key the server made when "
        "DNSSEC was turned on comes under management "
        "(`'{\"zone\": \"example.com.\"}'`). A key of flags 257 is imported as `ksk` when "
        "the zone has a ZSK, "
        "else as `csk`.\n",
    .attributes =
        {
            {"active", "Whether the key signs; true when not set."},
            {"algorithm",
             "`ECDSAP256SHA256`, `ECDSAP384SHA384`, `ED25519`, `ED448`, `RSASHA256`, "
             "`RSASHA512`, `RSASHA1` or `RSASHA1-NSEC3-SHA1`, spelled so."},
            {"bits",
             "The key size: 1024 to 4096 for the RSA algorithms, where it is required; the "
             "others have one size, which the server fills in."},
            {"cds",
             "The DS the zone publishes as CDS for the key (with the zone's PUBLISH-CDS "
             "metadata); empty without."},
            {"dnskey", "The key's DNSKEY record data: flags, protocol, algorithm, public key."},
            {"ds",
             "The DS record data of the key, one per digest type (SHA-1, SHA-256, "
             "SHA-384): what the parent holds for a KSK or CSK."},
            {"id", "The key's ID on the server, a number."},
            {"published", "Whether the zone publishes the key's DNSKEY; true when not set."},
            {"role",
             "`ksk` (signs the DNSKEY set; its DS goes to the parent), `zsk` (signs the "
             "rest) or `csk` (both). `ksk` and `csk` are the same key to the server (flags "
             "257), so a change between them is no change; `zsk` has flags 256."},
            {"zone", "The name of the zone the key signs, as its `name`."},
        },
};

// The example leaves out key, so the page shows no secret and the trial change of key starts from
// null and sends "x". In the import command the word transfer appears twice with different
// meanings: after powerdns_tsigkey. it is the object's name in the configuration, taken from
// example_name, and alone it is the key's name on the server. The id is the key's name plus a
// final dot, the form that the zone's master_tsig_key_ids and slave_tsig_key_ids take, so the
// wording here and in the zone notes has to agree.
const ResourceNotes kTsigkeyNotes = {
    .type = "powerdns_tsigkey",
    .summary =
        "One TSIG key of the PowerDNS server: the shared secret that signs zone "
        "transfers and NOTIFY between a primary and its secondaries. Zones name it "
        "by its `id` in `master_tsig_key_ids` and `slave_tsig_key_ids`. Give the "
        "same name, algorithm and secret on each server.",
    .example_name = "transfer",
    .example = R"({"name": "transfer", "algorithm": "hmac-sha256"})",
    .import_text =
        "The import ID is the key's name, with or without the final dot:\n"
        "\n"
        "    plugin-host import powerdns_tsigkey.transfer transfer\n",
    .attributes =
        {
            {"algorithm",
             "`hmac-md5`, `hmac-sha1`, `hmac-sha224`, `hmac-sha256`, `hmac-sha384` or "
             "`hmac-sha512`. A change removes the key and makes it again under its name "
             "(the server's own change keeps signing with the old algorithm)."},
            {"id", "The key's name with a final dot, as zones name it: `transfer.`."},
            {"key",
             "The secret in base64. Left out, the server generates one (64 bytes) and the "
             "state keeps it; a change removes the key and makes it again with the new "
             "secret."},
            {"name",
             "The key's name, lower case and without the final dot, as the server keeps "
             "it: `transfer`."},
        },
};

// The import ID is plain text here, not JSON as for record sets: example.com.:::ALSO-NOTIFY is the
// zone with its final dot, three colons and the kind. The sentence for id repeats that form, so
// change both together. The second example value shows why an IPv6 address with a port needs
// brackets, since without them 5300 would read as one more group of the address. The trial plans
// turn kind into "ALSO-NOTIFYx" and add changed.example. as a third value. The sentence for values
// leans on masters in the zone notes for the address syntax.
const ResourceNotes kZoneMetadataNotes = {
    .type = "powerdns_zone_metadata",
    .summary =
        "The values of one metadata kind of one zone, such as `ALSO-NOTIFY` or "
        "`ALLOW-AXFR-FROM`. Applying it replaces every value of the kind; "
        "destroying it removes the kind. Kinds that `powerdns_zone` sets "
        "(`TSIG-ALLOW-AXFR`, `AXFR-MASTER-TSIG`, `API-RECTIFY`, `SOA-EDIT-API`) and "
        "kinds the API does not set are refused at plan, with what to use instead.",
    .example_name = "notify",
    .example = R"({"zone": "example.com.", "kind": "ALSO-NOTIFY",
                         "values": ["192.0.2.53", "[2001:db8::53]:5300"]})",
    .import_text =
        "The import ID is `ZONE:::KIND`:\n"
        "\n"
        "    plugin-host import powerdns_zone_metadata.notify "
        "'example.com.:::ALSO-NOTIFY'\n",
    .attributes =
        {
            {"id", "`ZONE:::KIND`, as `example.com.:::ALSO-NOTIFY`."},
            {"kind",
             "The metadata kind in upper case: `ALSO-NOTIFY`, `ALLOW-AXFR-FROM`, "
             "`AXFR-SOURCE`, `SLAVE-RENOTIFY`, ..., or one of your own beginning with "
             "`X-`."},
            {"values",
             "The kind's values, not empty; their order is not kept. `ALSO-NOTIFY` takes "
             "addresses with an optional port, as `masters` of `powerdns_zone`."},
            {"zone", "The name of the zone, with its final dot."},
        },
};

}  // namespace

// Returns the same list on each call, so the views that WriteDocs keeps of the type names in its
// first pass stay valid through the second. The order of the entries is the order in which pages
// are probed and written, and therefore also the order of the "Wrote" lines. It decides as well
// which pages already exist when a later one fails. A new resource type needs a constant above and
// an entry here; without the entry WriteDocs reports that the type has no notes, even if the
// constant is there.
const std::vector<ResourceNotes>& ResourceDocNotes() {
  // Built on the first call, and C++ makes that initialisation happen once even when threads race
  // for it. The vector holds copies of the six constants, not references to them. Those constants
  // may themselves be filled in at program start, so call this only after main has begun: a call
  // from the initialiser of a global in another source could copy them before they have their
  // contents.
  static const std::vector<ResourceNotes> notes = {kZoneNotes,        kRecordNotes,
                                                   kZoneRecordsNotes, kCryptokeyNotes,
                                                   kTsigkeyNotes,     kZoneMetadataNotes};
  // The reference stays valid until static objects are destroyed at exit, so callers may keep
  // pointers and views into the notes instead of copying the texts.
  return notes;
}

}  // namespace plugin_host
