#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_process.h"

namespace {

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return size_t(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

size_t count_line(const std::vector<std::string>& lines, const std::string& line) {
  return size_t(std::count(lines.begin(), lines.end(), line));
}

} // namespace

// go perft is answered by the main search thread whatever the pool size
TEST(PoolProtocol, PerftThroughResizedPools) {

  EngineProcess e;
  e.send("setoption name Threads value 4");
  std::vector<std::string> lines = e.perft("go perft 2");
  e.send("setoption name Threads value 2");
  e.send("setoption name Hash value 2");
  e.send("position startpos moves e2e4");
  std::vector<std::string> more = e.perft("go perft 1");
  lines.insert(lines.end(), more.begin(), more.end());
  e.send("setoption name Full depth threads value 1");
  e.send("setoption name Clear Hash");
  e.send("ucinewgame");
  e.send("position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  more = e.perft("go perft 2");
  lines.insert(lines.end(), more.begin(), more.end());
  more = e.sync();
  lines.insert(lines.end(), more.begin(), more.end());

  EXPECT_EQ(e.wait_exit(), 0);
  EXPECT_EQ(count_line(lines, "Nodes searched: 400"), 1u);
  EXPECT_EQ(count_line(lines, "Nodes searched: 20"), 1u);
  EXPECT_EQ(count_line(lines, "Nodes searched: 2039"), 1u);
  EXPECT_EQ(count_line(lines, "a2a3: 20"), 1u);
  EXPECT_EQ(count_prefix(lines, "bestmove"), 0u);

  // "Nodes searched" is preceded by an empty line and followed by one
  auto it = std::find(lines.begin(), lines.end(), "Nodes searched: 400");
  ASSERT_NE(it, lines.end());
  ASSERT_TRUE(it != lines.begin() && it + 1 != lines.end());
  EXPECT_EQ(*(it - 1), "");
  EXPECT_EQ(*(it + 1), "");
}

// "quit" ends a running perft at once; its partial count is not printed
TEST(PoolProtocol, QuitDuringPerftWithManyThreads) {

  RunResult r = run_engine("setoption name Threads value 6\ngo perft 9\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_prefix(split_lines(r.out), "Nodes searched: "), 0u) << r.out;
}

// A size the machine cannot give keeps the table in use
TEST(PoolProtocol, HashThatCannotBeAllocatedKeepsTheTable) {

  RunResult r = run_engine("setoption name Hash value 33554432\nisready\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Failed to allocate 33554432MB for transposition table.\n"), std::string::npos) << r.err;
  std::vector<std::string> lines = split_lines(r.out);
  EXPECT_EQ(count_line(lines, "info string Hash stays at 16 MB"), 1u) << r.out;
  EXPECT_EQ(count_line(lines, "readyok"), 1u) << r.out;
}

// The loop's position outlives every pool: after the pool is rebuilt a
// tablebase root is still ranked through a position of the new pool's.
TEST(PoolProtocol, ThreadChangesKeepTheLoopPositionValid) {

  const std::string tables = std::string(TESTDATA_DIR) + "/syzygy";
  for (const char* threads : { "2", "1", "3" })
  {
      EngineProcess e;
      e.send("setoption name SyzygyPath value " + tables);
      e.send("position fen 7K/7p/7k/8/8/8/8/8 b - - 0 1");
      e.send(std::string("setoption name Threads value ") + threads);
      e.send("go depth 1");
      std::vector<std::string> seen;
      const std::string best = e.wait_for("bestmove", &seen).substr(0, 13);
      EXPECT_TRUE(best == "bestmove h6g6" || best == "bestmove h6g5" || best == "bestmove h6h5") << best;
      e.send("setoption name Threads value 1");
      e.send("go depth 2");
      e.wait_for("bestmove");
      EXPECT_EQ(e.wait_exit(), 0) << e.stderr_text();
  }
}
