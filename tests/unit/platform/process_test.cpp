/*
 * Runs real programs such as sh, printf and sleep through runProcess and checks what comes back:
 * the captured output, the exit code or signal, or the error when there is no result. Most tests
 * go through run, which puts a ten second limit on the child, so a stuck one fails the test and
 * does not hold up the suite. The last test needs no child; it checks how a program name is looked
 * up in a colon-separated list of directories.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "unit/platform/temp_dir.hpp"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

Result<ProcessResult> run(std::vector<std::string> argv, RunOptions opts = {}) {
  return runProcess(Context::background().withTimeout(10s), argv, opts);
}

TEST(Process, CapturesOutputAndExitStatus) {
  auto r = run({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->success());

  r = run({"sh", "-c", "echo one; echo two >&2; echo three"}, {.combineOutput = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "one\ntwo\nthree\n");
  EXPECT_EQ(r->err, "");
  EXPECT_TRUE(r->success());

  // $$ is the shell's own PID, so the shell dies by the signal and never reaches an exit code:
  // exitCode becomes -1 and signal holds the number.
  r = run({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, -1);
  EXPECT_EQ(r->signal, SIGTERM);
}

TEST(Process, PassesShellMetacharactersLiterally) {
  TempDir dir;
  const std::string marker = dir / "touched";
  // Had a shell parsed this argument, the `;` or the `$(...)` would have created the marker file.
  // printf must give it back byte for byte.
  const std::string arg = "/dev/ttyUSB0; touch " + marker + " $(touch " + marker + ") `id` *";
  auto r = run({"printf", "%s", arg});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, arg);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, MissingProgramIsReportedDistinctly) {
  auto r = run({"korvane-no-such-tool", "-v"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errNotFoundInPath));
  EXPECT_EQ(r.error().message(),
            "exec: \"korvane-no-such-tool\": executable file not found in $PATH");
}

TEST(Process, ContextEndKillsTheChild) {
  auto r =
      runProcess(Context::background().withTimeout(50ms), std::vector<std::string>{"sleep", "30"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errDeadlineExceeded));
  EXPECT_EQ(r.error().message(), "run sleep: context deadline exceeded");
}

TEST(Process, EndsWithTheChildEvenIfItsOutputStaysOpen) {
  // The background sleep inherits the output pipe and outlives the shell.
  auto r = run({"sh", "-c", "sleep 5 & echo started"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "started\n");
}

TEST(Process, IgnoredChildSignalEndsTheRunInsteadOfHanging) {
  // Inherited from a parent that ignores SIGCHLD: the kernel reaps children itself.
  const auto previous = ::signal(SIGCHLD, SIG_IGN);
  auto r = run({"true"});
  ::signal(SIGCHLD, previous);
  // The old disposition is restored before this ASSERT, since a failed ASSERT leaves the test and
  // later tests would run with SIGCHLD ignored.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "run true: wait: no child processes");
}

TEST(LookPath, SearchesOnlyAbsoluteEntriesForExecutables) {
  TempDir dir;
  const auto tool = dir.write("bin/tool", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  // Written without any execute bit, so looking up "data" fails although the file exists.
  dir.write("bin/data", "not a program");
  const std::string bin = dir / "bin";

  auto p = lookPathIn("tool", "/nonexistent:" + bin);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, tool);
  EXPECT_FALSE(lookPathIn("data", bin));
  EXPECT_EQ(lookPathIn(tool, "").value_or(""), tool);  // a path is taken as it is

  // The same directory named relative to the working directory is skipped.
  const auto relative = std::filesystem::relative(bin).string();
  ASSERT_FALSE(relative.starts_with('/'));
  auto r = lookPathIn("tool", relative);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errNotFoundInPath));

  auto sh = lookPath("sh");
  ASSERT_TRUE(sh) << sh.error().message();
  EXPECT_TRUE(sh->starts_with('/'));
}

}  // namespace
}  // namespace korvane::platform
