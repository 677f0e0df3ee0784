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

  RunResult r = run_engine(
      "setoption name Threads value 4\n"
      "go perft 2\n"
      "isready\n"
      "setoption name Threads value 2\n"
      "setoption name Hash value 2\n"
      "position startpos moves e2e4\n"
      "go perft 1\n"
      "isready\n"
      "setoption name Full depth threads value 1\n"
      "setoption name Clear Hash\n"
      "ucinewgame\n"
      "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10\n"
      "go perft 2\n"
      "quit\n");

  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = split_lines(r.out);
  EXPECT_EQ(count_line(lines, "Nodes searched: 400"), 1u) << r.out;
  EXPECT_EQ(count_line(lines, "Nodes searched: 20"), 1u) << r.out;
  EXPECT_EQ(count_line(lines, "Nodes searched: 2039"), 1u) << r.out;
  EXPECT_EQ(count_line(lines, "a2a3: 20"), 1u) << r.out;
  EXPECT_EQ(count_prefix(lines, "bestmove"), 0u) << r.out;
  EXPECT_EQ(count_line(lines, "readyok"), 2u) << r.out;

  // "Nodes searched" is preceded by an empty line and followed by one
  auto it = std::find(lines.begin(), lines.end(), "Nodes searched: 400");
  ASSERT_NE(it, lines.end());
  ASSERT_TRUE(it != lines.begin() && it + 1 != lines.end());
  EXPECT_EQ(*(it - 1), "");
  EXPECT_EQ(*(it + 1), "");
}

// "quit" waits for the running perft, which still prints its total
TEST(PoolProtocol, QuitDuringPerftWithManyThreads) {

  RunResult r = run_engine("setoption name Threads value 6\ngo perft 4\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_line(split_lines(r.out), "Nodes searched: 197281"), 1u) << r.out;
}

// The allocator under AddressSanitizer reports the impossible size itself
#if !defined(__SANITIZE_ADDRESS__)
TEST(PoolProtocol, HashThatCannotBeAllocatedEndsWithStatusOne) {

  RunResult r = run_engine("setoption name Hash value 33554432\nisready\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to allocate 33554432MB for transposition table.\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("readyok"), std::string::npos);
}
#endif
