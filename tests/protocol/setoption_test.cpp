/*
 * Drives an engine process over its text protocol and checks how it takes "setoption" commands.
 * The first four tests compare the whole answer to each command with the expected lines, so an
 * extra line fails as surely as a missing one. The effect of a value is then observed from
 * outside: in the board printed by "d", in a move count, or in the lines of a search. Within a
 * test the commands go to a single running engine, so options carry over from one row to the next
 * and the order of the rows matters.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

using Lines = std::vector<std::string>;

// Both sides hold both castling rights with rooks on the corner files, so the two notations give
// different text: KQkq with the option off, HAha with it on.
const char* CastlingFen = "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";

// The castling field shows whether UCI_Chess960 is on: the rook files, or KQkq.
std::string castling_field(EngineProcess& e) {
  // The position is sent on every call, so the result does not depend on what was set up before.
  e.ask(CastlingFen);
  for (const auto& l : e.ask("d"))
      if (l.rfind("Fen: ", 0) == 0)
      {
          // "Fen: " is five characters long, so the text starts at the piece placement and the
          // castling rights are its third field: "r3k2r/... w HAha - 0 1" gives "HAha".
          std::istringstream ss(l.substr(5));
          std::string placement, side, castling;
          ss >> placement >> side >> castling;
          return castling;
      }
  // Matches no expected field, so a missing line fails the comparison with a readable message.
  return "(no Fen line)";
}

} // namespace

TEST(SetOption, CheckValuesAreCaseSensitiveAndNamesAreNot) {
  // Each row gives the castling field expected after its command. A refused row repeats the field
  // of the row before it, which is how the test sees that the refusal changed nothing.
  struct { const char* cmd; const char* castling; const char* answer; } steps[] = {
    {"setoption name UCI_Chess960 value TRUE", "KQkq",
     "UCI_Chess960: value TRUE refused (expected true or false); false stays in use"},
    {"setoption name UCI_Chess960 value 1", "KQkq",
     "UCI_Chess960: value 1 refused (expected true or false); false stays in use"},
    {"setoption name UCI_Chess960 value", "KQkq",
     "UCI_Chess960: value (empty) refused (expected a value); false stays in use"},
    {"setoption name uci_CHESS960 value true", "HAha", ""},
    {"setoption name UCI_Chess960 value False", "HAha",
     "UCI_Chess960: value False refused (expected true or false); true stays in use"},
    {"setoption name UCI_Chess960 value yes", "HAha",
     "UCI_Chess960: value yes refused (expected true or false); true stays in use"},
    {"setoption   name   UCI_Chess960   value   false", "KQkq", ""},
  };

  EngineProcess e;
  // A full round trip before the first exact comparison, so that earlier output is not taken for
  // the first answer.
  e.sync();
  for (const auto& s : steps)
  {
      const std::string answer = s.answer;
      // An empty answer in the table means that no line at all may come back, not an empty line.
      EXPECT_EQ(e.ask(s.cmd), answer.empty() ? Lines{} : Lines{"info string " + answer}) << s.cmd;
      EXPECT_EQ(castling_field(e), s.castling) << s.cmd;
  }
}

TEST(SetOption, UnknownNamesAreReported) {
  // The name runs up to "value" or the end of the line, with runs of spaces reduced to one, and
  // must match as a whole: neither "Clear" nor "Move Overhead Extra" finds a neighbouring option.
  // These answers come without the "info string" prefix that refusals carry.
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
// still counting moves shows they were refused. Each refusal is answered
// with one line naming the value and what stays in use; accepted values
// are silent.
TEST(SetOption, RefusedValuesAreAnsweredAndAcceptedOnesAreSilent) {
  // Accepted rows prepare later ones: after "threads value 3" the refusal of 600 must name 3, no
  // longer the default 1. Likewise 64.9 is accepted for Hash and named unrounded in the next
  // refusal.
  struct { const char* cmd; const char* answer; } cases[] = {
    {"setoption name Threads value 0", "Threads: value 0 refused (outside 1..512); 1 stays in use"},
    {"setoption name Threads value 513", "Threads: value 513 refused (outside 1..512); 1 stays in use"},
    {"setoption name Threads value -1", "Threads: value -1 refused (outside 1..512); 1 stays in use"},
    {"setoption name Threads value nan",
     "Threads: value nan refused (expected a number in 1..512); 1 stays in use"},
    {"setoption name Hash value 0", "Hash: value 0 refused (outside 1..33554432); 16 stays in use"},
    {"setoption name Hash value 40000000",
     "Hash: value 40000000 refused (outside 1..33554432); 16 stays in use"},
    {"setoption name Hash value 100000000",
     "Hash: value 100000000 refused (outside 1..33554432); 16 stays in use"},
    {"setoption name hash value 33554433",
     "Hash: value 33554433 refused (outside 1..33554432); 16 stays in use"},
    {"setoption name Hash value inf",
     "Hash: value inf refused (expected a number in 1..33554432); 16 stays in use"},
    {"setoption name Hash value abc",
     "Hash: value abc refused (expected a number in 1..33554432); 16 stays in use"},
    {"setoption name Hash value lots",
     "Hash: value lots refused (expected a number in 1..33554432); 16 stays in use"},
    {"setoption name Hash value", "Hash: value (empty) refused (expected a value); 16 stays in use"},
    {"setoption name threads value 3", ""},
    {"setoption name HASH value 64.9", ""},
    {"setoption name Hash value 0", "Hash: value 0 refused (outside 1..33554432); 64.9 stays in use"},
    {"setoption name Threads value 600", "Threads: value 600 refused (outside 1..512); 3 stays in use"},
    {"setoption name MultiPV value -5", "MultiPV: value -5 refused (outside 1..500); 1 stays in use"},
    {"setoption name Full depth threads value 2", ""},
    {"setoption name  Move   Overhead  value 30", ""},
    {"setoption name Clear Hash", ""}, {"setoption name clear hash value whatever", ""},
    {"setoption name Persisted learning value Double",
     "Persisted learning: value Double refused (expected one of Off, Standard, Self); Off stays in use"},
    {"setoption name Persisted learning value var",
     "Persisted learning: value var refused (expected one of Off, Standard, Self); Off stays in use"},
    {"setoption name MCTS value single", ""}, {"setoption name MCTS value Off", ""},
    {"setoption name SyzygyPath value",
     "SyzygyPath: value (empty) refused (expected a value); <empty> stays in use"},
    {"setoption name SyzygyPath value <empty>", ""},
    {"setoption name UCI_Elo value 1200", "UCI_Elo: value 1200 refused (outside 1350..2850); 2850 stays in use"},
    {"setoption name UCI_Elo value 1349", "UCI_Elo: value 1349 refused (outside 1350..2850); 2850 stays in use"},
    {"setoption name UCI_Elo value 2000", ""},
    {"setoption name UCI_Elo value 3000", "UCI_Elo: value 3000 refused (outside 1350..2850); 2000 stays in use"},
    {"setoption name Ponder value TRUE", "Ponder: value TRUE refused (expected true or false); false stays in use"},
    {"setoption name Ponder value true", ""},
    {"setoption name Ponder value 0", "Ponder: value 0 refused (expected true or false); true stays in use"},
    {"setoption name EvalFile value no-such.nnue", ""}, {"setoption name Use NNUE value false", ""},
    {"setoption name Use NNUE value true", ""},
  };

  EngineProcess e;
  e.sync();
  for (const auto& c : cases)
  {
      const std::string answer = c.answer;
      EXPECT_EQ(e.ask(c.cmd), answer.empty() ? Lines{} : Lines{"info string " + answer}) << c.cmd;
      auto perft = e.perft("go perft 1");
      // Must stop the test on a mismatch, since the next check indexes the list. No position is
      // sent here, so the count is that of the starting position, 20 moves.
      ASSERT_EQ(perft.size(), 23u) << "after " << c.cmd;
      EXPECT_EQ(perft[21], "Nodes searched: 20") << "after " << c.cmd;
  }
  EXPECT_EQ(e.wait_exit(), 0);
  // Looked at after the exit, so it also covers messages written during shutdown.
  EXPECT_EQ(e.stderr_text(), "");
}

// Every spin, check and combo option of the listing refuses values outside
// its type, each with one line that shows the default still in use: none of
// the refusals changed anything.
TEST(SetOption, EveryOptionAnswersARefusedValue) {
  EngineProcess e;
  e.send("uci");
  std::vector<std::string> listing;
  e.wait_for("uciok", &listing);

  int checked = 0;
  for (const std::string& line : listing)
  {
      const size_t typeAt = line.find(" type ");
      if (line.rfind("option name ", 0) != 0 || typeAt == std::string::npos)
          continue;
      // "option name " has 12 characters and " type " has 6. For "option name Hash type spin
      // default 16 ..." typeAt is 16, the name is the 4 characters from 12, and the rest starts at
      // "spin". Cutting at " type " keeps names with spaces whole.
      const std::string name = line.substr(12, typeAt - 12);
      std::istringstream rest(line.substr(typeAt + 6));
      std::string type, word, def, choices;
      rest >> type >> word >> def; // "default" and its first word

      std::vector<std::pair<std::string, std::string>> refused; // value, reason
      if (type == "spin")
      {
          long long min, max;
          // The word reads swallow "min" and "max". The nearest values outside the range are then
          // tried: for 1..512 these are 0 and 513.
          rest >> word >> min >> word >> max;
          const std::string range = std::to_string(min) + ".." + std::to_string(max);
          refused = { {std::to_string(min - 1), "outside " + range},
                      {std::to_string(max + 1), "outside " + range},
                      {"abc", "expected a number in " + range} };
      }
      else if (type == "check")
          refused = { {"TRUE", "expected true or false"}, {"1", "expected true or false"} };
      else if (type == "combo")
      {
          // "default Off var Off var Single var Multi": the current value, then the choices
          while (rest >> word)
              if (word != "var" && choices.find(" " + word + ",") == std::string::npos)
                  choices += " " + word + ",";
          // Drops the comma after the last choice: " Off, Single, Multi," becomes " Off, Single,
          // Multi", whose leading space separates it from "expected one of". At least one choice
          // must have been read.
          choices.pop_back();
          refused = { {"Double", "expected one of" + choices}, {"var", "expected one of" + choices} };
      }
      else
          continue;

      for (const auto& [value, reason] : refused)
      {
          const std::string cmd = "setoption name " + name + " value " + value;
          // The default is expected after every refusal, so a value that slipped through would
          // also show in the next answer.
          EXPECT_EQ(e.ask(cmd), Lines{"info string " + name + ": value " + value + " refused ("
                                      + reason + "); " + def + " stays in use"}) << cmd;
      }
      ++checked;
  }
  // Without this count a listing that no longer parses would skip every line and pass. Adding or
  // removing an option of these types changes the number.
  EXPECT_EQ(checked, 31); // 15 spin, 14 check and 2 combo options
  EXPECT_EQ(e.wait_exit(), 0);
}

// What a search reports follows the options as they are when it starts: a
// change between two searches shows in the second one, and a refused value
// leaves the previous one in force.
TEST(SetOption, ChangesBetweenSearchesReachTheNextSearch) {
  // The flags tell what the next search must show. Each row touches one option while the other
  // keeps its state: turning on UCI_ShowWDL still expects the second line set by the row before.
  struct { const char* cmd; bool secondLine; bool wdl; } steps[] = {
    {"setoption name MultiPV value 1", false, false},
    {"setoption name MultiPV value 2", true, false},
    {"setoption name UCI_ShowWDL value true", true, true},
    {"setoption name MultiPV value 0", true, true}, // refused: 2 stays
    {"setoption name MultiPV value 1", false, true},
    {"setoption name UCI_ShowWDL value false", false, false},
  };

  EngineProcess e;
  e.send("setoption name Use NNUE value false");
  e.send("position startpos");
  e.sync();
  for (const auto& s : steps)
  {
      e.send(s.cmd);
      e.send("go depth 4");
      std::vector<std::string> seen;
      // The answer to a refused value is collected here too, but it matches neither pattern below.
      e.wait_for("bestmove", &seen);
      bool secondLine = false, wdl = false;
      for (const std::string& l : seen)
      {
          // One matching line in the whole search is enough. The closing space keeps numbers such
          // as 20 from counting as 2.
          secondLine = secondLine || l.find(" multipv 2 ") != std::string::npos;
          wdl = wdl || (l.rfind("info depth", 0) == 0 && l.find(" wdl ") != std::string::npos);
      }
      EXPECT_EQ(secondLine, s.secondLine) << s.cmd;
      EXPECT_EQ(wdl, s.wdl) << s.cmd;
  }
}
