// The command loop in this process, talking to a pool of search threads: the
// loop keeps changing its own position and options while a search thread
// counts, which is where races between the two would show (under TSan).
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "thread.h"
#include "uci.h"

using namespace Vantrel;

namespace {

std::vector<std::string> run_loop(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::streambuf* savedIn = std::cin.rdbuf(in.rdbuf());
  std::streambuf* savedOut = std::cout.rdbuf(out.rdbuf());

  char name[] = "ostrevan";
  char* argv[] = { name, nullptr };
  UCI::loop(1, argv);
  Threads.main_thread()->wait_until_idle();

  std::cout.rdbuf(savedOut);
  std::cin.rdbuf(savedIn);

  std::vector<std::string> lines;
  std::istringstream ss(out.str());
  for (std::string l; std::getline(ss, l); )
      lines.push_back(l);
  return lines;
}

} // namespace

TEST(LoopThreads, CommandsWhileTheSearchThreadCounts) {
  Threads.set(2);

  auto lines = run_loop(
      "setoption name Use NNUE value false\n"
      "go perft 4\n"
      "d\n"
      "position startpos moves d2d4\n"
      "flip\n"
      "setoption name MultiPV value 3\n"
      "isready\n"
      "stop\n"
      "go perft 2\n"
      "position startpos moves e2e4 e7e5\n"
      "ucinewgame\n"
      // Options are read by a running search, so they change only between
      // searches (ucinewgame waits for the last one)
      "setoption name MultiPV value 1\n"
      "go depth 2\n"
      "stop\n"
      "isready\n"
      "quit\n");

  Threads.set(0);

  auto count = [&](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
  EXPECT_EQ(count("Nodes searched: 197281"), 1);
  EXPECT_EQ(count("Nodes searched: 560"), 1); // The mirrored position after 1.d4
  EXPECT_EQ(count("readyok"), 2);
  for (const auto& l : lines)
      EXPECT_EQ(l.find("Unknown command"), std::string::npos) << l;
}
