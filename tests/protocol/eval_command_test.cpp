// The "eval" command with the classical evaluation: the term table and the
// summary lines, as a GUI user sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> eval_lines(const std::string& position) {
  EngineProcess engine;
  engine.ask("setoption name Use NNUE value false");
  engine.ask(position);
  auto lines = engine.ask("eval");
  engine.send("quit");
  engine.wait_exit();
  return lines;
}

} // namespace

TEST(EvalCommand, InCheckThereIsNoEvaluation) {
  auto lines = eval_lines("position fen 4k3/8/8/8/8/8/4q3/4K3 w - - 0 1");
  EXPECT_TRUE(contains(lines, "info string classical evaluation enabled"));
  EXPECT_TRUE(contains(lines, "Final evaluation: none (in check)"));
  EXPECT_FALSE(contains(lines, "     Term    |    White    |    Black    |    Total   "));
}

// The start position is balanced in every term: only the tempo remains,
// 28 / 208 = 0.13 pawns for White to move, -0.13 from White's side when
// Black is to move.
TEST(EvalCommand, StartPositionTable) {
  auto lines = eval_lines("position startpos");
  const std::vector<std::string> expected = {
    "     Term    |    White    |    Black    |    Total   ",
    "             |   MG    EG  |   MG    EG  |   MG    EG ",
    " ------------+-------------+-------------+------------",
  };
  auto header = std::search(lines.begin(), lines.end(), expected.begin(), expected.end());
  ASSERT_NE(header, lines.end());
  EXPECT_EQ(*(header + 3), "    Material |  ----  ---- |  ----  ---- |  0.00  0.00");
  EXPECT_EQ(*(header + 17), "       Total |  ----  ---- |  ----  ---- |  0.00  0.00");
  EXPECT_TRUE(contains(lines, "Classical evaluation: 0.13 (white side)"));
  EXPECT_TRUE(contains(lines, "Final evaluation:     0.13 (white side)"));

  lines = eval_lines("position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_TRUE(contains(lines, "Final evaluation:     -0.13 (white side)"));
}
