// The vnplugin5.Provider gRPC service: decodes each host call, applies the framework's rules to
// the provider's declarations and callbacks, and encodes the answer.
#pragma once

#include <memory>

#include <grpcpp/impl/service_type.h>

#include "schema/declarations.h"

namespace schema {

std::unique_ptr<grpc::Service> NewProviderService(std::shared_ptr<const Provider> provider);

}  // namespace schema
