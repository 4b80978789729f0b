#include "schema/provider_server.h"

namespace schema {

// Provisional until the provider service lands: the serving layer registers nothing for null.
std::unique_ptr<grpc::Service> NewProviderService(std::shared_ptr<const Provider>) {
  return nullptr;
}

}  // namespace schema
