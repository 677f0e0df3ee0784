/*
 * Runs the engine on scripted input and compares the log file, standard output and standard error
 * with the text expected. Where a log should appear its name is relative, so the engine runs
 * inside a temporary directory and the log is read from there. Each run has ended before its log
 * is read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_process.h"

// Both directions go into the first file named, each line marked with its
// direction; naming a second file changes nothing.
TEST(DebugLog, RecordsTrafficInTheFirstFile) {
  TempDir dir;
  // The irregular spacing in the option name must not matter. This command is missing from the
  // expected log because the file is opened only while it is handled.
  RunResult r = run_engine("setoption name  Debug   Log  File value io.log\n"
                           "isready\n"
                           "setoption name Debug Log File value other.log\n"
                           "isready\n"
                           "quit\n", {}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.path + "/io.log"),
            ">> isready\n"
            "<< readyok\n"
            ">> setoption name Debug Log File value other.log\n"
            ">> isready\n"
            "<< readyok\n"
            ">> quit\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/other.log"));

  // The console still gets everything
  auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1], "readyok");
  EXPECT_EQ(lines[2], "readyok");
}

TEST(DebugLog, MultiLineAnswersAreMarkedLineByLine) {
  TempDir dir;
  RunResult r = run_engine("setoption name Debug Log File value io.log\nuci\nd\n", {}, dir.path);
  EXPECT_EQ(r.status, 0);
  auto log = split_lines(read_file(dir.path + "/io.log"));
  // Two commands, 3 lines ahead of the options, 36 lines at indices 4 to 39, "uciok" and 23 lines
  // for the board: 65 in all.
  ASSERT_GE(log.size(), 2u + 3 + 36 + 1 + 23);
  EXPECT_EQ(log[0], ">> uci");
  EXPECT_EQ(log[1], "<< id name Ostrevan 17");
  EXPECT_EQ(log[3], "<< ");
  EXPECT_EQ(log[4], "<< option name Debug Log File type string default ");
  EXPECT_EQ(log[40], "<< uciok");
  EXPECT_EQ(log[41], ">> d");
  EXPECT_EQ(log[42], "<< ");
  EXPECT_EQ(log[43], "<<  +---+---+---+---+---+---+---+---+");
  for (const auto& l : log)
      EXPECT_TRUE(l.rfind(">> ", 0) == 0 || l.rfind("<< ", 0) == 0) << l;
}

// The failure is reported on both output streams, and the engine goes on answering.
TEST(DebugLog, UnopenableFileLeavesTheLogOff) {
  RunResult r = run_engine("setoption name Debug Log File value /nonexistent/dir/x.log\nisready\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Unable to open debug log file /nonexistent/dir/x.log\n");
  auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1], "info string ERROR: Unable to open debug log file /nonexistent/dir/x.log, the debug log stays off");
  EXPECT_EQ(lines[2], "readyok");
}
