// The executable does not link libcurl: curl_on_demand.cpp provides every libcurl function the
// layers call and binds each to the library's entry point of the same name. Where a build links
// libcurl directly (tests, tools, the executable without the static gRPC stack), a call the
// loader lacks would go unnoticed, so the symbols of the built code are compared here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"

namespace {

using Names = std::set<std::string>;

struct NmOutput {
  int status = -1;
  Names curl;  // the names beginning with curl_
};

// The symbols `nm FLAGS FILE` lists, by the last field of each line.
NmOutput Nm(const std::string& flags, const std::string& file) {
  NmOutput result;
  FILE* pipe = popen(("nm " + flags + " '" + file + "'").c_str(), "r");
  if (pipe == nullptr) return result;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string last;
    for (std::string field; fields >> field;) last = field;
    if (last.starts_with("curl_")) result.curl.insert(last);
  }
  result.status = pclose(pipe);
  return result;
}

Names Called() {
  Names called;
  for (const std::string& archive : std::vector<std::string>(absl::StrSplit(LAYER_ARCHIVES, ':'))) {
    SCOPED_TRACE(archive);
    NmOutput nm = Nm("--undefined-only", archive);
    EXPECT_EQ(nm.status, 0);
    called.merge(nm.curl);
  }
  return called;
}

Names Provided() {
  Names provided;
  for (const std::string& object :
       std::vector<std::string>(absl::StrSplit(CURL_ON_DEMAND_OBJECTS, ':'))) {
    SCOPED_TRACE(object);
    NmOutput nm = Nm("--defined-only --extern-only", object);
    EXPECT_EQ(nm.status, 0);
    provided.merge(nm.curl);
  }
  return provided;
}

TEST(CurlOnDemand, ProvidesExactlyWhatTheLayersCall) {
  const Names called = Called();
  ASSERT_TRUE(called.contains("curl_easy_perform")) << "nm listed no libcurl calls";
  EXPECT_EQ(Provided(), called);
}

TEST(CurlOnDemand, EachFunctionCallsTheEntryPointOfItsName) {
  std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/src/http/curl_on_demand.cpp");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  ASSERT_FALSE(source.empty());

  // Bind(lib, "curl_easy_init", curl.easy_init): the library's name, then the member set.
  const std::regex bind(R"re(Bind\(\s*lib,\s*"(\w+)",\s*curl\.(\w+)\))re");
  Names bound;
  for (std::sregex_iterator it(source.begin(), source.end(), bind), end; it != end; ++it) {
    const std::string name = (*it)[1], member = (*it)[2];
    EXPECT_EQ(name, "curl_" + member);
    EXPECT_TRUE(bound.insert(name).second) << name << " is bound twice";
  }
  EXPECT_EQ(bound, Provided());

  // Each definition `... curl_x(...) {` forwards to the member bound to curl_x.
  const std::regex definition(R"re(^[A-Za-z].*\b(curl_\w+)\([^;]*\)\s*\{$)re");
  Names defined;
  std::istringstream lines(source);
  std::string line, name, body;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (name.empty() && std::regex_match(line, m, definition)) {
      name = m[1];
      body.clear();
    } else if (!name.empty() && line == "}") {
      EXPECT_NE(body.find("c." + name.substr(5) + "("), std::string::npos)
          << name << " does not call its own entry point:\n"
          << body;
      defined.insert(name);
      name.clear();
    } else if (!name.empty()) {
      body += line + "\n";
    }
  }
  EXPECT_EQ(defined, bound);
}

}  // namespace
