#include "powerdns/provider.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/transport.h"
#include "powerdns/config.h"
#include "powerdns/resource_powerdns_cryptokey.h"
#include "powerdns/resource_powerdns_record.h"
#include "powerdns/resource_powerdns_zone.h"

namespace powerdns {

namespace {

schema::Attribute Declare(std::string name, schema::ValueType type, bool required,
                          schema::DefaultFunc from_env, std::string description) {
  schema::Attribute attribute;
  attribute.name = std::move(name);
  attribute.type = type;
  attribute.required = required;
  attribute.optional = !required;
  attribute.default_func = std::move(from_env);
  attribute.description = std::move(description);
  return attribute;
}

}  // namespace

schema::Provider Provider() {
  using schema::EnvDefault;
  using schema::Value;
  using schema::ValueType;
  schema::Provider provider;
  schema::Attribute api_key = Declare("api_key", ValueType::kString, true,
                                      EnvDefault("PDNS_API_KEY"), "REST API authentication key");
  api_key.sensitive = true;
  provider.attributes = {
      std::move(api_key),
      Declare("server_url", ValueType::kString, true, EnvDefault("PDNS_SERVER_URL"),
              "Location of PowerDNS server"),
      Declare("insecure_https", ValueType::kBool, false,
              EnvDefault("PDNS_INSECURE_HTTPS", Value::Bool(false)),
              "Disable verification of the PowerDNS server's TLS certificate"),
      Declare("ca_certificate", ValueType::kString, false,
              EnvDefault("PDNS_CACERT", Value::String("")),
              "Content or path of a Root CA to be used to verify PowerDNS's SSL certificate"),
  };
  provider.resources = {
      {"powerdns_cryptokey", ResourcePDNSCryptokey()},
      {"powerdns_record", ResourcePDNSRecord()},
      {"powerdns_zone", ResourcePDNSZone()},
  };
  provider.configure = ProviderConfigure;
  provider.stop = http::CancelTransfersInFlight;
  return provider;
}

base::Result<schema::Meta> ProviderConfigure(schema::ResourceData& data) {
  Config config;
  config.APIKey = data.GetOk("api_key").first.str();
  config.ServerURL = data.GetOk("server_url").first.str();
  config.InsecureHTTPS = data.GetOk("insecure_https").first.boolean();
  config.CACertificate = data.GetOk("ca_certificate").first.str();
  std::vector<std::string> warnings;
  auto client = config.Client(&warnings);
  for (std::string& warning : warnings) data.AddWarning(std::move(warning));
  if (!client) return base::Fail(client.error());
  return schema::Meta::Of(std::shared_ptr<const pdns_api::Client>(std::move(*client)));
}

}  // namespace powerdns
