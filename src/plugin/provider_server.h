// The vnplugin5.Provider gRPC service: decodes each host call, applies the framework's rules to
// the provider's declarations and callbacks, and encodes the answer.
#pragma once

#include <grpcpp/impl/service_type.h>

#include <memory>

#include "schema/declarations.h"

namespace plugin {

std::unique_ptr<grpc::Service> NewProviderService(std::shared_ptr<const schema::Provider> provider);

}  // namespace plugin
