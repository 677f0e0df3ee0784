// Colour symmetry of the classical evaluation: a position and its colour
// mirror must get the same value from the side to move's point of view. Any
// difference is a bug in some term, never a tolerance.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "eval_support.h"
#include "movegen.h"

using namespace Vantrel;
using namespace EvalTest;

namespace {

struct SuiteFile { const char* name; bool chess960; };

const SuiteFile Suites[] = {
  { "standard.epd", false }, { "chess960.epd", true }, { "chess960-xfen.epd", true }
};

std::vector<std::string> read_fens(const std::string& file) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/perft/" + file);
  std::vector<std::string> fens;
  for (std::string line; std::getline(in, line); )
      if (!line.empty())
          fens.push_back(line.substr(0, line.find(';')));
  return fens;
}

// Evaluates the position and its mirror, both set up afresh from the FEN.
// Returns an empty string when they agree, else a description.
std::string asymmetry(const std::string& fen, bool chess960, const Eval::Inputs& in) {
  TestPosition original(fen, chess960);
  TestPosition mirrored(fen, chess960);
  mirrored.pos.flip();

  const Value v = Eval::evaluate(original.pos, eval_caches(), in);
  const Value m = Eval::evaluate(mirrored.pos, eval_caches(), in);
  if (v == m)
      return "";
  return fen + " evaluates " + std::to_string(v) + ", its mirror "
       + mirrored.pos.fen() + " " + std::to_string(m);
}

// Random legal moves from a start position, every reached position checked.
// The generator is seeded per suite position, so the walk is reproducible.
int random_walk(const std::string& fen, bool chess960, int plies, uint32_t seed,
                const Eval::Inputs& in, std::vector<std::string>& failures) {
  std::mt19937 rng(seed);
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(fen, chess960, &states.back());

  int visited = 0;
  for (int ply = 0; ply < plies; ++ply)
  {
      MoveList<LEGAL> moves(pos);
      if (!moves.size())
          break;
      const Move m = *(moves.begin() + rng() % moves.size());
      states.emplace_back();
      pos.do_move(m, states.back());

      // The evaluation of the reached position must not depend on how it
      // was reached: its FEN copy gets the same value.
      TestPosition copy(pos.fen(), chess960);
      const Value reached = Eval::evaluate(pos, eval_caches(), in);
      const Value fresh = Eval::evaluate(copy.pos, eval_caches(), in);
      if (reached != fresh)
          failures.push_back(pos.fen() + " after moves " + std::to_string(reached)
                             + ", from its FEN " + std::to_string(fresh));

      std::string a = asymmetry(pos.fen(), chess960, in);
      if (!a.empty())
          failures.push_back(a);
      ++visited;
  }
  return visited;
}

// The first ten failures one by one, then how many there were.
void expect_none(const std::vector<std::string>& failures, const char* what) {
  for (size_t i = 0; i < failures.size() && i < 10; ++i)
      ADD_FAILURE() << failures[i];
  EXPECT_TRUE(failures.empty()) << failures.size() << " " << what;
}

} // namespace

TEST(EvalSymmetry, PerftSuitePositions) {
  const Eval::Inputs in = inputs(); // every term on, the inner damping too
  int checked = 0;
  std::vector<std::string> failures;
  for (const SuiteFile& suite : Suites)
      for (const std::string& fen : read_fens(suite.name))
      {
          std::string a = asymmetry(fen, suite.chess960, in);
          if (!a.empty())
              failures.push_back(a);
          ++checked;
      }

  EXPECT_EQ(checked, 174 + 960 + 5);
  expect_none(failures, "asymmetric positions");
}

// At least ten thousand positions away from the suites, of every phase: each
// suite position is the start of a walk of random legal moves.
TEST(EvalSymmetry, RandomPlayFromSuites) {
  std::vector<std::string> failures;
  int visited = 0;
  uint32_t seed = 20261222;

  for (StyleZone z : { ZONE_NONE, ZONE_BALANCED })
  {
      const Eval::Inputs in = inputs(z);
      for (const SuiteFile& suite : Suites)
          for (const std::string& fen : read_fens(suite.name))
              visited += random_walk(fen, suite.chess960, z == ZONE_NONE ? 12 : 4, seed++, in, failures);
  }

  RecordProperty("positions", visited);
  EXPECT_GE(visited, 10000);
  expect_none(failures, "failures");
}

// Long walks reach the endgames the suites lack: scale factors, endgame
// functions, passed pawns near promotion.
TEST(EvalSymmetry, LongRandomGames) {
  std::vector<std::string> failures;
  int visited = 0;
  const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  for (uint32_t game = 0; game < 40; ++game)
      visited += random_walk(start, false, 300, 7000 + game, inputs(), failures);

  RecordProperty("positions", visited);
  EXPECT_GE(visited, 2000);
  expect_none(failures, "failures");
}

// The strength switches remove whole terms; what is left must stay symmetric.
TEST(EvalSymmetry, WithTermsSwitchedOff) {
  std::vector<std::string> failures;
  const Eval::TermSwitches settings[] = {
    { false, true, true }, { true, false, true }, { true, true, false }, { false, false, false }
  };
  for (const Eval::TermSwitches& set : settings)
  {
      const Eval::Inputs in = inputs(ZONE_NONE, set);
      for (const SuiteFile& suite : Suites)
          for (const std::string& fen : read_fens(suite.name))
          {
              std::string a = asymmetry(fen, suite.chess960, in);
              if (!a.empty())
                  failures.push_back(a);
          }
  }
  expect_none(failures, "asymmetric positions");
}
