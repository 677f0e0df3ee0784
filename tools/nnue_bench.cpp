// nnue_bench: network evaluations per second on the paths the search uses.
// Usage: nnue_bench [network file] [nodes]
// Without a file a generated network (seed 1) is used.
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bitboard.h"
#include "evaluate.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"
#include "network/evaluate_nnue.h"
#include "network/nnue_common.h"
#include "network/nnue_generator.h"

using namespace Vantrel;

namespace {

const char* Fens[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
  "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8",
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  "2r3k1/1q3ppp/p3p3/1p1nP3/3P4/P2B1Q2/1P3PPP/2R3K1 b - - 0 25",
};

// A search-like walk: evaluate every node, try a few random moves below it
// and take each back again.
uint64_t walk(Position& pos, PRNG& rng, int depth, uint64_t& sink) {
  sink += uint64_t(Eval::NNUE::evaluate(pos));
  if (depth == 0)
      return 1;
  MoveList<LEGAL> moves(pos);
  uint64_t nodes = 1;
  for (int k = 0; k < 3 && moves.size(); ++k)
  {
      Move m = moves.begin()[rng.rand<uint64_t>() % moves.size()];
      StateInfo st;
      pos.do_move(m, st);
      nodes += walk(pos, rng, depth - 1, sink);
      pos.undo_move(m);
  }
  return nodes;
}

} // namespace

int main(int argc, char* argv[]) {

  PSQT::init();
  Bitboards::init();
  Position::init();
  Eval::useNNUE = true;

  std::string bytes;
  if (argc > 1 && std::string(argv[1]) != "-")
  {
      std::ifstream in(argv[1], std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      bytes = s.str();
  }
  else
  {
      std::ostringstream s;
      Eval::NNUE::write_random_network(s, 1, "bench");
      bytes = s.str();
  }
  std::istringstream stream(bytes);
  if (!Eval::NNUE::load_eval("bench", stream))
  {
      std::cerr << "The network could not be loaded" << std::endl;
      return 1;
  }
  const uint64_t target = argc > 2 ? std::stoull(argv[2]) : 3000000;

  std::cout << "Inference path: " << Eval::NNUE::SimdName << std::endl;

  uint64_t sink = 0, nodes = 0;
  PRNG rng(2026);
  TimePoint start = now();
  while (nodes < target)
      for (const char* fen : Fens)
      {
          Position pos;
          StateInfo st;
          pos.set(fen, false, &st, nullptr);
          nodes += walk(pos, rng, 7, sink);
      }
  TimePoint elapsed = std::max<TimePoint>(1, now() - start);
  std::cout << "Incremental: " << nodes << " evaluations in " << elapsed << " ms, "
            << nodes * 1000 / uint64_t(elapsed) << " evaluations/s" << std::endl;

  // Every evaluation from scratch, for comparison
  uint64_t fresh = 0;
  start = now();
  while (fresh < target / 10)
      for (const char* fen : Fens)
      {
          Position pos;
          StateInfo st;
          pos.set(fen, false, &st, nullptr);
          sink += uint64_t(Eval::NNUE::evaluate(pos));
          fresh++;
      }
  elapsed = std::max<TimePoint>(1, now() - start);
  std::cout << "Refresh:     " << fresh << " evaluations in " << elapsed << " ms, "
            << fresh * 1000 / uint64_t(elapsed) << " evaluations/s" << std::endl;

  return sink == 42 ? 2 : 0; // keeps the work from being optimised away
}
