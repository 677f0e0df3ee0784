// Hash table speed: time to clear a table with 1 and with N workers, and
// probe+store throughput with random keys.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "misc.h"
#include "tool_args.h"
#include "tt.h"

using namespace Vantrel;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double best_clear(size_t workers, int repeats) {
  double best = 1e9;
  for (int i = 0; i < repeats; ++i)
  {
      auto t0 = std::chrono::steady_clock::now();
      TT.clear(workers);
      best = std::min(best, seconds_since(t0));
  }
  return best;
}

// Writes a slot of every bucket, so that every page is in memory as after a
// long search
void touch_every_bucket() {
  const uint64_t n = TT.bucket_count();
  const Key step = ~Key(0) / n;
  for (uint64_t i = 0; i < n; ++i)
  {
      const Key k = step * i + step / 2;
      TT.bucket_for(k)->store(k, VALUE_ZERO, false, BOUND_EXACT, 1, MOVE_NONE, VALUE_NONE, TT.current_age());
  }
}

// One search-like access: probe, and store when the key was not found
double probe_store_rate(uint64_t ops) {
  PRNG rng(1070372);
  uint64_t hits = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < ops; ++i)
  {
      // Keys from a pool of twice the slot count, so that about half are hits
      Key k = rng.rand<Key>() % (TT.bucket_count() * 6);
      k = k * 0x9E3779B97F4A7C15ULL;
      bool found;
      TTSlot* s = TT.probe(k, found);
      if (found)
          hits++;
      else
          s->store(k, Value(int(k & 1023) - 512), false, BOUND_LOWER, int(k % 20), Move(k & 0xFFF), VALUE_NONE, TT.current_age());
  }
  double t = seconds_since(t0);
  std::printf("  (%.1f%% hits)\n", 100.0 * hits / ops);
  return ops / t;
}

} // namespace

int main(int argc, char* argv[]) {

  Train::ToolArgs args("Usage: tt_bench [megabytes (1024)] [workers (8)] [operations (20000000)]");
  const std::vector<std::string> plain = args.parse(argc, argv, 0, 3);
  const size_t mb = plain.size() > 0 ? args.number(plain[0], "size in megabytes", 1) : 1024;
  const size_t workers = plain.size() > 1 ? args.number(plain[1], "worker count", 1) : 8;
  const uint64_t ops = plain.size() > 2 ? args.number(plain[2], "operation count", 1) : 20000000;

  // A new table is only mapped; its first clear writes the pages a search
  // has touched, none yet
  TT.resize(1);
  auto t0 = std::chrono::steady_clock::now();
  TT.resize(mb);
  std::printf("resize to %zu MB (allocation only): %.3f s\n", mb, seconds_since(t0));
  std::printf("first clear of the new table, %zu workers: %.3f s\n", workers, best_clear(workers, 1));
  touch_every_bucket();

  std::printf("clear of the mapped %zu MB table, 1 worker: %.3f s\n", mb, best_clear(1, 3));
  std::printf("clear of the mapped %zu MB table, %zu workers: %.3f s\n", mb, workers, best_clear(workers, 3));

  for (size_t size : { size_t(16), mb })
  {
      TT.resize(size);
      std::printf("probe+store, %zu MB table, %llu operations:\n", size, (unsigned long long)ops);
      double rate = probe_store_rate(ops);
      std::printf("  %.1f million operations per second\n", rate / 1e6);
  }
  return 0;
}
