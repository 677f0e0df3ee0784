/*
 * Checks how the text after "go" turns into search limits and how move text turns into a Move. The
 * first group sends a line through parse(), which runs UCI::parse_limits on the starting position,
 * and then compares single fields. The last test calls UCI::to_move on positions of its own and
 * writes each accepted move back as text.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "position.h"
#include "search.h"
#include "uci.h"

using namespace Vantrel;

namespace {

// The checks for missing fields count on limits starting at 0 and ponder at false.
struct Parsed {
  Search::LimitsType limits;
  bool ponder = false;
};

// The position is needed to read the moves after "searchmoves". It and its state live only for
// this call, and the result holds nothing that points to them.
Parsed parse(const std::string& line) {
  StateInfo st{};
  Position pos;
  pos.set(UCI::StartFEN, false, &st);
  Parsed p;
  std::istringstream is(line);
  UCI::parse_limits(pos, is, p.limits, p.ponder);
  return p;
}

} // namespace

TEST(GoParser, LimitsAndFlags) {
  Parsed p = parse("wtime 300000 btime 299000 winc 2000 binc 1000 movestogo 40 ponder");
  EXPECT_EQ(p.limits.time[WHITE], 300000);
  EXPECT_EQ(p.limits.time[BLACK], 299000);
  EXPECT_EQ(p.limits.inc[WHITE], 2000);
  EXPECT_EQ(p.limits.inc[BLACK], 1000);
  EXPECT_EQ(p.limits.movestogo, 40);
  EXPECT_TRUE(p.ponder);
  EXPECT_TRUE(p.limits.use_time_management());

  // "infinite" takes no number and is stored as 1. Without any clock time, time management is off.
  p = parse("depth 5 infinite");
  EXPECT_EQ(p.limits.depth, 5);
  EXPECT_EQ(p.limits.infinite, 1);
  EXPECT_FALSE(p.ponder);
  EXPECT_FALSE(p.limits.use_time_management());

  // The node count is above 4294967295 and needs more than 32 bits. The unknown last word is
  // ignored.
  p = parse("nodes 123456789012 movetime 500 mate 3 whatever");
  EXPECT_EQ(p.limits.nodes, 123456789012);
  EXPECT_EQ(p.limits.movetime, 500);
  EXPECT_EQ(p.limits.mate, 3);
}

// The first number that does not read ends the line; it and every later
// field stay 0, the earlier ones keep their values.
TEST(GoParser, UnreadableNumbersEndTheLine) {
  Parsed p = parse("wtime 1000 btime x winc 5 depth 7");
  EXPECT_EQ(p.limits.time[WHITE], 1000);
  EXPECT_EQ(p.limits.time[BLACK], 0);
  EXPECT_EQ(p.limits.inc[WHITE], 0);
  EXPECT_EQ(p.limits.depth, 0);

  // A number too large for its field counts as unreadable, just like text, so "depth 7" after it
  // is not reached.
  p = parse("wtime 99999999999999999999 depth 7");
  EXPECT_EQ(p.limits.time[WHITE], 0);
  EXPECT_EQ(p.limits.depth, 0);

  p = parse("depth 9999999999");
  EXPECT_EQ(p.limits.depth, 0);

  // A keyword at the end of the line has no number to read and leaves its field at 0.
  p = parse("depth");
  EXPECT_EQ(p.limits.depth, 0);
}

// A number that reads is held between 1 and MAX_PLY, so 0 and -4 both become 1. The value 0 is
// left to mean that no perft was asked for or its number did not read.
TEST(GoParser, PerftDepthIsHeldInRange) {
  struct { const char* line; int perft; } cases[] = {
    {"perft 3", 3}, {"perft 0", 1}, {"perft -4", 1}, {"perft 246", 246},
    {"perft 5000", MAX_PLY}, {"perft x", 0}, {"depth 2", 0},
  };
  for (const auto& c : cases)
      EXPECT_EQ(parse(c.line).limits.perft, c.perft) << c.line;
}

// Everything after "searchmoves" is a move; texts that are no legal move
// stay in the list as MOVE_NONE, which matches no root move.
TEST(GoParser, SearchmovesTakesTheRestOfTheLine) {
  Parsed p = parse("searchmoves e2e4 depth 5 g1f3 e7e5");
  // Five words give five entries: "depth" and "5" are taken as moves too, and e7e5 is not legal
  // for White in the starting position.
  const std::vector<Move> expected = {
    make_move(SQ_E2, SQ_E4), MOVE_NONE, MOVE_NONE, make_move(SQ_G1, SQ_F3), MOVE_NONE };
  EXPECT_EQ(p.limits.searchmoves, expected);
  EXPECT_EQ(p.limits.depth, 0);
}

// Castling is written as the king's target square (e1g1) in normal chess and as king takes own
// rook (e1h1) in Chess960; each mode refuses the other form. Squares must be in lower case, but
// the promotion letter may be in either case and is required.
TEST(ToMove, NotationOfTheCurrentMode) {
  struct { const char* fen; bool chess960; const char* text; bool found; } cases[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, "e2e4", true},
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, "e7e5", false},
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, "E2E4", false},
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, "e2e4q", false},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1g1", true},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1h1", false},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, "e1h1", true},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, "e1g1", false},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, "e1a1", true},
    {"8/P6k/8/8/8/8/8/K7 w - - 0 1", false, "a7a8Q", true},
    {"8/P6k/8/8/8/8/8/K7 w - - 0 1", false, "a7a8n", true},
    {"8/P6k/8/8/8/8/8/K7 w - - 0 1", false, "a7a8", false},
    {"8/P6k/8/8/8/8/8/K7 w - - 0 1", false, "a7a8k", false},
  };

  for (const auto& c : cases)
  {
      StateInfo st{};
      Position pos;
      pos.set(c.fen, c.chess960, &st);
      std::string text = c.text;
      const Move m = UCI::to_move(pos, text);
      EXPECT_EQ(m != MOVE_NONE, c.found) << c.fen << " " << c.text;
      if (c.found)
      {
          // The way back gives the same text, except that the promotion letter comes out in lower
          // case: "a7a8Q" returns as "a7a8q".
          EXPECT_EQ(UCI::move(m, c.chess960), std::string(c.text).substr(0, 4) +
                    (std::string(c.text).size() == 5 ? std::string(1, char(std::tolower(c.text[4]))) : ""));
      }
  }
}
