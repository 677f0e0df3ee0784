// Speed of the evaluation tables, single-threaded: the KPK bitbase build,
// the material and pawn cache probes on a hit and on a miss, the king shelter
// and a few endgame functions.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bitboard.h"
#include "endgame.h"
#include "init.h"
#include "material.h"
#include "pawns.h"
#include "position.h"
#include "tool_args.h"

using namespace Vantrel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every timed loop visits the whole list, so changing a position changes both the averages and the
// checksums, and results from before and after cannot be compared.
const char* Fens[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
  "r1bq1rk1/pp2bppp/2n2n2/3p4/3P4/2NB1N2/PP3PPP/R1BQ1RK1 w - - 0 10",
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  "4k3/8/1r6/4P3/4K3/8/8/R7 w - - 0 1",
  "8/8/8/3k4/8/8/8/R1b1K3 w - - 0 1",
  "6k1/5pp1/7p/8/8/7P/5PP1/6K1 w - - 0 1",
  "4k3/8/4K3/4P3/8/8/8/8 w - - 0 1",
};

// st is declared before pos, so it is built first and destroyed last. It lives on the heap, so the
// address given to set() stays the same for the life of the board.
struct Board {
  explicit Board(const std::string& fen) : st(std::make_unique<StateInfo>()) {
    pos.set(fen, false, st.get());
  }
  std::unique_ptr<StateInfo> st;
  Position pos;
};

// Printing the checksum makes the results of the timed calls observable, so the optimiser cannot
// drop the work. As an example, 1600000 calls in 0.016 s give 10 ns per call.
void report(const char* label, uint64_t calls, double secs, int64_t checksum) {
  std::cout << label << ": " << calls << " calls, "
            << (secs * 1e9 / double(calls)) << " ns/call"
            << " (checksum " << checksum << ")" << std::endl;
}

} // namespace

int main(int argc, char* argv[]) {

  Train::ToolArgs args("Usage: evaltables_bench [iterations (200000)]");
  const std::vector<std::string> plain = args.parse(argc, argv, 0, 1);
  // Clamped before the cast because the loops count in int: a request for 5000000000 runs
  // 1073741824 iterations.
  const int iterations = plain.empty() ? 200000 : int(std::min<uint64_t>(args.number(plain[0], "iteration count", 1), 1u << 30));

  init_tables();

  auto start = Clock::now();
  Bitbases::solve(); // the engine ships the result; this is what a start would cost without it
  std::cout << "KPK bitbase solve: " << int64_t(seconds_since(start) * 1000) << " ms" << std::endl;

  std::vector<std::unique_ptr<Board>> boards;
  for (const char* fen : Fens)
      boards.push_back(std::make_unique<Board>(fen));

  auto materialTable = std::make_unique<Material::Table>();
  auto pawnTable = std::make_unique<Pawns::Table>();
  // Widened before multiplying, since 2^30 iterations over 8 boards is 2^33 and would overflow 32
  // bits. The default gives 200000 * 8 = 1600000 calls.
  const uint64_t calls = uint64_t(iterations) * boards.size();
  int64_t sum = 0;

  // Hits: the entries stay valid across the loop
  start = Clock::now();
  // The table starts out empty, so the first round fills it and is timed along with the hits. Over
  // many iterations its share is negligible.
  for (int i = 0; i < iterations; ++i)
      for (auto& b : boards)
          sum += Material::probe(b->pos, *materialTable)->game_phase();
  report("Material probe, hit", calls, seconds_since(start), sum);

  // Misses: the key is spoiled after each probe, so every probe recomputes
  sum = 0;
  start = Clock::now();
  for (int i = 0; i < iterations; ++i)
      for (auto& b : boards)
      {
          // The entry is used before its key is cleared, and the next probe of this board has to
          // fill it again. The time therefore covers probe and recomputation together.
          Material::Entry* e = Material::probe(b->pos, *materialTable);
          sum += mg_value(e->imbalance_score());
          e->key = 0;
      }
  report("Material probe, miss", calls, seconds_since(start), sum);

  sum = 0;
  start = Clock::now();
  for (int i = 0; i < iterations; ++i)
      for (auto& b : boards)
          sum += mg_value(Pawns::probe(b->pos, *pawnTable)->pawn_score(WHITE));
  report("Pawn probe, hit", calls, seconds_since(start), sum);

  sum = 0;
  start = Clock::now();
  for (int i = 0; i < iterations; ++i)
      for (auto& b : boards)
      {
          Pawns::Entry* e = Pawns::probe(b->pos, *pawnTable);
          sum += mg_value(e->pawn_score(WHITE)) + e->blocked_count();
          e->key = 0;
      }
  report("Pawn probe, miss", calls, seconds_since(start), sum);

  // King shelter recomputed every time (the cached square is reset)
  sum = 0;
  start = Clock::now();
  for (int i = 0; i < iterations; ++i)
      for (auto& b : boards)
      {
          Pawns::Entry* e = Pawns::probe(b->pos, *pawnTable);
          // Must be repeated in every iteration, because king_safety() remembers the square it
          // last computed for. One reported call covers both colours.
          e->kingSquare[WHITE] = e->kingSquare[BLACK] = SQ_NONE;
          sum += mg_value(e->king_safety<WHITE>(b->pos)) + mg_value(e->king_safety<BLACK>(b->pos));
      }
  report("King shelter, both sides, recomputed", calls, seconds_since(start), sum);

  // Specialised functions through the cached material entry
  sum = 0;
  start = Clock::now();
  for (int i = 0; i < iterations; ++i)
      for (auto& b : boards)
      {
          // The previous material loop left its keys spoiled, so the first round refills the
          // entries and later rounds can reuse them.
          Material::Entry* e = Material::probe(b->pos, *materialTable);
          // A board takes one branch or the other, and either counts as one call, though the
          // second asks for two scale factors. The reported time is an average over both kinds,
          // with the probe included.
          if (e->specialized_eval_exists())
              sum += e->evaluate(b->pos);
          else
              sum += e->scale_factor(b->pos, WHITE) + e->scale_factor(b->pos, BLACK);
      }
  report("Endgame function or scale factors via the material entry", calls, seconds_since(start), sum);

  return 0;
}
