#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

using Lines = std::vector<std::string>;

const char* CastlingFen = "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";

// The castling field shows whether UCI_Chess960 is on: the rook files, or KQkq.
std::string castling_field(EngineProcess& e) {
  e.ask(CastlingFen);
  for (const auto& l : e.ask("d"))
      if (l.rfind("Fen: ", 0) == 0)
      {
          std::istringstream ss(l.substr(5));
          std::string placement, side, castling;
          ss >> placement >> side >> castling;
          return castling;
      }
  return "(no Fen line)";
}

} // namespace

TEST(SetOption, CheckValuesAreCaseSensitiveAndNamesAreNot) {
  struct { const char* cmd; const char* castling; } steps[] = {
    {"setoption name UCI_Chess960 value TRUE", "KQkq"},
    {"setoption name UCI_Chess960 value 1", "KQkq"},
    {"setoption name UCI_Chess960 value", "KQkq"},
    {"setoption name uci_CHESS960 value true", "HAha"},
    {"setoption name UCI_Chess960 value False", "HAha"},
    {"setoption name UCI_Chess960 value yes", "HAha"},
    {"setoption   name   UCI_Chess960   value   false", "KQkq"},
  };

  EngineProcess e;
  e.sync();
  for (const auto& s : steps)
  {
      EXPECT_EQ(e.ask(s.cmd), Lines{}) << s.cmd;
      EXPECT_EQ(castling_field(e), s.castling) << s.cmd;
  }
}

TEST(SetOption, UnknownNamesAreReported) {
  struct { const char* cmd; const char* answer; } cases[] = {
    {"setoption name Foo value 1", "No such option: Foo"},
    {"setoption name Clear", "No such option: Clear"},
    {"setoption name Clear  Hash  Now", "No such option: Clear Hash Now"},
    {"setoption name Move Overhead Extra value 3", "No such option: Move Overhead Extra"},
    {"setoption name MoveOverhead value 3", "No such option: MoveOverhead"},
    {"setoption", "No such option: "},
    {"setoption name", "No such option: "},
    {"setoption name value 5", "No such option: "},
  };

  EngineProcess e;
  e.sync();
  for (const auto& c : cases)
      EXPECT_EQ(e.ask(c.cmd), Lines{c.answer}) << c.cmd;
}

// Values out of range would be fatal if they got through (a pool of no
// threads, a table of many terabytes), so the engine surviving them and
// still counting moves shows they were refused.
TEST(SetOption, RefusedAndAcceptedValuesAreSilent) {
  const char* cmds[] = {
    "setoption name Threads value 0", "setoption name Threads value 513",
    "setoption name Threads value -1", "setoption name Threads value nan",
    "setoption name Hash value 0", "setoption name Hash value 40000000",
    "setoption name hash value 33554433", "setoption name Hash value inf",
    "setoption name Hash value lots", "setoption name Hash value",
    "setoption name threads value 3", "setoption name HASH value 64.9",
    "setoption name Full depth threads value 2",
    "setoption name  Move   Overhead  value 30",
    "setoption name Clear Hash", "setoption name clear hash value whatever",
    "setoption name Persisted learning value Double", "setoption name Persisted learning value var",
    "setoption name MCTS value single", "setoption name MCTS value Off",
    "setoption name SyzygyPath value", "setoption name SyzygyPath value <empty>",
    "setoption name UCI_Elo value 1349", "setoption name UCI_Elo value 2000",
    "setoption name Ponder value TRUE", "setoption name Ponder value true",
    "setoption name EvalFile value no-such.nnue", "setoption name Use NNUE value false",
    "setoption name Use NNUE value true",
  };

  EngineProcess e;
  e.sync();
  for (const char* cmd : cmds)
  {
      EXPECT_EQ(e.ask(cmd), Lines{}) << cmd;
      auto perft = e.perft("go perft 1");
      ASSERT_EQ(perft.size(), 23u) << "after " << cmd;
      EXPECT_EQ(perft[21], "Nodes searched: 20") << "after " << cmd;
  }
  EXPECT_EQ(e.wait_exit(), 0);
  EXPECT_EQ(e.stderr_text(), "");
}
