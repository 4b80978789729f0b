/*
 * Translates attribute paths and diagnostics to and from their protobuf messages. The overloads
 * nest: a list converts each diagnostic through the single form, which in turn converts its path,
 * if it has one. Outgoing text passes through a UTF-8 repair, while incoming text is copied as it
 * arrives.
 */
#include "protocol/convert.h"

#include "base/text.h"

namespace protocol {

void ToProto(const schema::AttributePath& path, vnplugin5::AttributePath* out) {
  out->clear_steps();
  out->mutable_steps()->Reserve(static_cast<int>(path.steps.size()));
  for (const schema::PathStep& step : path.steps) {
    vnplugin5::AttributePath::Step* s = out->add_steps();
    switch (step.kind) {
      // A set element's text comes from the host's value, which may hold any bytes.
      case schema::PathStep::Kind::kAttribute:
        s->set_attribute_name(base::ValidUtf8(step.name));
        break;
      case schema::PathStep::Kind::kElementKeyString:
        // The repaired text can differ from the element's real bytes when those were not valid
        // UTF-8.
        s->set_element_key_string(base::ValidUtf8(step.name));
        break;
      case schema::PathStep::Kind::kElementKeyInt:
        s->set_element_key_int(step.index);
        break;
    }
  }
}

schema::AttributePath FromProto(const vnplugin5::AttributePath& path) {
  schema::AttributePath out;
  out.steps.reserve(path.steps_size());
  for (const vnplugin5::AttributePath::Step& s : path.steps()) {
    switch (s.selector_case()) {
      case vnplugin5::AttributePath::Step::kAttributeName:
        out.steps.push_back({schema::PathStep::Kind::kAttribute, s.attribute_name()});
        break;
      case vnplugin5::AttributePath::Step::kElementKeyString:
        out.steps.push_back({schema::PathStep::Kind::kElementKeyString, s.element_key_string()});
        break;
      case vnplugin5::AttributePath::Step::kElementKeyInt:
        // An index step leaves its name empty; the two string kinds leave the index at its
        // default.
        out.steps.push_back({schema::PathStep::Kind::kElementKeyInt, {}, s.element_key_int()});
        break;
      case vnplugin5::AttributePath::Step::SELECTOR_NOT_SET:
        break;  // a step that selects nothing leads nowhere further
    }
  }
  return out;
}

void ToProto(const schema::Diagnostic& diag, vnplugin5::Diagnostic* out) {
  // Clearing matters for a reused message: an absent path writes nothing below, so an old
  // `attribute` would otherwise remain.
  out->Clear();
  out->set_severity(diag.severity == schema::Diagnostic::Severity::kWarning
                        ? vnplugin5::Diagnostic::WARNING
                        : vnplugin5::Diagnostic::ERROR);
  // The host refuses a message whose strings are not UTF-8.
  out->set_summary(base::ValidUtf8(diag.summary));
  out->set_detail(base::ValidUtf8(diag.detail));
  // Calling mutable_attribute() marks the field as present before any step is written. FromProto
  // tests that presence and not the step count, so a path without steps survives the round trip.
  if (diag.path) ToProto(*diag.path, out->mutable_attribute());
}

schema::Diagnostic FromProto(const vnplugin5::Diagnostic& diag) {
  schema::Diagnostic out;
  out.severity = diag.severity() == vnplugin5::Diagnostic::WARNING
                     ? schema::Diagnostic::Severity::kWarning
                     : schema::Diagnostic::Severity::kError;
  out.summary = diag.summary();
  out.detail = diag.detail();
  if (diag.has_attribute()) out.path = FromProto(diag.attribute());
  return out;
}

void ToProto(const schema::Diagnostics& diags,
             google::protobuf::RepeatedPtrField<vnplugin5::Diagnostic>* out) {
  // Add() appends a fresh message and returns it to be filled, so diagnostics already in `out`
  // stay ahead of these, and the order of `diags` is kept.
  for (const schema::Diagnostic& d : diags) ToProto(d, out->Add());
}

schema::Diagnostics FromProto(
    const google::protobuf::RepeatedPtrField<vnplugin5::Diagnostic>& diags) {
  schema::Diagnostics out;
  out.reserve(diags.size());
  for (const vnplugin5::Diagnostic& d : diags) out.push_back(FromProto(d));
  return out;
}

}  // namespace protocol
