// SPDX-License-Identifier: Apache-2.0
// tarvo-host --engine frame: the same frames through the whole-frame converter give the files
// that the streaming engine writes, on any number of threads, at every rotation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using tool_test::CommandResult;
using tool_test::read_bytes;
using tool_test::run_tool;
using tool_test::TempDir;

// Runs the command as a separate process and compares the files and messages it leaves behind. For
// each rotation the streaming engine writes one reference file, and the whknown-frame engine must
// then reproduce it byte for byte with each thread setting. The second test covers refusals: a
// size that the converter takes unrotated but not at 90 degrees, and an engine name that does not
// exist.
TEST(FrameEngine, WritesTheStreamingEnginesBytes) {
  TempDir dir;
  for (const char* rotation : {"0", "90", "180", "270"}) {
    SCOPED_TRACE(rotation);
    const std::vector<std::string> common = {"--out-size", "300x200", "--out-format", "planar",
                                             "--rotate",   rotation,  "--frames",     "2"};
    std::vector<std::string> stream = common;
    stream.insert(stream.end(), {"--output", dir.file("stream.npy")});
    const CommandResult s = run_tool(stream, dir.path());
    ASSERT_EQ(s.exit_code, 0) << s.err;
    for (const char* threads : {"1", "3", "0"}) {
      std::vector<std::string> frame = common;
      frame.insert(frame.end(),
                   {"--engine", "frame", "--threads", threads, "--output", dir.file("frame.npy")});
      const CommandResult f = run_tool(frame, dir.path());
      ASSERT_EQ(f.exit_code, 0) << f.err;
      // Shows that the converter really ran; if the engine option were ignored, the comparison
      // below would set the streaming engine against itself.
      EXPECT_NE(f.out.find("(converter run)"), std::string::npos) << f.out;
      // Compared as one boolean, so a mismatch does not print both files.
      EXPECT_TRUE(read_bytes(dir.file("frame.npy")) == read_bytes(dir.file("stream.npy")))
          << threads << " threads";
    }
  }
}

TEST(FrameEngine, NamesWhatTheConverterRefuses) {
  TempDir dir;
  // 960x540 from the built-in 1920x1080 frame is reachable at 0 degrees only.
  const CommandResult ok =
      run_tool({"--engine", "frame", "--out-size", "960x540", "--quiet"}, dir.path());
  // This run has to succeed for the next one to mean anything: the two differ only in the
  // rotation.
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  const CommandResult turned = run_tool(
      {"--engine", "frame", "--out-size", "960x540", "--rotate", "90", "--quiet"}, dir.path());
  EXPECT_NE(turned.exit_code, 0);
  EXPECT_NE(turned.err.find("tarvo_converter_run returned status"), std::string::npos)
      << turned.err;
  // The message must name the offending option, not just fail.
  const CommandResult bad = run_tool({"--engine", "lines"}, dir.path());
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("--engine"), std::string::npos) << bad.err;
}

}  // namespace
