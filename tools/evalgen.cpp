// evalgen: many cheap training positions labelled with the classical
// evaluation, to give a new network the classical knowledge before it is
// trained on search scores.
//
// Each position is a record of a datagen file (the seeds) followed by a few
// random legal plies. Only quiet positions are kept: not in check, and no
// capture or promotion that wins material by exchange, so the static value
// means what a search would find. The score is the engine's evaluation with
// "Use NNUE" off; the result field is 0 (train these with lambda 1).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bitboard.h"
#include "evaluate.h"
#include "init.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "thread.h"
#include "tool_args.h"
#include "train_data.h"

using namespace Vantrel;
using namespace Vantrel::Train;

namespace {

struct Args {
  std::string seeds, out;
  uint64_t positions = 0;
  int plies = 6, threads = 4;
  uint64_t seed = 1;
};

const char* Usage =
  "Usage: evalgen --seeds FILE --out FILE --positions N [options]\n"
  "  --seeds FILE       datagen records to start from\n"
  "  --out FILE         where the N positions are appended\n"
  "  --plies N (6)      random plies after a seed, uniformly 0..N\n"
  "  --threads N (4)  --seed N (1)";

void parse(int argc, char* argv[], Args& a) {
  ToolArgs args(Usage);
  args.option("--seeds", a.seeds).option("--out", a.out).option("--positions", a.positions, 1)
      .option("--plies", a.plies, 0).option("--threads", a.threads, 1).option("--seed", a.seed, 1);
  args.parse(argc, argv);
  if (a.seeds.empty() || a.out.empty() || !a.positions)
      args.fail("--seeds, --out and --positions are required");
}

} // namespace

int main(int argc, char* argv[]) {

  Args args;
  parse(argc, argv, args);

  init_tables();

  std::vector<PackedEntry> seeds;
  if (!read_file(args.seeds, seeds) || seeds.empty())
  {
      std::cerr << "Could not read seeds from " << args.seeds << std::endl;
      return 1;
  }

  std::mutex fileMutex;
  // A position is written once a thread has claimed one of the N slots, so
  // the file gets N whatever the threads' pace (each writes in blocks)
  std::atomic<std::size_t> written{0}, claimed{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();

  auto worker = [&](int index) {
      auto caches = std::make_unique<Eval::Caches>();
      const Eval::Inputs in; // Outside a search: no style zone, no lazy exit, every term
      PRNG rng(args.seed * 0x9E3779B97F4A7C15ULL + uint64_t(index) + 1);
      std::vector<PackedEntry> out;
      StateInfo states[64];

      while (claimed < args.positions && !failed)
      {
          const PackedEntry& e = seeds[rng.rand<uint64_t>() % seeds.size()];
          Position pos;
          pos.set(to_fen(e), false, &states[0]);
          const int plies = int(rng.rand<uint64_t>() % uint64_t(args.plies + 1));
          bool ok = true;
          for (int p = 0; p < plies && ok; ++p)
          {
              MoveList<LEGAL> moves(pos);
              ok = moves.size() > 0;
              if (ok)
                  pos.do_move(*(moves.begin() + rng.rand<uint64_t>() % moves.size()), states[p + 1]);
          }
          if (!ok || !is_quiet(pos) || !MoveList<LEGAL>(pos).size())
              continue;

          const Value v = Eval::evaluate(pos, *caches, in);
          if (std::abs(v) > MaxRecordedScore)
              continue;
          if (claimed++ >= args.positions)
              break;
          out.push_back(pack(pos, v, 0));

          if (out.size() >= 65536)
          {
              std::lock_guard<std::mutex> lock(fileMutex);
              if (!append_file(args.out, out))
                  failed = true;
              written += out.size();
              out.clear();
          }
      }
      std::lock_guard<std::mutex> lock(fileMutex);
      if (!out.empty() && !append_file(args.out, out))
          failed = true;
      written += out.size();
  };

  std::vector<std::thread> workers;
  for (int t = 0; t < args.threads; ++t)
      workers.emplace_back(worker, t);
  for (std::thread& w : workers)
      w.join();

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed)
  {
      std::cerr << "Could not write " << args.out << std::endl;
      return 1;
  }
  std::printf("done: %zu positions in %.1f s (%.0f/s)\n", written.load(), seconds, double(written) / seconds);
  return 0;
}
