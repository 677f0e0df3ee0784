// Tablebase probe speed: WDL and DTZ probes per second over random legal
// positions of every table in a directory, on the first pass after the
// tables were registered (each table mapped and parsed on its first probe)
// and on later passes (tables mapped).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "bitboard.h"
#include "init.h"
#include "position.h"
#include "tablebases/tbprobe.h"
#include "tool_args.h"
#include "../tests/unit/tablebase_helpers.h"

using namespace Vantrel;
using namespace Vantrel::Tablebases;

namespace {

struct Board {
  StateInfo st;
  Position pos;
};

// Probes per second of one pass over all positions
template<typename Probe>
double pass(std::deque<Board>& boards, Probe probe, int& failed) {
  auto t0 = std::chrono::steady_clock::now();
  failed = 0;
  for (Board& b : boards)
  {
      ProbeState s;
      probe(b.pos, &s);
      failed += s == PROBE_FAILED;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return double(boards.size()) / secs;
}

template<typename Probe>
void measure(const char* name, const std::string& dir, std::deque<Board>& boards, int warmPasses, Probe probe) {
  int failed;
  Tablebases::init(dir); // Drops every mapping
  double cold = pass(boards, probe, failed);
  double warm = 0;
  for (int i = 0; i < warmPasses; ++i)
      warm = std::max(warm, pass(boards, probe, failed));
  std::printf("%s probes/s: cold %.0f, warm %.0f (%zu positions, %d failed)\n",
              name, cold, warm, boards.size(), failed);
}

} // namespace

int main(int argc, char** argv) {

  Train::ToolArgs args("Usage: tb_bench <directory> [positions (20000)] [warm passes (5)]");
  const std::vector<std::string> plain = args.parse(argc, argv, 1, 3);
  const std::string dir = plain[0];
  const int count = plain.size() > 1 ? int(std::min<uint64_t>(args.number(plain[1], "position count", 1), 1u << 30)) : 20000;
  const int warmPasses = plain.size() > 2 ? int(std::min<uint64_t>(args.number(plain[2], "pass count"), 1000)) : 5;

  init_tables();

  auto codes = TablebaseTest::signatures(dir);
  if (codes.empty())
  {
      std::fprintf(stderr, "No tables in %s\n", dir.c_str());
      return 1;
  }

  std::mt19937_64 rng(1);
  std::deque<Board> boards;
  for (int i = 0; i < count; ++i)
  {
      boards.emplace_back();
      boards.back().pos.set(TablebaseTest::random_fen(codes[i % codes.size()], rng),
                            false, &boards.back().st);
  }

  std::printf("%zu tables\n", codes.size());
  measure("WDL", dir, boards, warmPasses, probe_wdl_score);
  measure("DTZ", dir, boards, warmPasses, probe_dtz);
  return 0;
}
