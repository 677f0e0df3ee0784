// The "eval" command: the term table and the summary lines, as a GUI user
// sees them, and the fixed inputs it evaluates with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The value in pawns of the line that begins with `label`, NaN without one
double value_after(const std::vector<std::string>& lines, const std::string& label) {
  for (const std::string& l : lines)
      if (l.rfind(label, 0) == 0)
          return std::stod(l.substr(label.size()));
  return std::nan("");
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

// The table shows the position and the options alone, not what an earlier
// search left behind: its clock's tempo, the thread's style zone, the
// strength switches of its "UCI_Elo". The fifty-move counter makes the zone
// show in the classical value.
TEST(EvalCommand, SameTableBeforeAndAfterSearches) {
  EngineProcess engine;
  engine.ask("position fen r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 12 20");
  for (const std::string elo : { "2850", "1500" })
  {
      engine.ask("setoption name UCI_Elo value " + elo);
      const auto before = engine.ask("eval");
      ASSERT_FALSE(std::isnan(value_after(before, "NNUE evaluation:")));
      for (const char* go : { "go depth 6", "go wtime 300 btime 300" })
      {
          engine.send(go);
          engine.wait_for("bestmove");
          EXPECT_EQ(engine.ask("eval"), before) << "UCI_Elo " << elo << ", after " << go;
      }
  }
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

// With the network chosen, the final value is the scaled network value plus
// the tempo of a search without a clock: 28 units, 0.13 pawns. At the start
// position the scale is 1805 / 1024 and nothing is damped.
TEST(EvalCommand, NetworkValueCarriesTheTempoOfASearchWithoutClock) {
  EngineProcess engine;
  engine.ask("position startpos");
  const auto lines = engine.ask("eval");
  const double network = value_after(lines, "NNUE evaluation:");
  const double final = value_after(lines, "Final evaluation:");
  ASSERT_FALSE(std::isnan(network) || std::isnan(final));
  // Each printed value is rounded to 0.005 pawns
  EXPECT_NEAR(final, 28 / 208.0 + 1805 / 1024.0 * network, 0.02);
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}
