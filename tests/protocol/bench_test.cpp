#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine_process.h"

namespace {

std::vector<std::string> progress_lines(const std::string& err) {
  std::vector<std::string> out;
  for (const auto& l : split_lines(err))
      if (l.rfind("Position: ", 0) == 0)
          out.push_back(l);
  return out;
}

std::string temp_file(const std::string& content) {
  char name[] = "/tmp/ostrevan_bench_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
  return name;
}

} // namespace

TEST(Bench, DefaultListRunsAllPositionsAndLeavesTheStateAsTyped) {
  // A shallow depth keeps this quick; the list and its option lines are the defaults
  EngineProcess e;
  e.send("bench 16 1 2 default depth classical");
  e.send("setoption name Hash value 16"); // queued behind the bench
  auto lines = e.sync();
  e.send("d");
  std::vector<std::string> seen;
  e.wait_for("Checkers:", &seen);
  e.send("quit");
  ASSERT_EQ(e.wait_exit(), 0);

  auto prog = progress_lines(e.stderr_text());
  ASSERT_EQ(prog.size(), 47u);
  EXPECT_EQ(prog.front().rfind("Position: 1/47 (rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1)", 0), 0u);
  EXPECT_EQ(prog.back().rfind("Position: 47/47 (", 0), 0u);

  // 47 searches, each answered by one bestmove
  int bestmoves = 0;
  for (const auto& l : lines)
      bestmoves += l.rfind("bestmove ", 0) == 0;
  EXPECT_EQ(bestmoves, 47);

  const std::string& err = e.stderr_text();
  EXPECT_NE(err.find("\n===========================\nTotal time (ms) : "), std::string::npos);
  size_t at = err.find("\nNodes searched  : ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stoull(err.substr(at + 19)), 0u);
  EXPECT_NE(err.find("\nNodes/second    : ", at), std::string::npos);

  // The current position is the last one searched, in standard notation again
  bool found = false;
  for (const auto& l : seen)
      if (l.rfind("Fen: ", 0) == 0)
      {
          found = true;
          EXPECT_EQ(l.find("KQkq"), std::string::npos) << l;
      }
  EXPECT_TRUE(found);
}

// The default list alternates classical and network positions and ends with
// the network switched on; its node count is the build's signature, the same
// on every run.
TEST(Bench, DefaultMixedListIsReproducibleAndEndsWithTheNetworkOn) {
  TempDir dir;
  const std::string net = dir.path + "/seed1.nnue";
  ASSERT_TRUE(generate_network(net, 1));

  auto run = [&] {
      RunResult r = run_engine("setoption name EvalFile value " + net + "\nbench 16 1 4\n"
                               "position startpos\neval\nquit\n");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(progress_lines(r.err).size(), 47u);
      EXPECT_NE(r.out.find("NNUE evaluation"), std::string::npos);
      size_t at = r.err.find("\nNodes searched  : ");
      return at == std::string::npos ? 0ull : std::stoull(r.err.substr(at + 19));
  };
  uint64_t first = run();
  EXPECT_GT(first, 0u);
  EXPECT_EQ(run(), first);
}

TEST(Bench, CurrentPositionEvalPrintsOneTrace) {
  RunResult r = run_engine("position startpos moves e2e4\nsetoption name Use NNUE value false\n"
                           "bench 16 1 1 current eval\nquit\n");
  EXPECT_EQ(r.status, 0);
  auto prog = progress_lines(r.err);
  ASSERT_EQ(prog.size(), 1u);
  EXPECT_EQ(prog[0], "Position: 1/1 (rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1)");
  EXPECT_NE(r.out.find("Classical evaluation"), std::string::npos);
}

TEST(Bench, PositionFilePassesSetoptionLinesThrough) {
  std::string file = temp_file(
      "setoption name MultiPV value 2\n"
      "\n"
      "8/8/8/8/8/6k1/6p1/6K1 w - -\n"
      "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\n");
  RunResult r = run_engine("bench 16 1 1 " + file + " depth classical\n"
                           "setoption name MultiPV value 1\nquit\n");
  std::remove(file.c_str());
  EXPECT_EQ(r.status, 0);
  auto prog = progress_lines(r.err);
  ASSERT_EQ(prog.size(), 2u);
  EXPECT_EQ(prog[0], "Position: 1/2 (8/8/8/8/8/6k1/6p1/6K1 w - - 0 1)");
  // MultiPV 2 was in force for the searches: two lines of depth 1
  EXPECT_NE(r.out.find(" multipv 2 "), std::string::npos);
}

// Typed in the loop, a position file that cannot be read is answered with
// one line and the loop goes on; as the program's arguments it fails.
TEST(Bench, UnreadablePositionFile) {
  RunResult r = run_engine("bench 16 1 1 /nonexistent/positions.epd\nisready\ngo depth 1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("info string ERROR: Unable to open file /nonexistent/positions.epd\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("readyok"), std::string::npos);
  EXPECT_NE(r.out.find("bestmove "), std::string::npos);
  EXPECT_EQ(r.err.find("Position: "), std::string::npos);

  r = run_engine("", {"bench", "16", "1", "1", "/nonexistent/positions.epd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to open file /nonexistent/positions.epd"), std::string::npos);
}

TEST(Bench, ArgumentsRunOnceAndExit) {
  RunResult r = run_engine("", {"bench", "16", "1", "1", "current", "depth", "classical"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(progress_lines(r.err).size(), 1u);
  EXPECT_NE(r.out.find("bestmove "), std::string::npos);
}
