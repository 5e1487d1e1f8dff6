// The tool's tests run veltool as a program in a fresh folder of their own. A test that includes
// this defines VELTOOL as the path of the built tool.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/tsl_testutil.h"

namespace vttest {

using tsltest::ReadBytes;
using tsltest::WriteBytes;

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit normally
  bool signalled = false;
  std::string out, err;
};

// `veltool ARGS`, its standard output and error caught in DIR/stdout and DIR/stderr.
inline ToolRun Tool(const std::string& dir, const std::string& args) {
  ToolRun r;
  std::string cmd = std::string(VELTOOL) + " " + args + " >" + dir + "/stdout 2>" + dir + "/stderr";
  int st = std::system(cmd.c_str());
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.signalled = WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) >= 128);
  r.out = ReadBytes(dir + "/stdout");
  r.err = ReadBytes(dir + "/stderr");
  return r;
}

// A refusal: exit 1, nothing on standard output, one line on standard error (naming `names` when
// given).
inline void ExpectRefusal(const ToolRun& r, const std::string& what, const std::string& names = "") {
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_FALSE(r.signalled) << what;
  EXPECT_EQ(r.out, "") << what;
  ASSERT_FALSE(r.err.empty()) << what;
  EXPECT_EQ(r.err.back(), '\n') << what;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
  if (!names.empty()) {
    EXPECT_NE(r.err.find(names), std::string::npos) << what << ": " << r.err;
  }
}

// A test with a fresh folder `dir` under $TMPDIR (else /tmp), named after `name`, removed after
// the test.
class ScratchTest : public ::testing::Test {
 protected:
  explicit ScratchTest(const char* name) : name_(name) {}
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    std::string d = std::string(t != nullptr ? t : "/tmp") + "/" + name_ + "_XXXXXX";
    ASSERT_NE(mkdtemp(d.data()), nullptr) << d;
    dir = d;
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::string dir;

 private:
  const char* name_;
};

}  // namespace vttest
