// nnue_bench: network evaluations per second on the paths the search uses.
// Without a file (or with "-") a generated network (seed 1) is used.
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bitboard.h"
#include "evaluate.h"
#include "init.h"
#include "misc.h"
#include "tool_args.h"
#include "movegen.h"
#include "position.h"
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
template<bool Evaluate>
uint64_t walk(Position& pos, PRNG& rng, int depth, uint64_t& sink) {
  if (Evaluate)
      sink += uint64_t(Eval::NNUE::evaluate(pos, nullptr));
  if (depth == 0)
      return 1;
  MoveList<LEGAL> moves(pos);
  uint64_t nodes = 1;
  for (int k = 0; k < 3 && moves.size(); ++k)
  {
      Move m = moves.begin()[rng.rand<uint64_t>() % moves.size()];
      StateInfo st;
      pos.do_move(m, st);
      nodes += walk<Evaluate>(pos, rng, depth - 1, sink);
      pos.undo_move(m);
  }
  return nodes;
}

} // namespace

int main(int argc, char* argv[]) {

  Train::ToolArgs args("Usage: nnue_bench [network file, or - (generated)] [nodes (3000000)]");
  const std::vector<std::string> plain = args.parse(argc, argv, 0, 2);
  const uint64_t target = plain.size() > 1 ? args.number(plain[1], "node count", 1) : 3000000;

  init_tables();

  std::string bytes;
  if (!plain.empty() && plain[0] != "-")
  {
      std::ifstream in(plain[0], std::ios::binary);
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

  std::cout << "Inference path: " << Eval::NNUE::SimdName << std::endl;

  // The same walk twice, with and without evaluating, so that the cost of
  // move generation and do/undo can be taken out.
  uint64_t sink = 0, nodes = 0;
  TimePoint elapsed[2];
  for (int pass = 0; pass < 2; ++pass)
  {
      PRNG rng(2026);
      nodes = 0;
      TimePoint start = now();
      while (nodes < target)
          for (const char* fen : Fens)
          {
              Position pos;
              StateInfo st;
              pos.set(fen, false, &st);
              nodes += pass == 0 ? walk<true>(pos, rng, 7, sink) : walk<false>(pos, rng, 7, sink);
          }
      elapsed[pass] = std::max<TimePoint>(1, now() - start);
  }
  const TimePoint net = std::max<TimePoint>(1, elapsed[0] - elapsed[1]);
  std::cout << "Incremental: " << nodes << " evaluations in " << elapsed[0] << " ms, "
            << nodes * 1000 / uint64_t(elapsed[0]) << " evaluations/s including the walk" << std::endl;
  std::cout << "Walk alone:  " << elapsed[1] << " ms; evaluation alone "
            << nodes * 1000 / uint64_t(net) << " evaluations/s" << std::endl;

  // Every evaluation from scratch, for comparison
  uint64_t fresh = 0;
  TimePoint start = now();
  while (fresh < target / 10)
      for (const char* fen : Fens)
      {
          Position pos;
          StateInfo st;
          pos.set(fen, false, &st);
          sink += uint64_t(Eval::NNUE::evaluate(pos, nullptr));
          fresh++;
      }
  const TimePoint refreshTime = std::max<TimePoint>(1, now() - start);
  std::cout << "Refresh:     " << fresh << " evaluations in " << refreshTime << " ms, "
            << fresh * 1000 / uint64_t(refreshTime) << " evaluations/s" << std::endl;

  return sink == 42 ? 2 : 0; // keeps the work from being optimised away
}
