// The Monte-Carlo modes as a GUI sees them: which threads take part, the
// descent limit of "go depth", forced mates and simple tactics with two and
// four threads, roots with more moves than a node keeps, and searches ended
// by "stop" and "quit".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The value following `key` in an info line ("" if absent)
std::string field(const std::string& line, const std::string& key) {
  std::istringstream is(line);
  for (std::string tok; is >> tok; )
      if (tok == key && is >> tok)
          return tok;
  return "";
}

std::string first_pv_move(const std::string& line) {
  return field(line, "pv");
}

struct Engine {
  EngineProcess e;

  explicit Engine(const std::string& mode, int threads) {
    e.send("setoption name Use NNUE value false");
    e.send("setoption name Threads value " + std::to_string(threads));
    e.send("setoption name MCTS value " + mode);
    e.sync();
  }

  // Every line up to the bestmove line, which is checked to be the only one
  // this search prints
  std::vector<std::string> finish(std::vector<std::string> seen = {}) {
    e.wait_for("bestmove", &seen);
    for (const std::string& l : e.sync())
        EXPECT_FALSE(starts_with(l, "bestmove")) << "second bestmove: " << l;
    return seen;
  }

  std::vector<std::string> search(const std::string& position, const std::string& go) {
    e.send(position);
    e.send(go);
    return finish();
  }

  // "go infinite depth N": the Monte-Carlo threads stop after N descents
  // and the main thread after N iterations, then waits for "stop". Sends it
  // once every tree thread and the main thread have reported; returns every
  // line up to the bestmove.
  std::vector<std::string> descend(const std::string& position, int descents, int reports) {
    e.send(position);
    e.send("go infinite depth " + std::to_string(descents));
    const std::string lastIteration = "info depth " + std::to_string(descents) + " ";
    std::vector<std::string> seen;
    bool mainDone = false;
    for (int counted = 0; counted < reports || !mainDone; )
    {
        std::string line = e.wait_for("", &seen);
        if (starts_with(line, "info descents"))
        {
            ++counted;
            e.wait_for("", &seen); // The tree thread's own line
        }
        else
            mainDone = mainDone || starts_with(line, lastIteration);
    }
    e.send("stop");
    return finish(seen);
  }

};

std::string bestmove_of(const std::vector<std::string>& lines) {
  return field(lines.back(), "bestmove");
}

// The line each Monte-Carlo thread prints right after its descent count
std::vector<std::string> tree_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
      if (starts_with(lines[i], "info descents"))
          out.push_back(lines[i + 1]);
  return out;
}

long count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return starts_with(l, prefix); });
}

const char* MiddleGame = "position fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";

} // namespace


TEST(MonteCarloProtocol, OneThreadSearchesExactlyAsWithoutTheTree) {
  // "Single" takes thread 1 and "Multi" every helper: one thread has none
  auto run = [](const std::string& mode) {
      Engine eng(mode, 1);
      std::vector<std::string> out;
      for (const char* pos : { "position startpos", MiddleGame })
      {
          auto lines = eng.search(pos, "go depth 9");
          EXPECT_EQ(count_prefix(lines, "info descents"), 0) << mode;
          out.push_back(field(lines[lines.size() - 2], "nodes") + " " + lines.back());
      }
      return out;
  };
  const auto off = run("Off");
  EXPECT_EQ(run("Single"), off);
  EXPECT_EQ(run("Multi"), off);
}

TEST(MonteCarloProtocol, DepthLimitCountsDescentsOfEveryTreeThread) {
  for (auto [mode, threads, reports] : { std::make_tuple("Single", 4, 1),
                                         std::make_tuple("Multi", 4, 3) })
  {
      Engine eng(mode, threads);
      auto legal = eng.e.legal_moves(MiddleGame);
      auto lines = eng.descend(MiddleGame, 6, reports);

      EXPECT_EQ(count_prefix(lines, "info descents"), reports) << mode;
      for (const std::string& l : lines)
      {
          if (starts_with(l, "info descents"))
          {
              EXPECT_EQ(l, "info descents 6");
          }
      }
      for (const std::string& l : tree_lines(lines))
      {
          EXPECT_TRUE(starts_with(l, "info depth")) << l;
          EXPECT_TRUE(legal.count(first_pv_move(l))) << l;
      }
      EXPECT_TRUE(legal.count(bestmove_of(lines))) << lines.back();
  }
}

// The option takes its choices in any letter case, and so does every
// thread that decides whether it grows the tree: "multi" is no silent "Off".
// Each tree thread reports its descents once it has made six; the search
// stops when they all have and the main thread has finished its iterations
// (a mode read as "Off" has no report to wait for, and ends the wait after
// 20 s without output).
TEST(MonteCarloProtocol, ModeNamesInAnyLetterCase) {
  for (auto [mode, reports] : { std::make_pair("single", 1L), std::make_pair("MULTI", 3L),
                                std::make_pair("Multi", 3L), std::make_pair("off", 0L) })
  {
      Engine eng(mode, 4);
      eng.e.send(MiddleGame);
      eng.e.send("go infinite depth 6");
      std::vector<std::string> seen;
      std::string line;
      long descents = 0;
      bool mainDone = false;
      while ((descents < reports || !mainDone) && eng.e.read_line(line, std::chrono::seconds(20)))
      {
          seen.push_back(line);
          descents += starts_with(line, "info descents");
          mainDone = mainDone || starts_with(line, "info depth 6 ");
      }
      eng.e.send("stop");
      EXPECT_EQ(count_prefix(eng.finish(seen), "info descents"), reports) << mode;
  }
}

TEST(MonteCarloProtocol, UnsuitableRootsKeepTheAlphaBetaSearch) {
  // A fifty-move counter above 89, or a repetition the side to move can
  // force, keeps every thread on alpha-beta: no descents are reported
  Engine eng("Single", 2);
  for (const char* position : { "position fen 8/8/3k4/8/8/3K4/3R4/8 w - - 90 100",
                                "position startpos moves g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8" })
  {
      auto lines = eng.search(position, "go depth 8");
      EXPECT_EQ(count_prefix(lines, "info descents"), 0) << position;
  }

  // At 89 the tree thread runs
  auto lines = eng.descend("position fen 8/8/3k4/8/8/3K4/3R4/8 w - - 89 100", 4, 1);
  EXPECT_EQ(count_prefix(lines, "info descents"), 1);
}

TEST(MonteCarloProtocol, ForcedMatesAndSimpleTacticsWithTwoAndFourThreads) {
  // Whether ten descents of "Single" are enough for its own line to show
  // the win: the queen sacrifice of the mate in 3 needs more
  struct Case { const char* fen; const char* best; bool treeSeesWin; };
  const Case cases[] = {
    { "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", "d5f6", true },  // mate in 2
    { "6k1/pp4p1/2p5/2bp4/8/P5Pb/1P3rrP/2BRRN1K b - - 0 1", "g2g1", true },              // mate in 2
    { "r1b3kr/ppp1Bp1p/1b6/n2P4/2p3q1/2Q2N2/P4PPP/RN2R1K1 w - - 1 1", "c3h8", false },    // mate in 3
    { "r3k3/ppp5/8/1N6/8/8/PPP5/1K6 w - - 0 1", "b5c7", true },                          // knight fork
    { "1k6/ppp5/8/3q4/8/2N5/PPP5/1K6 w - - 0 1", "c3d5", true },                         // loose queen
  };
  for (auto [mode, threads] : { std::make_pair("Single", 2), std::make_pair("Multi", 4),
                                std::make_pair("Single", 4), std::make_pair("Multi", 2) })
  {
      Engine eng(mode, threads);
      const bool single = std::string(mode) == "Single";
      for (const Case& c : cases)
      {
          auto legal = eng.e.legal_moves(std::string("position fen ") + c.fen);
          auto lines = eng.descend(std::string("position fen ") + c.fen, 10, single ? 1 : threads - 1);
          EXPECT_EQ(bestmove_of(lines), c.best) << mode << " " << threads << " " << c.fen;

          // Each tree thread's own line is legal. "Single" orders the root
          // by visits, which go where the mean values win; "Multi" orders it
          // by the latest minimax results, which a child decided at its
          // expansion never gets, so only "Single" must show the win.
          for (const std::string& l : tree_lines(lines))
          {
              EXPECT_TRUE(legal.count(first_pv_move(l))) << l;
              if (single && c.treeSeesWin)
              {
                  EXPECT_GT(std::stoi(field(l, "cp")), 0) << c.fen << "\n" << l;
              }
          }
      }
  }
}

TEST(MonteCarloProtocol, NodesKeepAtMost128Moves) {
  // 218 legal moves: the tree thread reports one line per child it kept
  const std::string position = "position fen R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1";
  Engine eng("Single", 2);
  ASSERT_EQ(eng.e.legal_moves(position).size(), 218u);
  eng.e.send("setoption name MultiPV value 500");

  // The main thread prints its lines at depth 1 only, the tree thread at
  // its deepest ply, 2 or more after a descent
  auto lines = eng.descend(position, 2, 1);
  std::set<int> treeLines;
  for (const std::string& l : lines)
      if (starts_with(l, "info depth") && std::stoi(field(l, "depth")) >= 2)
          treeLines.insert(std::stoi(field(l, "multipv")));
  EXPECT_EQ(treeLines.size(), 128u);
  EXPECT_EQ(*treeLines.rbegin(), 128);
}

TEST(MonteCarloProtocol, StopAndQuitDuringTreeSearches) {
  Engine eng("Multi", 4);
  auto legal = eng.e.legal_moves(MiddleGame);
  for (int i = 0; i < 4; ++i)
  {
      // Stopped at once (often before the tree threads expand the root), or
      // after a short search
      eng.e.send(MiddleGame);
      eng.e.send(i % 2 ? "go nodes 30000" : "go infinite");
      eng.e.send("stop");
      auto lines = eng.finish();
      EXPECT_TRUE(legal.count(bestmove_of(lines))) << lines.back();
      if (i == 1)
          eng.e.send("ucinewgame");
  }

  eng.e.send(MiddleGame);
  eng.e.send("go infinite");
  eng.e.send("quit");
  EXPECT_EQ(eng.e.wait_exit(), 0);
  EXPECT_EQ(count_prefix(eng.e.pending_lines(), "bestmove"), 1);
}

TEST(MonteCarloProtocol, SelectiveDepthIsNeverBelowTheDepth) {
  // In "Multi" mode the depth shown grows with the minimax depth of the
  // nodes along the line, after the root moves have their selective depth
  Engine eng("Multi", 2);
  auto lines = eng.search(MiddleGame, "go movetime 1000");
  for (const std::string& l : lines)
      if (starts_with(l, "info depth") && !field(l, "seldepth").empty())
      {
          EXPECT_GE(std::stoi(field(l, "seldepth")), std::stoi(field(l, "depth"))) << l;
      }
}
