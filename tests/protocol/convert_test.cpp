/*
 * Pins how schema paths and diagnostics become the protobuf messages exchanged with the host.
 * ToProto fills a message the caller owns and FromProto reads it back; the diagnostics are also
 * compared with literal wire bytes. The path overload replaces what the message held, while the
 * overload for a list of diagnostics adds to the repeated field, so both kinds of call can build
 * one response.
 */
#include "protocol/convert.h"

#include <gtest/gtest.h>

#include "schema/diagnostics.h"
#include "tests/schema/printers.h"

namespace protocol {
namespace {

using schema::AttributePath;
using schema::Diagnostic;
using schema::Diagnostics;

TEST(ConvertTest, WritesPathStepsAsTheirSelectors) {
  const AttributePath path = AttributePath{}.Attr("records").Key("192.0.2.1").Index(3);
  vnplugin5::AttributePath proto;
  proto.add_steps()->set_attribute_name("stale");  // replaced, not appended to
  ToProto(path, &proto);
  ASSERT_EQ(proto.steps_size(), 3);
  EXPECT_EQ(proto.steps(0).attribute_name(), "records");
  // A string key and an integer index are different members of the selector oneof, so the case is
  // checked along with the value.
  EXPECT_EQ(proto.steps(1).selector_case(), vnplugin5::AttributePath::Step::kElementKeyString);
  EXPECT_EQ(proto.steps(1).element_key_string(), "192.0.2.1");
  EXPECT_EQ(proto.steps(2).selector_case(), vnplugin5::AttributePath::Step::kElementKeyInt);
  EXPECT_EQ(proto.steps(2).element_key_int(), 3);
  EXPECT_EQ(FromProto(proto), path);
}

TEST(ConvertTest, WritesDiagnosticsExactlyOnTheWire) {
  struct Case {
    const char* name;
    Diagnostic diag;
    std::string wire;
  };
  // Each field is tag, length, payload. In the last case 0a 07 and seven letters make a 9-byte
  // step, and 0a 09 before it an 11-byte path, hence 22 0b. "boom" is a literal of its own because
  // its b would be read as part of the hex escape, and the path with no steps passes the length 7
  // because its last byte is zero.
  const Case kCases[] = {
      // severity 1, summary, no detail, no attribute
      {"error", Diagnostic::FromError(base::Error("boom")),
       std::string("\x08\x01\x12\x04"
                   "boom")},
      // severity 2
      {"warning", Diagnostic::Warning("w"), std::string("\x08\x02\x12\x01w")},
      // a path with no steps is still present: it points at the whole value
      {"error at the top", Diagnostic::Error("x", "", AttributePath{}),
       std::string("\x08\x01\x12\x01x\x22\x00", 7)},
      {"error with detail and path",
       Diagnostic::Error("Null value found in list",
                         "Null values are not allowed for this attribute value.",
                         AttributePath{}.Attr("records")),
       std::string("\x08\x01\x12\x18Null value found in list"
                   "\x1a\x35Null values are not allowed for this attribute value."
                   "\x22\x0b\x0a\x09\x0a\x07records")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    vnplugin5::Diagnostic proto;
    ToProto(c.diag, &proto);
    EXPECT_EQ(proto.SerializeAsString(), c.wire);
    const Diagnostic back = FromProto(proto);
    EXPECT_EQ(back.severity, c.diag.severity);
    EXPECT_EQ(back.summary, c.diag.summary);
    EXPECT_EQ(back.detail, c.diag.detail);
    // An absent path and an empty one are different values, so this also fails if reading back
    // confuses the two.
    EXPECT_EQ(back.path, c.diag.path);
  }
}

// The host refuses a message whose strings are not UTF-8: on the wire every byte outside it
// is U+FFFD, whatever the diagnostic's text or path.
TEST(ConvertTest, DiagnosticsOnTheWireAreValidUtf8) {
  // Every stray byte turns into its own three-byte replacement: FF FE gives two, the final C3 and
  // the C0 before x give one each, and the valid pair C3 A9 is kept.
  vnplugin5::Diagnostic proto;
  ToProto(Diagnostic::Error("bad \xFF\xFEreply", "caf\xC3\xA9 \xC3",
                            AttributePath{}.Attr("records").Key("\xC0x")),
          &proto);
  EXPECT_EQ(proto.summary(), "bad \xEF\xBF\xBD\xEF\xBF\xBDreply");
  EXPECT_EQ(proto.detail(), "caf\xC3\xA9 \xEF\xBF\xBD");
  ASSERT_EQ(proto.attribute().steps_size(), 2);
  EXPECT_EQ(proto.attribute().steps(1).element_key_string(), "\xEF\xBF\xBDx");
}

TEST(ConvertTest, AppendsDiagnosticsInOrder) {
  vnplugin5::ApplyResourceChange::Response response;
  ToProto(Diagnostic::Error("first"), response.add_diagnostics());
  const Diagnostics diags = {Diagnostic::Warning("second"), Diagnostic::Error("third")};
  ToProto(diags, response.mutable_diagnostics());
  ASSERT_EQ(response.diagnostics_size(), 3);
  EXPECT_EQ(response.diagnostics(0).summary(), "first");
  EXPECT_EQ(response.diagnostics(1).severity(), vnplugin5::Diagnostic::WARNING);
  EXPECT_EQ(response.diagnostics(2).summary(), "third");
  EXPECT_EQ(FromProto(response.diagnostics()).size(), 3u);
}

}  // namespace
}  // namespace protocol
