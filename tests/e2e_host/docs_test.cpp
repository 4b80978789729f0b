// The reference pages in docs/resources are what `plugin-host docs` writes from the plugin as
// it is: a change of the schema, of what a change replaces, or of the words beside the
// generator fails here until the pages are written again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_host/host_runner.h"

namespace e2e_host {
namespace {

using ::testing::HasSubstr;

TEST(DocsTest, CommittedPagesMatchTheGeneratedOnes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "e2e-docs-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  // No PowerDNS is needed: the pages come from GetSchema and plans, which need no Configure.
  HostRun run = RunHost({"docs", (dir / "resources").string()}, dir.string(), {});
  ASSERT_EQ(run.status, 0) << run.all();
  const std::filesystem::path committed = std::filesystem::path(PROJECT_SOURCE_DIR) / "docs";
  for (const char* page : {"resources/powerdns_zone.md", "resources/powerdns_record.md"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(ReadText(committed / page), ReadText(dir / page))
        << "docs/" << page << " is stale: run `build/plugin-host docs docs/resources`";
  }
  // Nothing else is generated, so no page can be left uncommitted.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "resources")) {
    EXPECT_TRUE(std::filesystem::exists(committed / "resources" / entry.path().filename()))
        << entry.path().filename() << " is generated but not committed";
  }
  std::filesystem::remove_all(dir);
}

TEST(DocsTest, PagesSayWhatAChangeDoesAsThePluginPlansIt) {
  const std::filesystem::path committed =
      std::filesystem::path(PROJECT_SOURCE_DIR) / "docs" / "resources";
  const std::string zone = ReadText(committed / "powerdns_zone.md");
  EXPECT_THAT(zone, HasSubstr("| `name` | string | required | replaces the object |"));
  EXPECT_THAT(zone, HasSubstr("| `kind` | string | required | is made in place |"));
  EXPECT_THAT(zone,
              HasSubstr("| `nameservers` | set of strings | optional | replaces the object |"));
  EXPECT_THAT(zone, HasSubstr("| `id` | string | computed | set by the plugin |"));
  EXPECT_THAT(zone, HasSubstr("plugin-host import powerdns_zone.example example.com."));
}

}  // namespace
}  // namespace e2e_host
