// Speed of the classical evaluation over a fixed, reproducible set of
// positions: once with the material and pawn caches warm, once with every
// probe missing. Also prints the term table of a FEN ("trace <fen>").
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bitboard.h"
#include "evaluate.h"
#include "init.h"
#include "material.h"
#include "movegen.h"
#include "position.h"
#include "thread.h"
#include "tool_args.h"

using namespace Vantrel;

namespace {

// Start points of the random games: opening, middlegame and endgame.
const char* Seeds[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
  "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
  "2r2rk1/1bqnbppp/p2ppn2/1p6/3NP3/1BN1BP2/PPPQ2PP/2KR3R b - - 3 13",
  "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  "3r2k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 30",
  "8/5pk1/6p1/3B4/1b6/6P1/5PK1/8 b - - 0 40",
};

// xorshift64*, fixed seed: the same positions on every run and machine.
uint64_t next_random(uint64_t& s) {
  s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
  return s * 2685821657736338717ULL;
}

// FENs reached by random legal play from the seeds, skipping positions in
// check (the search never evaluates those).
std::vector<std::string> make_positions(size_t count) {
  std::vector<std::string> fens;
  uint64_t rng = 1070372;
  for (size_t game = 0; fens.size() < count; ++game)
  {
      std::deque<StateInfo> states(1);
      Position pos;
      pos.set(Seeds[game % (sizeof(Seeds) / sizeof(Seeds[0]))], false, &states.back());
      for (int ply = 0; ply < 60 && fens.size() < count; ++ply)
      {
          MoveList<LEGAL> moves(pos);
          if (!moves.size())
              break;
          states.emplace_back();
          pos.do_move(*(moves.begin() + next_random(rng) % moves.size()), states.back());
          if (!pos.checkers())
              fens.push_back(pos.fen());
      }
  }
  return fens;
}

struct Placed {
  StateInfo st;
  Position pos;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char* argv[]) {

  Train::ToolArgs args("Usage: eval_bench [positions (2000)] [passes (1000)]\n"
                       "       eval_bench trace <fen>");
  const std::vector<std::string> plain = args.parse(argc, argv, 0, 7);
  const bool trace = !plain.empty() && plain[0] == "trace";
  if ((trace && plain.size() < 2) || (!trace && plain.size() > 2))
      args.fail("Wrong number of arguments");

  init_tables();

  auto caches = std::make_unique<Eval::Caches>();
  const Eval::Inputs in; // Outside a search: no style zone, no lazy exit, every term

  if (trace)
  {
      std::string fen;
      for (size_t i = 1; i < plain.size(); ++i)
          fen += (i > 1 ? " " : "") + plain[i];
      if (!Position::fen_error(fen, false).empty())
          args.fail("Not a playable position: " + fen);
      Placed p;
      p.pos.set(fen, false, &p.st);
      std::cout << Eval::trace(p.pos, *caches, in) << std::endl;
      return 0;
  }

  const size_t count = plain.size() > 0 ? args.number(plain[0], "position count", 1) : 2000;
  const int passes = plain.size() > 1 ? int(std::min<uint64_t>(args.number(plain[1], "pass count", 1), 1u << 30)) : 1000;

  // Random play leaves many lopsided positions, where the second lazy exit
  // skips threats and space; the balanced subset (no endgame function
  // either) runs every term.
  std::vector<std::unique_ptr<Placed>> all, balanced;
  for (const std::string& fen : make_positions(count))
  {
      all.emplace_back(new Placed);
      all.back()->pos.set(fen, false, &all.back()->st);
      if (   std::abs(Eval::classical(all.back()->pos, *caches, in)) < 600
          && !Material::probe(all.back()->pos, caches->material)->specialized_eval_exists())
      {
          balanced.emplace_back(new Placed);
          balanced.back()->pos.set(fen, false, &balanced.back()->st);
      }
  }

  int64_t checksum = 0;
  std::cout << "Positions reached by random play: " << all.size()
            << ", of which balanced (|eval| < 600, no endgame function): " << balanced.size()
            << "; " << passes << " passes each\n";

  for (auto* set : { &all, &balanced })
  {
      // Warm: every material and pawn configuration is already cached.
      for (auto& p : *set)
          checksum += Eval::classical(p->pos, *caches, in);

      auto start = std::chrono::steady_clock::now();
      for (int pass = 0; pass < passes; ++pass)
          for (auto& p : *set)
              checksum += Eval::classical(p->pos, *caches, in);
      const double warm = seconds_since(start);

      // Cold: the two cache entries of each position are invalidated just
      // before it is evaluated, so both probes recompute.
      start = std::chrono::steady_clock::now();
      for (int pass = 0; pass < passes; ++pass)
          for (auto& p : *set)
          {
              caches->material[p->pos.material_key()]->key = 0;
              caches->pawns[p->pos.pawn_key()]->key = 0;
              checksum += Eval::classical(p->pos, *caches, in);
          }
      const double cold = seconds_since(start);

      const double evals = double(set->size()) * passes;
      std::cout << (set == &all ? "All positions     " : "Balanced positions")
                << "  warm caches: " << uint64_t(evals / warm) << " evals/s"
                << "   cold caches: " << uint64_t(evals / cold) << " evals/s\n";
  }
  std::cout << "Checksum: " << checksum << std::endl;
  return 0;
}
