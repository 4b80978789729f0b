// Conversions between the framework's diagnostics and attribute paths and their vnplugin5
// messages.
//
//   protocol::ToProto(diags, response->mutable_diagnostics());
#pragma once

#include <google/protobuf/repeated_ptr_field.h>

#include "schema/diagnostics.h"
#include "vnplugin5.pb.h"

namespace protocol {

// Replaces `out` with `path`, one step per path step.
void ToProto(const schema::AttributePath& path, vnplugin5::AttributePath* out);
schema::AttributePath FromProto(const vnplugin5::AttributePath& path);

// Replaces `out` with `diag`. A present path is written even when it has no steps (it then
// points at the whole value); an absent one leaves `attribute` unset.
void ToProto(const schema::Diagnostic& diag, vnplugin5::Diagnostic* out);
// Severity WARNING becomes a warning; every other severity an error.
schema::Diagnostic FromProto(const vnplugin5::Diagnostic& diag);

// Appends every diagnostic of `diags` to `out`.
void ToProto(const schema::Diagnostics& diags,
             google::protobuf::RepeatedPtrField<vnplugin5::Diagnostic>* out);
schema::Diagnostics FromProto(
    const google::protobuf::RepeatedPtrField<vnplugin5::Diagnostic>& diags);

}  // namespace protocol
