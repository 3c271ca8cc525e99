// SPDX-License-Identifier: Apache-2.0
// Several contexts at once, each on its own host thread: every stream's reports are counted.
// Run under ThreadSanitizer as well (label threaded); a sanitizer report fails the command.
#include <gtest/gtest.h>

#include "tool_test_support.h"

using namespace tool_test;

TEST(HostStreams, FourStreamsOfFiftyFramesReportEveryFrame) {
  // The built-in 1920x1080 frame, rotated every other frame so that both geometries run.
  TempDir dir;
  const CommandResult r = run_tool(
      {"--streams", "4", "--frames", "50", "--rotate", "0,90", "--output", "o.png", "--json"},
      dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\"buffer\": 200, \"null\": 0, \"other\": 0"), std::string::npos) << r.out;
  const std::string stream = "{\"buffer\": 50, \"null\": 0, \"frames\": 50}";
  EXPECT_NE(r.out.find("\"per_stream\": [" + stream + ", " + stream + ", " + stream + ", " +
                       stream + "]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"streams_agree\": true"), std::string::npos) << r.out;
}
