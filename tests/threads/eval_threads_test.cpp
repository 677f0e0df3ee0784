// The classical evaluation runs on every search thread at once: each thread
// has its own material and pawn caches and nothing else is written, so
// concurrent evaluations give exactly what a lone thread gives.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "evaluate.h"
#include "movegen.h"
#include "position.h"
#include "thread.h"

using namespace Vantrel;

namespace {

std::vector<std::string> suite_fens() {
  std::ifstream in(std::string(TESTDATA_DIR) + "/perft/standard.epd");
  std::vector<std::string> fens;
  for (std::string line; std::getline(in, line); )
      if (!line.empty())
          fens.push_back(line.substr(0, line.find(';')));
  return fens;
}

// Sum of the classical values along random games from every suite position;
// the moves depend on the seed only.
uint64_t walk_all(const std::vector<std::string>& fens, Eval::Caches& caches, uint64_t seed) {
  PRNG rng(seed);
  uint64_t sum = 0;
  for (const std::string& fen : fens)
  {
      std::deque<StateInfo> states(1);
      Position pos;
      pos.set(fen, false, &states.back());
      for (int ply = 0; ply < 16; ++ply)
      {
          MoveList<LEGAL> moves(pos);
          if (!moves.size())
              break;
          states.emplace_back();
          pos.do_move(*(moves.begin() + rng.rand<uint64_t>() % moves.size()), states.back());
          sum = sum * 31 + uint64_t(int64_t(Eval::evaluate(pos, caches, Eval::Inputs())));
      }
  }
  return sum;
}

} // namespace

TEST(EvalThreads, ConcurrentEvaluationsMatchALoneThread) {
  const std::vector<std::string> fens = suite_fens();
  ASSERT_FALSE(fens.empty());

  constexpr int N = 4;
  std::vector<std::unique_ptr<Eval::Caches>> owners;
  for (int i = 0; i < N; ++i)
      owners.emplace_back(new Eval::Caches());

  // Expected sums, one thread at a time
  uint64_t expected[N];
  for (int i = 0; i < N; ++i)
      expected[i] = walk_all(fens, *owners[i], 1000 + i);

  // Fresh caches would not matter; the same caches now run concurrently
  uint64_t got[N];
  std::vector<std::thread> workers;
  for (int i = 0; i < N; ++i)
      workers.emplace_back([&, i] { got[i] = walk_all(fens, *owners[i], 1000 + i); });
  for (auto& w : workers)
      w.join();

  for (int i = 0; i < N; ++i)
      EXPECT_EQ(got[i], expected[i]) << "thread " << i;
}
