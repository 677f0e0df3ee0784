// The engine driven as GUIs and scripts drive it: commands that arrive
// during a search, perft that must end on "stop", resources that fail,
// short and absurd clocks, and positions that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

using Lines = std::vector<std::string>;

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

size_t count_prefix(const Lines& lines, const std::string& prefix) {
  return size_t(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return starts_with(l, prefix); }));
}

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every line up to "readyok" after the commands, then "quit" and the rest
// up to the end of output, with the exit status.
struct Session {
  Lines lines;
  int status;
};

Session run(EngineProcess& e, const Lines& cmds) {
  for (const std::string& c : cmds)
      e.send(c);
  Session s{ e.sync(), 0 };
  e.send("quit");
  s.status = e.wait_exit();
  s.lines.insert(s.lines.end(), e.pending_lines().begin(), e.pending_lines().end());
  return s;
}

// The depth of the last scored info line before the bestmove, -1 if none
int last_depth_before_bestmove(const Lines& lines) {
  int depth = -1;
  for (const std::string& l : lines)
  {
      if (starts_with(l, "bestmove"))
          return depth;
      std::istringstream is(l);
      std::string tok;
      if (starts_with(l, "info depth ") && l.find(" score ") != std::string::npos)
          is >> tok >> tok >> depth;
  }
  return -2;
}

} // namespace

// Each of these commands stops a search that has no end of its own and
// waits for its bestmove before it runs; the loop then still reads "stop"
// and "quit". The network, options and caches it changes are read by the
// search, so under the sanitizers the old order showed as crashes.
TEST(Robustness, CommandsStopARunningSearchFirst) {
  TempDir dir;
  ASSERT_TRUE(generate_network(dir.path + "/net.nnue", 7));

  const Lines commands = {
    "setoption name Use NNUE value false",
    "setoption name Use NNUE value true",
    "setoption name EvalFile value net.nnue",
    "setoption name EvalFile value nn-8a08400ed089.nnue",
    "setoption name Full depth threads value 1",
    "setoption name MultiPV value 3",
    "eval",
    "ucinewgame",
    "bench 2 1 1 current depth",
  };
  const Lines searches = { "go infinite", "go ponder", "go mate 1", "go" };

  for (const std::string& c : commands)
  {
      EngineProcess e({}, dir.path);
      Lines cmds = { "setoption name Threads value 3", "position startpos moves e2e4 e7e5" };
      size_t gos = 0;
      for (const std::string& go : searches)
      {
          cmds.push_back(go);
          cmds.push_back(c);
          gos += 1 + starts_with(c, "bench");
      }
      cmds.push_back("go infinite");
      cmds.push_back("stop");
      ++gos;

      Session s = run(e, cmds);
      EXPECT_EQ(s.status, 0) << c;
      EXPECT_EQ(count_prefix(s.lines, "bestmove "), gos) << c;
  }
}

// A second "go" ends the first search, and "stop" ends a search without an
// end of its own, such as a mate search with a huge or negative count: one
// bestmove per go.
TEST(Robustness, OneBestmovePerGo) {
  const Lines sessions[] = {
    { "go infinite", "go ponder", "go depth 3" },
    { "go mate 2000000000", "go mate -3", "stop" },
    { "go wtime 1000 btime 1000 winc 9223372036854775807 binc 1", "go mate 2000000000 depth 2",
      "go perft 2", "go nodes -5", "stop" },
  };
  for (const Lines& cmds : sessions)
  {
      EngineProcess e;
      Session s = run(e, cmds);
      EXPECT_EQ(s.status, 0) << cmds[0];
      EXPECT_EQ(count_prefix(s.lines, "bestmove "), size_t(std::count_if(cmds.begin(), cmds.end(),
                [](const std::string& c) { return starts_with(c, "go ") && !starts_with(c, "go perft"); })))
          << cmds[0];
  }
}

// "stop" and "quit" end a perft that would run for ever; the partial count
// is no result and is not printed.
TEST(Robustness, PerftIsStoppable) {
  {
      EngineProcess e;
      e.send("go perft 30");
      e.send("stop");
      Lines lines = e.sync();
      lines = e.ask("go perft 2"); // The pool is free again
      e.send("quit");
      EXPECT_EQ(e.wait_exit(), 0);
      EXPECT_EQ(count_prefix(lines, "Nodes searched: 30"), 0u);
  }
  {
      EngineProcess e;
      e.send("setoption name Threads value 4");
      e.send("go perft 30");
      e.send("quit");
      EXPECT_EQ(e.wait_exit(), 0);
      EXPECT_EQ(count_prefix(e.pending_lines(), "Nodes searched: "), 0u);
  }
}

// The en passant record of a FEN belongs with the history it was set up in:
// a new position at once after "go perft" must not change what the count
// sees. b5xc6 e.p. would leave the a5 king in check from h5.
TEST(Robustness, EnPassantRecordStaysWithItsHistory) {
  EngineProcess e;
  e.sync();
  for (int i = 0; i < 40; ++i)
      e.send("position fen 8/8/8/KPp4r/8/8/8/7k w - c6 0 2\ngo perft 1\n"
             "position fen 8/3p4/8/R3P2k/8/8/8/K7 b - - 0 1\nflip");
  Lines lines = e.sync();
  EXPECT_FALSE(contains(lines, "b5c6: 1"));
  for (const std::string& l : lines)
      if (starts_with(l, "Nodes searched: "))
      {
          EXPECT_EQ(l, "Nodes searched: 4");
      }
  EXPECT_EQ(e.wait_exit(), 0);
}

// Resources a GUI user can name that fail: the session goes on with what it
// had, says so in "info string" lines, and ends with status 0.
TEST(Robustness, FailingResourcesKeepWhatWasInUse) {
  TempDir dir;
  ASSERT_TRUE(generate_network(dir.path + "/good.nnue", 9));
  {
      std::ifstream in(dir.path + "/good.nnue", std::ios::binary);
      std::ofstream out(dir.path + "/cut.nnue", std::ios::binary);
      std::string head(4096, '\0');
      in.read(&head[0], std::streamsize(head.size()));
      out << head;
  }

  struct { const char* file; const char* inUse; } networks[] = {
    { "missing.nnue", "nn-8a08400ed089.nnue" },
    { "cut.nnue", "nn-8a08400ed089.nnue" },
    { "/dev/zero", "nn-8a08400ed089.nnue" },
    { ".", "nn-8a08400ed089.nnue" },
  };
  for (const auto& n : networks)
      for (const char* first : { "", "good.nnue" })
      {
          EngineProcess e({}, dir.path);
          Lines cmds;
          if (*first)
              cmds.push_back(std::string("setoption name EvalFile value ") + first);
          cmds.push_back(std::string("setoption name EvalFile value ") + n.file);
          cmds.push_back("go depth 2");
          cmds.push_back("eval");
          Session s = run(e, cmds);
          const std::string inUse = *first ? first : n.inUse;
          EXPECT_EQ(s.status, 0) << n.file;
          EXPECT_EQ(count_prefix(s.lines, "bestmove "), 1u) << n.file;
          EXPECT_TRUE(contains(s.lines, "info string ERROR: The engine goes on with the network it had.")) << n.file;
          EXPECT_EQ(count_prefix(s.lines, "info string NNUE evaluation using " + inUse + " enabled"), 2u) << n.file;
          EXPECT_EQ(count_prefix(s.lines, "info string ERROR: The default net can be downloaded"), 0u);
      }

  // The debug log stays off, and a file that opens still starts it
  {
      EngineProcess e({}, dir.path);
      Session s = run(e, { "setoption name Debug Log File value /nonexistent/dir/x.log",
                           "setoption name Debug Log File value io.log", "d" });
      EXPECT_EQ(s.status, 0);
      EXPECT_TRUE(contains(s.lines, "info string ERROR: Unable to open debug log file /nonexistent/dir/x.log, the debug log stays off"));
      EXPECT_NE(read_file(dir.path + "/io.log").find(">> d\n"), std::string::npos);
      EXPECT_EQ(e.stderr_text(), "Unable to open debug log file /nonexistent/dir/x.log\n");
  }

  // A table the machine cannot give leaves the one in use
  {
      EngineProcess e;
      Session s = run(e, { "setoption name Hash value 2", "setoption name Hash value 33554432", "go depth 3" });
      EXPECT_EQ(s.status, 0);
      EXPECT_TRUE(contains(s.lines, "info string ERROR: Failed to allocate 33554432MB for transposition table."));
      EXPECT_TRUE(contains(s.lines, "info string Hash stays at 2 MB"));
      EXPECT_EQ(count_prefix(s.lines, "bestmove "), 1u);
  }
}

// Clocks the old allocation ran to an optimum of 0 (the overhead of 52
// moves above the clock) and negative or absurd limits: the move played is
// always one a completed iteration has scored.
TEST(Robustness, EveryMoveComesFromACompletedIteration) {
  struct { const char* overhead; const char* go; } cases[] = {
    { "10",   "go wtime 300 btime 300" },
    { "100",  "go wtime 4000 btime 4000" },
    { "5000", "go wtime 6000 btime 6000 winc 0 binc 0" },
    { "10",   "go wtime 15 btime 15" },
    { "10",   "go wtime -100 btime -100" },
    { "10",   "go wtime 0 btime 0" }, // Both flags about to fall: no search without end
    { "10",   "go depth -5" },
    { "10",   "go movetime -5" },
    { "10",   "go movetime 1" },
    { "10",   "go wtime 1000 btime 1000 movestogo -5" },
    { "10",   "go wtime 9223372036854775807 btime 1 winc 9223372036854775807 movestogo 40 depth 4" },
  };
  for (const auto& c : cases)
  {
      EngineProcess e;
      e.send(std::string("setoption name Move Overhead value ") + c.overhead);
      e.send("position fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
      e.send(c.go);
      Lines seen;
      e.wait_for("bestmove", &seen);
      EXPECT_GE(last_depth_before_bestmove(seen), 1) << c.go << ", overhead " << c.overhead;
      EXPECT_EQ(e.wait_exit(), 0) << c.go;
  }
}

// After a refused position there is none until a valid one arrives; an
// illegal move in a move list is named in one line.
TEST(Robustness, RefusedPositionLeavesNoPosition) {
  EngineProcess e;
  e.sync();
  e.ask("position startpos moves e2e4");
  Lines refused = e.ask("position fen 8/8/8/8/8/8/8/8 w - - 0 1");
  ASSERT_EQ(refused.size(), 1u);
  const std::string reason = refused[0].substr(std::string("info string ERROR: ").size());
  const std::string none = "info string ERROR: no position (" + reason + ")";

  EXPECT_EQ(e.ask("go depth 1"), (Lines{ none, "bestmove (none)" }));
  EXPECT_EQ(e.ask("go perft 1"), Lines{ none });
  EXPECT_EQ(e.ask("d"), Lines{ none });
  EXPECT_EQ(e.ask("eval"), Lines{ none });
  EXPECT_EQ(e.ask("flip"), Lines{ none });

  // A valid position ends it
  EXPECT_EQ(e.ask("position startpos moves e2e4 e7e5 e1e2 xx g1f3"),
            Lines{ "info string ERROR: illegal move xx, the moves from it on are ignored" });
  Lines d = e.ask("d");
  EXPECT_TRUE(contains(d, "Fen: rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPPKPPP/RNBQ1BNR b kq - 1 2"));
  EXPECT_EQ(e.wait_exit(), 0);
}

// In standard chess a castling right needs the king on its e-file square and
// the rook in the corner: any other castling move would print as a king step.
TEST(Robustness, StandardCastlingRightsNeedHomeSquares) {
  // `move` is the king's two-square text, which only castling could give
  struct { const char* fen; const char* kept; bool chess960; const char* move; long count; } cases[] = {
    { "4k3/8/8/8/8/8/8/5K1R w K - 0 1",   "-",   false, "f1g1", 1 }, // the king step alone
    { "4k3/8/8/8/8/8/8/4K1R1 w K - 0 1",  "-",   false, "e1g1", 0 },
    { "r3k3/8/8/8/8/8/8/R3K2R w KQq - 0 1", "KQq", false, "e1g1", 1 },
    { "1r2k3/8/8/8/8/8/8/4K3 b q - 0 1",  "-",   false, "e8c8", 0 },
    { "4k3/8/8/8/8/8/8/5K1R w H - 0 1",   "H",   true,  "f1h1", 1 },
  };
  for (const auto& c : cases)
  {
      EngineProcess e;
      e.send(std::string("setoption name UCI_Chess960 value ") + (c.chess960 ? "true" : "false"));
      e.ask(std::string("position fen ") + c.fen);
      std::string fen;
      for (const std::string& l : e.ask("d"))
          if (starts_with(l, "Fen: "))
              fen = l.substr(5);
      std::istringstream is(fen);
      std::string placement, side, castling;
      is >> placement >> side >> castling;
      EXPECT_EQ(castling, c.kept) << c.fen;

      Lines perft = e.perft("go perft 1");
      EXPECT_EQ(std::count(perft.begin(), perft.end(), std::string(c.move) + ": 1"), c.count) << c.fen;
      EXPECT_EQ(e.wait_exit(), 0);
  }
}

// A stop that arrives at once, the end of input and a node limit below the
// first iteration's count all wait for that iteration: the rook on b1 is
// attacked, and b1a1, the first move generated, hangs it.
TEST(Robustness, EarlyStopsWaitForTheFirstIteration) {
  const std::string position = "position fen 4k3/8/8/8/8/8/q7/1R2K2Q w - - 0 1\n";
  const char* endings[] = {
    "go depth 30\nstop\n",
    "go infinite\nstop\n",
    "go depth 30\nquit\n",
    "go depth 2\n",               // The end of input
    "go nodes 1\n",
    "go wtime 100000 btime 100000\nstop\n",
    "go depth 30\nsetoption name Hash value 1\n", // Options stop a search first
  };
  for (const char* ending : endings)
      for (int run = 0; run < 8; ++run)
      {
          RunResult r = run_engine(position + ending);
          EXPECT_EQ(r.status, 0) << ending;
          Lines lines = split_lines(r.out);
          EXPECT_GE(last_depth_before_bestmove(lines), 1) << ending << r.out;
          EXPECT_EQ(count_prefix(lines, "bestmove b1a1"), 0u) << ending << r.out;
          EXPECT_EQ(count_prefix(lines, "bestmove "), 1u) << ending << r.out;
      }
}

// A perft still running when the input ends is finished and its total
// printed; "quit" ends it at once without a total.
TEST(Robustness, EndOfInputFinishesAPerft) {
  struct { const char* input; bool total; } cases[] = {
    { "go perft 4\n", true },
    { "setoption name Threads value 3\ngo perft 4\n", true },
    { "position startpos moves e2e4\ngo perft 3\n", true },
    { "go perft 9\nquit\n", false },
  };
  for (const auto& c : cases)
  {
      RunResult r = run_engine(c.input);
      EXPECT_EQ(r.status, 0) << c.input;
      Lines lines = split_lines(r.out);
      EXPECT_EQ(count_prefix(lines, "Nodes searched: "), c.total ? 1u : 0u) << c.input << r.out;
      if (c.total)
      {
          EXPECT_TRUE(contains(lines, "Nodes searched: 197281") || contains(lines, "Nodes searched: 13160"))
              << c.input << r.out;
      }
  }
}
