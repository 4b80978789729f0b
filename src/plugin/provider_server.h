// The vnplugin5.Provider gRPC service: decodes each host call, applies the framework's rules to
// the provider's declarations and callbacks, and encodes the answer.
//
// Order matters in one place: fractions in attributes declared as whole numbers are refused by
// PrepareProviderConfig and ValidateResourceTypeConfig only once GetSchema has been called, as a
// host of protocol 5 always calls it first; calls before it validate as an older host expects.
#pragma once

#include <grpcpp/impl/service_type.h>

#include <memory>

#include "schema/declarations.h"

namespace plugin {

std::unique_ptr<grpc::Service> NewProviderService(std::shared_ptr<const schema::Provider> provider);

}  // namespace plugin
