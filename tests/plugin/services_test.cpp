/*
 * Checks three pieces of a plugin's server side: a table that holds connection details until they
 * are claimed, health answers by name, and the errors for calls that match no method. The table
 * takes the current time as an argument, so the tests step past its five-second limit by adding to
 * a fixed `t0` and never sleep. The other two are pure lookups, compared with expected codes and
 * texts.
 */
#include "plugin/services.h"

#include <gtest/gtest.h>

namespace plugin {
namespace {

using std::chrono::seconds;

ConnInfo Info(uint32_t id, std::string address) {
  ConnInfo info;
  info.set_service_id(id);
  info.set_network("unix");
  info.set_address(std::move(address));
  return info;
}

TEST(BrokerTableTest, ClaimsByServiceIdInFilingOrder) {
  BrokerTable table;
  const auto t0 = BrokerTable::Clock::now();
  table.File(Info(1, "a"), t0);
  table.File(Info(2, "b"), t0);
  table.File(Info(1, "c"), t0);
  EXPECT_EQ(table.size(t0), 3u);

  auto first = table.Claim(1, t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->address(), "a");
  // Entries under one id come out oldest first, and a claim removes what it returns: "a", then
  // "c", then nothing, while "b" under id 2 stays and makes the final size 1.
  auto second = table.Claim(1, t0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->address(), "c");
  EXPECT_FALSE(table.Claim(1, t0));
  EXPECT_FALSE(table.Claim(3, t0));
  EXPECT_EQ(table.size(t0), 1u);
}

TEST(BrokerTableTest, DropsEntriesNotClaimedWithinFiveSeconds) {
  BrokerTable table;
  const auto t0 = BrokerTable::Clock::now();
  table.File(Info(7, "old"), t0);
  table.File(Info(7, "new"), t0 + seconds(3));
  table.File(Info(8, "other"), t0);

  // The limit is exclusive: at 4999 ms the entries filed at `t0` still count, at 5000 ms they are
  // gone. "new", filed at 3 s, is then 2 s old and stays.
  EXPECT_EQ(table.size(t0 + seconds(5) - std::chrono::milliseconds(1)), 3u);
  EXPECT_EQ(table.size(t0 + seconds(5)), 1u);
  EXPECT_FALSE(table.Claim(8, t0 + seconds(5)));
  auto left = table.Claim(7, t0 + seconds(5));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->address(), "new");
  EXPECT_EQ(table.size(t0 + seconds(5)), 0u);
}

TEST(HealthServiceTest, KnownNamesServeOthersAreUnknown) {
  EXPECT_EQ(HealthService::StatusOf(""), HealthCheckResponse::SERVING);
  EXPECT_EQ(HealthService::StatusOf("plugin"), HealthCheckResponse::SERVING);
  // The lookup is case-sensitive.
  EXPECT_EQ(HealthService::StatusOf("Plugin"), HealthCheckResponse::SERVICE_UNKNOWN);
  EXPECT_EQ(HealthService::StatusOf("other"), HealthCheckResponse::SERVICE_UNKNOWN);
}

TEST(UnknownMethodServiceTest, NamesTheServiceOrTheMethod) {
  const UnknownMethodService unknown({"vnplugin5.Provider", "grpc.health.v1.Health"});
  struct Case {
    std::string method;
    std::string message;
  };
  // The split is at the last slash, so "/a/b/c" gives service "a/b". A known service moves the
  // blame to the method, and a name without a slash is quoted whole.
  const Case kCases[] = {
      {"/vnplugin5.Provisioner/GetSchema", "unknown service vnplugin5.Provisioner"},
      {"/vnplugin5.Provider/Nope", "unknown method Nope for service vnplugin5.Provider"},
      {"/grpc.health.v1.Health/List", "unknown method List for service grpc.health.v1.Health"},
      {"/a/b/c", "unknown service a/b"},
      {"nothing", "malformed method name: \"nothing\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    const grpc::Status status = unknown.StatusFor(c.method);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), c.message);
  }
}

}  // namespace
}  // namespace plugin
