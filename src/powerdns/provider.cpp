/*
 * Builds the provider's declaration and, at configure time, turns the attribute values into an API
 * client. Provider() ties the two together by storing ProviderConfigure as the configure callback.
 * Both use the same typed keys, so an attribute's name and type agree between its declaration and
 * its reading. The outcome of configuring is either the client, wrapped as meta, or the error from
 * building it.
 */
#include "powerdns/provider.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/transport.h"
#include "powerdns/config.h"
#include "powerdns/resource_powerdns_cryptokey.h"
#include "powerdns/resource_powerdns_record.h"
#include "powerdns/resource_powerdns_tsigkey.h"
#include "powerdns/resource_powerdns_zone.h"
#include "powerdns/resource_powerdns_zone_metadata.h"
#include "powerdns/resource_powerdns_zone_records.h"

namespace powerdns {

schema::Provider Provider() {
  using schema::Declare;
  using schema::EnvDefault;
  using schema::Value;
  schema::Provider provider;
  // An attribute added here reaches the client only once ProviderConfigure copies it into the
  // Config as well.
  provider.attributes = {
      Declare(kProviderAPIKey, {.required = true,
                                .sensitive = true,
                                .default_func = EnvDefault("PDNS_API_KEY"),
                                .description = "REST API authentication key"}),
      Declare(kProviderServerURL, {.required = true,
                                   .default_func = EnvDefault("PDNS_SERVER_URL"),
                                   .description = "Location of PowerDNS server"}),
      Declare(kProviderInsecureHTTPS,
              {.default_func = EnvDefault("PDNS_INSECURE_HTTPS", Value::Bool(false)),
               .description = "Disable verification of the PowerDNS server's TLS certificate"}),
      Declare(kProviderCACertificate,
              {.default_func = EnvDefault("PDNS_CACERT", Value::String("")),
               .description = "Content or path of a Root CA to be used to verify PowerDNS's SSL "
                              "certificate"}),
      Declare(kProviderServerID,
              {.default_func = EnvDefault("PDNS_SERVER_ID",
                                          Value::String(std::string(pdns_api::kDefaultServerID))),
               .description = "The server ID in the API's paths (/servers/ID/...)"}),
      Declare(kProviderFlushServers,
              {.description = "API URLs of other servers on this server's database, whose caches "
                              "every change to a zone flushes"}),
      Declare(kProviderFlushAPIKey,
              {.sensitive = true,
               .default_func = EnvDefault("PDNS_FLUSH_API_KEY"),
               .description = "API key of the flush servers; api_key when not set"}),
  };
  provider.resources = {
      {"powerdns_cryptokey", ResourcePDNSCryptokey()},
      {"powerdns_record", ResourcePDNSRecord()},
      {"powerdns_tsigkey", ResourcePDNSTSIGKey()},
      {"powerdns_zone", ResourcePDNSZone()},
      {"powerdns_zone_metadata", ResourcePDNSZoneMetadata()},
      {"powerdns_zone_records", ResourcePDNSZoneRecords()},
  };
  provider.configure = ProviderConfigure;
  // A plain function with no client bound to it, so setting it here doesn't depend on configure
  // having run.
  provider.stop = http::CancelTransfersInFlight;
  return provider;
}

base::Result<schema::Meta> ProviderConfigure(schema::ResourceData& data) {
  // Declared before the other locals, so it is destroyed after them and covers the whole building
  // of the client.
  http::CancelScope scope;  // Stop ends the configure's requests too
  Config config;
  config.APIKey = data.Get(kProviderAPIKey);
  config.ServerURL = data.Get(kProviderServerURL);
  config.InsecureHTTPS = data.Get(kProviderInsecureHTTPS);
  config.CACertificate = data.Get(kProviderCACertificate);
  // An empty ID leaves the ServerID that Config starts with, which a plain assignment would
  // overwrite with the empty string.
  if (std::string id = data.Get(kProviderServerID); !id.empty()) config.ServerID = std::move(id);
  config.FlushServers = data.Get(kProviderFlushServers);
  // Passed on as read, even when empty; api_key is not substituted at this point.
  config.FlushAPIKey = data.Get(kProviderFlushAPIKey);
  std::vector<std::string> warnings;
  auto client = config.Client(&warnings);
  // Comes before the error check so that warnings gathered on the way to a failed client are still
  // reported along with the error.
  for (std::string& warning : warnings) data.AddWarning(std::move(warning));
  if (!client) return base::Fail(client.error());
  // The client moves out of the result into shared ownership, and holders of the meta see it as
  // const.
  return schema::Meta::Of(std::shared_ptr<const pdns_api::Client>(std::move(*client)));
}

}  // namespace powerdns
