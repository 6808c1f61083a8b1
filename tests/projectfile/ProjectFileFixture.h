// A scratch folder, a scripted host and a timeline on it, for the tests of
// the project reader and writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plugin/AVBased.h"
#include "plugin/ErrorCodes.h"
#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"
#include "timeline/SimpleEditTimeLine.h"

namespace projectfiletest {

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/seix-projectfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    testhost::ClearError();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  // Writes `xml` to a file and loads it; answers the error code left.
  int32_t LoadText(const std::string& xml, const std::string& name = "project.seix") {
    WriteBytes(folder_ / name, xml);
    testhost::ClearError();
    EXPECT_TRUE(timeline_.Load(PathOf(name).c_str()));
    return testhost::LastError().code;
  }

  std::filesystem::path folder_;
  testhost::ScriptedHost host_;
  AVBased::CSimpleEditTimeLine timeline_{&host_};
};

}  // namespace projectfiletest
