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
      "flip\n"
      "isready\n"
      "position startpos moves d2d4\n" // Waits for the perft, which the flip did not touch
      "go perft 7\n" // Billions of nodes: only the next line can end it
      "setoption name MultiPV value 3\n" // Ends the perft: no total
      "flip\n"
      "go perft 2\n"
      "position startpos moves e2e4 e7e5\n"
      "ucinewgame\n"
      "setoption name MultiPV value 1\n"
      "go depth 2\n"
      "stop\n"
      "isready\n"
      "quit\n");

  Threads.set(0);

  auto count = [&](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
  auto countPrefix = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
  };
  EXPECT_LE(count("Nodes searched: 197281"), 1);
  EXPECT_LE(count("Nodes searched: 560"), 1); // The mirrored position after 1.d4
  EXPECT_LE(countPrefix("Nodes searched: "), 2);
  EXPECT_EQ(count("readyok"), 2);
  EXPECT_EQ(countPrefix("bestmove "), 1);
  for (const auto& l : lines)
      EXPECT_EQ(l.find("Unknown command"), std::string::npos) << l;
}

// Every command that changes what a search reads stops the running search
// first and waits for its bestmove; "stop" and "quit" are still read while
// a search without an end of its own runs. Under ThreadSanitizer this shows
// the races of options, network and caches changed under a search.
TEST(LoopThreads, CommandsThatChangeWhatASearchReadsStopItFirst) {
  Threads.set(3);

  const std::string commands[] = {
    "setoption name Use NNUE value false",
    "setoption name Use NNUE value true",
    "setoption name EvalFile value missing.nnue",
    "setoption name EvalFile value nn-8a08400ed089.nnue",
    "setoption name Full depth threads value 2",
    "setoption name MultiPV value 2",
    "setoption name Threads value 2",
    "setoption name Hash value 2",
    "eval",
    "ucinewgame",
    "go depth 2",
    "go perft 3",
    "position fen 8/8/8/KPp4r/8/8/8/7k w - c6 0 2",
    "bench 2 1 1 current depth",
  };

  std::string input = "position startpos moves e2e4\n";
  int gos = 0;
  for (const std::string& c : commands)
      for (const char* go : { "go infinite", "go ponder", "go mate 1", "go perft 30" })
      {
          input += std::string(go) + "\n" + c + "\n";
          gos += std::string(go) != "go perft 30";
          gos += c == "go depth 2" || c.rfind("bench", 0) == 0;
      }
  input += "go infinite\nisready\nstop\n";
  ++gos;
  // The options other tests of this program expect
  input += "setoption name MultiPV value 1\nsetoption name Full depth threads value 0\n"
           "setoption name Hash value 16\nsetoption name Use NNUE value false\nquit\n";

  auto lines = run_loop(input);
  Threads.set(0);

  auto countPrefix = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
  };
  EXPECT_EQ(countPrefix("bestmove "), gos);
  EXPECT_EQ(countPrefix("readyok"), 1);
  // Every perft was ended by the next command except the one of depth 3
  EXPECT_LE(countPrefix("Nodes searched: "), 4);
}
