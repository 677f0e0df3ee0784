// The search as a GUI sees it: every "go" limit, "stop", "ponderhit",
// "quit" during a search, MultiPV, mate searches, roots without moves, the
// win/draw/loss text and the Elo-limited mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// The classical evaluation is used until a network is available
const char* ClassicalEval = "setoption name Use NNUE value false";

struct Info {
  int depth = -1, multipv = 0;
  std::string scoreKind; // "cp" or "mate"
  int score = 0;
  long long nodes = -1, time = -1;
  bool lowerbound = false, upperbound = false, hasWdl = false;
  int wdl[3] = {0, 0, 0};
  std::vector<std::string> pv;
};

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Parses an "info ... score ..." line; false for other lines (currmove, strings)
bool parse_info(const std::string& line, Info& info) {

  if (!starts_with(line, "info ") || line.find(" score ") == std::string::npos)
      return false;

  std::istringstream is(line);
  std::string tok;
  is >> tok;
  while (is >> tok)
  {
      if (tok == "depth")         is >> info.depth;
      else if (tok == "multipv")  is >> info.multipv;
      else if (tok == "score")    is >> info.scoreKind >> info.score;
      else if (tok == "nodes")    is >> info.nodes;
      else if (tok == "time")     is >> info.time;
      else if (tok == "lowerbound") info.lowerbound = true;
      else if (tok == "upperbound") info.upperbound = true;
      else if (tok == "wdl")      { info.hasWdl = true; is >> info.wdl[0] >> info.wdl[1] >> info.wdl[2]; }
      else if (tok == "pv")
      {
          while (is >> tok)
              info.pv.push_back(tok);
      }
  }
  return true;
}

std::vector<Info> infos_of(const std::vector<std::string>& lines) {
  std::vector<Info> out;
  for (const std::string& l : lines)
  {
      Info i;
      if (parse_info(l, i))
          out.push_back(i);
  }
  return out;
}

// The move of a "bestmove" line and its ponder move (empty if none)
std::pair<std::string, std::string> parse_bestmove(const std::string& line) {
  std::istringstream is(line);
  std::string tok, best, ponder;
  is >> tok >> best;
  if (is >> tok && tok == "ponder")
      is >> ponder;
  return {best, ponder};
}

bool has_bestmove(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return starts_with(l, "bestmove"); });
}

// An engine with the classical evaluation, ready for commands
struct Engine {
  EngineProcess e;
  Engine() { e.send(ClassicalEval); e.sync(); }

  // Sends the commands, then collects every line up to the bestmove line
  std::vector<std::string> search(const std::vector<std::string>& cmds) {
    for (const std::string& c : cmds)
        e.send(c);
    std::vector<std::string> seen;
    e.wait_for("bestmove", &seen);
    return seen;
  }
};

const std::string StartPos = "position startpos";

} // namespace


TEST(SearchProtocol, DepthLimitReportsEachIterationAndALegalMove) {
  Engine eng;
  auto legal = eng.e.legal_moves(StartPos);
  ASSERT_EQ(legal.size(), 20u);

  auto lines = eng.search({StartPos, "go depth 6"});
  auto infos = infos_of(lines);

  std::set<int> depths;
  for (const Info& i : infos)
  {
      depths.insert(i.depth);
      EXPECT_EQ(i.multipv, 1);
      EXPECT_EQ(i.scoreKind, "cp");
      ASSERT_FALSE(i.pv.empty());
      EXPECT_TRUE(legal.count(i.pv[0])) << i.pv[0];
  }
  EXPECT_EQ(depths, (std::set<int>{1, 2, 3, 4, 5, 6}));

  auto [best, ponder] = parse_bestmove(lines.back());
  EXPECT_TRUE(legal.count(best)) << lines.back();
  // The final line's principal variation starts with the reported move
  EXPECT_EQ(infos.back().pv[0], best);
  if (!ponder.empty() && infos.back().pv.size() > 1)
  {
      EXPECT_EQ(infos.back().pv[1], ponder);
  }
}

TEST(SearchProtocol, NodeLimitStopsNearTheLimit) {
  Engine eng;
  auto lines = eng.search({StartPos, "go nodes 20000"});
  auto infos = infos_of(lines);
  ASSERT_FALSE(infos.empty());
  long long nodes = infos.back().nodes;
  // The last line is printed when the limit stops the search
  EXPECT_GE(nodes, 20000);
  EXPECT_LT(nodes, 40000);
}

TEST(SearchProtocol, MoveTimeIsUsedAndRespected) {
  Engine eng;
  auto lines = eng.search({StartPos, "go movetime 300"});
  auto infos = infos_of(lines);
  ASSERT_FALSE(infos.empty());
  // The search stops at the first clock reading at or after the move time,
  // by the engine's own clock; clock readings come every few thousand
  // nodes, so a second more means the limit was not watched
  EXPECT_GE(infos.back().time, 300);
  EXPECT_LT(infos.back().time, 1300);
}

TEST(SearchProtocol, ClockLimitsOfTheSideToMove) {
  Engine eng;
  // Black to move has a tiny clock while White's is huge: only Black's counts
  auto lines = eng.search({"position startpos moves e2e4",
                           "go wtime 100000000 btime 300 winc 0 binc 0"});
  EXPECT_TRUE(starts_with(lines.back(), "bestmove "));

  lines = eng.search({StartPos, "go wtime 2000 btime 2000 winc 20 binc 20 movestogo 10"});
  EXPECT_TRUE(starts_with(lines.back(), "bestmove "));
  auto infos = infos_of(lines);
  ASSERT_FALSE(infos.empty());
  EXPECT_LT(infos.back().time, 2000);
}

// Infinite and ponder searches report only when released by "stop" or
// "ponderhit", also when the depth limit is reached long before (two round
// trips after the last iteration), and then with a legal move; with a clock,
// a ponderhit turns the search into a timed one that stops by itself.
TEST(SearchProtocol, InfiniteAndPonderSearchesWaitForTheRelease) {
  struct Case { const char* position; const char* go; const char* seen; const char* release; };
  const Case cases[] = {
    {"position startpos", "go infinite", "info depth 5", "stop"},
    {"position startpos", "go depth 3 infinite", "info depth 3", "stop"},
    {"position startpos", "go ponder wtime 10000 btime 10000", "info depth 3", "stop"},
    {"position startpos moves e2e4", "go ponder depth 4", "info depth 4", "ponderhit"},
    {"position startpos moves e2e4", "go ponder wtime 500 btime 500", "info depth 3", "ponderhit"},
  };
  for (const Case& c : cases)
  {
      Engine eng;
      const auto legal = eng.e.legal_moves(c.position);
      eng.e.send(c.position);
      eng.e.send(c.go);
      std::vector<std::string> seen;
      eng.e.wait_for(c.seen, &seen);
      for (int i = 0; i < 2; ++i)
      {
          auto more = eng.e.sync();
          seen.insert(seen.end(), more.begin(), more.end());
      }
      EXPECT_FALSE(has_bestmove(seen)) << c.go;

      eng.e.send(c.release);
      const std::string best = eng.e.wait_for("bestmove", nullptr, std::chrono::seconds(20));
      EXPECT_EQ(legal.count(parse_bestmove(best).first), 1u) << c.go << ": " << best;
  }
}

TEST(SearchProtocol, QuitDuringASearchStillPrintsTheBestMove) {
  EngineProcess e;
  e.send(ClassicalEval);
  e.send("setoption name Threads value 3");
  e.send(StartPos);
  e.send("go infinite");
  e.wait_for("info depth 4");
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
  const auto& rest = e.pending_lines();
  EXPECT_TRUE(has_bestmove(rest));
}

TEST(SearchProtocol, MultiPVLinesAreLimitedByTheLegalMoves) {
  Engine eng;
  // The white king's only squares are g1 and g2
  const std::string pos = "position fen 6k1/8/8/8/8/6p1/8/7K w - - 0 1";
  auto legal = eng.e.legal_moves(pos);
  ASSERT_EQ(legal.size(), 2u);

  eng.e.send("setoption name MultiPV value 3");
  auto lines = eng.search({pos, "go depth 6"});
  std::set<int> pvNumbers;
  std::set<std::string> firstMoves;
  for (const Info& i : infos_of(lines))
  {
      pvNumbers.insert(i.multipv);
      if (i.depth == 6)
          firstMoves.insert(i.pv[0]);
  }
  EXPECT_EQ(pvNumbers, (std::set<int>{1, 2}));
  EXPECT_EQ(firstMoves, legal);
}

TEST(SearchProtocol, MultiPVLinesAreDistinctAndOrdered) {
  Engine eng;
  eng.e.send("setoption name MultiPV value 3");
  auto lines = eng.search({StartPos, "go depth 7"});
  std::vector<Info> last;
  for (const Info& i : infos_of(lines))
      if (i.depth == 7 && !i.lowerbound && !i.upperbound)
          last.push_back(i);
  ASSERT_GE(last.size(), 3u);
  last.erase(last.begin(), last.end() - 3);

  EXPECT_EQ(last[0].multipv, 1);
  EXPECT_EQ(last[1].multipv, 2);
  EXPECT_EQ(last[2].multipv, 3);
  EXPECT_GE(last[0].score, last[1].score);
  EXPECT_GE(last[1].score, last[2].score);
  std::set<std::string> first = {last[0].pv[0], last[1].pv[0], last[2].pv[0]};
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(parse_bestmove(lines.back()).first, last[0].pv[0]);
}

TEST(SearchProtocol, SearchMovesRestrictTheRoot) {
  Engine eng;
  auto lines = eng.search({StartPos, "go depth 6 searchmoves a2a3 g1h3"});
  for (const Info& i : infos_of(lines))
      EXPECT_TRUE(i.pv[0] == "a2a3" || i.pv[0] == "g1h3") << i.pv[0];
  std::string best = parse_bestmove(lines.back()).first;
  EXPECT_TRUE(best == "a2a3" || best == "g1h3") << best;
}

TEST(SearchProtocol, SearchMovesTakesTheRestOfTheLine) {
  Engine eng;
  // "depth 3" becomes two unknown moves, so there is no depth limit
  eng.e.send(StartPos);
  eng.e.send("go searchmoves e2e4 depth 3");
  eng.e.wait_for("info depth 6");
  eng.e.send("stop");
  std::string best = eng.e.wait_for("bestmove");
  EXPECT_EQ(parse_bestmove(best).first, "e2e4");
}

TEST(SearchProtocol, MateSearchesFindForcedMates) {
  struct Case { const char* fen; int mate; };
  const Case cases[] = {
    { "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", 1 },
    { "7k/8/5K2/8/8/8/8/6R1 w - - 0 1", 2 },
    { "6k1/pp4p1/2p5/2bp4/8/P5Pb/1P3rrP/2BRRN1K b - - 0 1", 2 },
    { "r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 3 },
    { "r1bk3r/pppq1ppp/5n2/4N1N1/2Bp4/Bn6/P4PPP/4R1K1 w - - 1 1", 4 },
  };

  Engine eng;
  for (const Case& c : cases)
  {
      auto lines = eng.search({std::string("position fen ") + c.fen,
                               "go mate " + std::to_string(c.mate)});
      auto infos = infos_of(lines);
      ASSERT_FALSE(infos.empty()) << c.fen;
      EXPECT_EQ(infos.back().scoreKind, "mate") << c.fen;
      EXPECT_EQ(infos.back().score, c.mate) << c.fen;
      EXPECT_EQ(parse_bestmove(lines.back()).first, infos.back().pv[0]);
  }

  // The side being mated sees a negative mate distance
  auto lines = eng.search({"position fen 7k/8/6K1/8/8/8/8/R7 b - - 0 1", "go depth 6"});
  auto infos = infos_of(lines);
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos.back().scoreKind, "mate");
  EXPECT_EQ(infos.back().score, -1);
}

TEST(SearchProtocol, RootsWithoutLegalMoves) {
  struct Case { const char* position; const char* info; };
  const Case cases[] = {
    { "position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0" }, // Mated
    { "position fen 7k/8/6Q1/8/8/8/8/K7 b - - 0 1", "info depth 0 score cp 0" },   // Stalemate
  };

  Engine eng;
  for (const Case& c : cases)
  {
      auto lines = eng.search({c.position, "go depth 5"});
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], c.info);
      EXPECT_EQ(lines.back(), "bestmove (none)");
  }

  // Searchmoves that name no legal move leave nothing to search either
  auto lines = eng.search({StartPos, "go depth 5 searchmoves a7a5"});
  EXPECT_EQ(lines.back(), "bestmove (none)");

  // An infinite search of a mated root still waits for the stop
  eng.e.send("position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1");
  eng.e.send("go infinite");
  eng.e.wait_for("info depth 0");
  EXPECT_FALSE(has_bestmove(eng.e.sync()));
  eng.e.send("stop");
  EXPECT_EQ(eng.e.wait_for("bestmove"), "bestmove (none)");
}

TEST(SearchProtocol, ShowWDLAddsWinDrawLossAfterTheScore) {
  Engine eng;
  eng.e.send("setoption name UCI_ShowWDL value true");
  auto lines = eng.search({StartPos, "go depth 5"});
  auto infos = infos_of(lines);
  ASSERT_FALSE(infos.empty());
  for (const Info& i : infos)
  {
      ASSERT_TRUE(i.hasWdl);
      EXPECT_EQ(i.wdl[0] + i.wdl[1] + i.wdl[2], 1000);
  }
  for (const std::string& l : lines)
      if (starts_with(l, "info depth"))
      {
          EXPECT_NE(l.find(" wdl "), std::string::npos);
      }

  // A winning side expects to win
  lines = eng.search({"position fen 4k3/8/8/8/8/8/8/QQQQK3 w - - 0 1", "go depth 4"});
  infos = infos_of(lines);
  ASSERT_FALSE(infos.empty());
  EXPECT_GT(infos.back().wdl[0], 900);
  EXPECT_EQ(infos.back().wdl[2], 0);

  // Off again: no wdl text
  eng.e.send("setoption name UCI_ShowWDL value false");
  lines = eng.search({StartPos, "go depth 3"});
  for (const Info& i : infos_of(lines))
      EXPECT_FALSE(i.hasWdl);
}

TEST(SearchProtocol, LimitedStrengthReplacesTheDepthAndPlaysLegalMoves) {
  Engine eng;
  auto legal = eng.e.legal_moves(StartPos);
  eng.e.send("setoption name UCI_LimitStrength value true");

  struct Case { int elo; int requested; int searched; };
  const Case cases[] = { {1350, 8, 4}, {2000, 5, 10} };
  for (const Case& c : cases)
  {
      eng.e.send("setoption name UCI_Elo value " + std::to_string(c.elo));
      auto lines = eng.search({StartPos, "go depth " + std::to_string(c.requested)});
      int maxDepth = 0;
      for (const Info& i : infos_of(lines))
      {
          maxDepth = std::max(maxDepth, i.depth);
          EXPECT_EQ(i.multipv, 1); // Four lines are searched, one is shown
      }
      EXPECT_EQ(maxDepth, c.searched) << c.elo;
      EXPECT_TRUE(legal.count(parse_bestmove(lines.back()).first)) << lines.back();
  }

  // Without a depth the handicap plays no part
  for (int elo : {1350, 2000, 2850})
  {
      eng.e.send("setoption name UCI_Elo value " + std::to_string(elo));
      auto lines = eng.search({StartPos, "go movetime 200"});
      EXPECT_TRUE(legal.count(parse_bestmove(lines.back()).first)) << lines.back();
  }
}

// The weakest setting often plays another move than the best line's: the
// last line shown must then be the played move's, or an interface shows the
// score and line of a move that was not played.
TEST(SearchProtocol, LimitedStrengthShowsTheLineOfThePlayedMoveLast) {
  const char* positions[] = {
    "position startpos",
    "position fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
    "position fen r2q1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2Q1RK1 w - - 0 10",
    "position fen 2r3k1/1q3ppp/p3p3/1p1nP3/3P4/P2Q1N2/1P3PPP/2R3K1 b - - 0 25",
  };
  Engine eng;
  eng.e.send("setoption name UCI_LimitStrength value true");
  eng.e.send("setoption name UCI_Elo value 1350");

  int searches = 0;
  for (int round = 0; round < 3; ++round)
      for (const char* pos : positions)
      {
          auto lines = eng.search({"ucinewgame", pos, "go depth 6"});
          auto infos = infos_of(lines);
          ASSERT_FALSE(infos.empty()) << pos;
          const Info& last = infos.back();
          const std::string played = parse_bestmove(lines.back()).first;
          EXPECT_EQ(last.multipv, 1) << pos;
          ASSERT_FALSE(last.pv.empty()) << pos;
          EXPECT_EQ(last.pv[0], played) << pos << ", search " << searches;
          ++searches;
      }
}

TEST(SearchProtocol, SameSearchesGiveTheSameNodesAndMoves) {
  auto run = [] {
      Engine eng;
      std::vector<std::string> out;
      for (const char* pos : { "position startpos",
                               "position startpos moves e2e4 e7e5 g1f3",
                               "position fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4" })
      {
          auto lines = eng.search({pos, "go depth 9"});
          auto infos = infos_of(lines);
          out.push_back(std::to_string(infos.back().nodes) + " " + lines.back());
      }
      return out;
  };
  auto first = run();
  EXPECT_EQ(first, run());
}

TEST(SearchProtocol, NewGameBetweenSearches) {
  Engine eng;
  auto a = eng.search({StartPos, "go depth 7"});
  eng.e.send("ucinewgame");
  auto b = eng.search({StartPos, "go depth 7"});
  // A cleared engine repeats the first search exactly
  EXPECT_EQ(infos_of(a).back().nodes, infos_of(b).back().nodes);
  EXPECT_EQ(a.back(), b.back());

  // Without ucinewgame the table and statistics carry over
  auto c = eng.search({StartPos, "go depth 7"});
  EXPECT_NE(infos_of(b).back().nodes, infos_of(c).back().nodes);
}

TEST(SearchProtocol, MultiThreadedSearchesReport) {
  Engine eng;
  auto legal = eng.e.legal_moves(StartPos);
  for (int threads : {2, 4})
  {
      eng.e.send("setoption name Threads value " + std::to_string(threads));
      auto lines = eng.search({StartPos, "go depth 8"});
      EXPECT_TRUE(legal.count(parse_bestmove(lines.back()).first)) << lines.back();
      lines = eng.search({StartPos, "go movetime 300"});
      EXPECT_TRUE(legal.count(parse_bestmove(lines.back()).first)) << lines.back();
  }
}

TEST(SearchProtocol, EloSwitchesOfTheEvaluationFollowEachSearch) {
  Engine eng;
  auto final_eval = [&] {
      eng.e.send("eval");
      return eng.e.wait_for("Final evaluation:");
  };
  eng.e.send("position fen r1bqkb1r/pp3ppp/2n1pn2/2pp4/3P4/2P1PN2/PP1N1PPP/R1BQKB1R w KQkq - 0 6");

  eng.search({"go depth 1"});
  const std::string full = final_eval();

  // "UCI_Elo" alone switches terms off, without the limited-strength mode
  eng.e.send("setoption name UCI_Elo value 1900");
  eng.search({"go depth 1"});
  EXPECT_NE(final_eval(), full);

  eng.e.send("setoption name UCI_Elo value 2850");
  eng.search({"go depth 1"});
  EXPECT_EQ(final_eval(), full);
}
