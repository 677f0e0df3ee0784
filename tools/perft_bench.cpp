// Perft speed and correctness runs for the move generator, single-threaded.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "bitboard.h"
#include "init.h"
#include "movegen.h"
#include "position.h"
#include "tool_args.h"

using namespace Vantrel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// At depth 1 the number of legal moves is already the leaf count, so no move is made. Depth 0
// would also return the move count instead of 1; run_epd() skips it, and main() asks for a limit
// of at least 1.
uint64_t count_leaves(Position& pos, int depth) {
  return depth <= 1 ? MoveList<LEGAL>(pos).size() : perft<false>(pos, depth);
}

void print_speed(const char* label, uint64_t nodes, double secs) {
  // The tiny substitute avoids a division by zero when the clock did not advance.
  std::cout << label << " nodes " << nodes << " time " << int64_t(secs * 1000) << " ms"
            << " nps " << uint64_t(nodes / (secs > 0 ? secs : 1e-9)) << std::endl;
}

int run_fen(const std::string& fen, int depth, bool chess960) {
  StateInfo st;
  Position pos;
  if (!Position::fen_error(fen, chess960).empty())
  {
      std::cerr << "invalid FEN: " << Position::fen_error(fen, chess960) << std::endl;
      return 1;
  }
  pos.set(fen, chess960, &st);

  auto start = Clock::now();
  uint64_t nodes = count_leaves(pos, depth);
  print_speed(("perft " + std::to_string(depth)).c_str(), nodes, seconds_since(start));
  return 0;
}

int run_epd(const std::string& file, uint64_t maxNodes, bool chess960) {
  std::ifstream in(file);
  if (!in)
  {
      std::cerr << "cannot open " << file << std::endl;
      return 1;
  }

  std::string line;
  uint64_t total = 0;
  int positions = 0, failures = 0;
  double secs = 0;

  while (std::getline(in, line))
  {
      // Lines without a semicolon, such as blank ones, hold no counts and are passed over.
      size_t semi = line.find(';');
      if (semi == std::string::npos)
          continue;

      std::string fen = line.substr(0, semi);
      int depth = 0;
      uint64_t expected = 0;

      // Fields are ";D<depth> <count>"; keep the deepest within the budget
      for (size_t p = semi; p != std::string::npos; p = line.find(';', p + 1))
      {
          // p is at the semicolon, so p + 2 skips ";D" and lands on the depth; the count starts
          // after the next space.
          int d = std::atoi(line.c_str() + p + 2);
          uint64_t n = std::strtoull(line.c_str() + line.find(' ', p) + 1, nullptr, 10);
          // With a budget of 1000, ";D1 20 ;D2 400 ;D3 8902" selects depth 2 and expects 400.
          // Comparing depths means the fields may come in any order.
          if (n <= maxNodes && d > depth)
              depth = d, expected = n;
      }
      // No listed count fits the budget; the position is left out of the totals too.
      if (!depth)
          continue;

      StateInfo st;
      Position pos;
      pos.set(fen, chess960, &st);

      auto start = Clock::now();
      uint64_t nodes = count_leaves(pos, depth);
      // Only the counting is timed; reading the line and setting up the position stay out of the
      // speed figure.
      secs += seconds_since(start);

      total += nodes;
      ++positions;
      if (nodes != expected)
      {
          ++failures;
          std::cout << "MISMATCH depth " << depth << " got " << nodes << " expected "
                    << expected << ": " << fen << std::endl;
      }
  }

  std::cout << file << ": " << positions << " positions, " << failures << " mismatches" << std::endl;
  print_speed("total", total, secs);
  // Mismatches do not stop the run, but a single one makes the exit status 1.
  return failures ? 1 : 0;
}

} // namespace

int main(int argc, char* argv[]) {

  Train::ToolArgs args(
      "Usage: perft_bench fen \"<fen>\" <depth> [chess960]\n"
      "           runs one perft and prints its node count, time and nodes per second;\n"
      "       perft_bench epd <file> <max-nodes> [chess960]\n"
      "           runs, for every position of a \"FEN ;D1 n ;D2 n ...\" file, the deepest\n"
      "           listed depth whose count is at most max-nodes, checks the count and\n"
      "           prints the totals.\n"
      "chess960 is 0 or 1; by default it is on for files whose name contains \"960\".");
  const std::vector<std::string> plain = args.parse(argc, argv, 3, 4);
  const std::string mode = plain[0], arg = plain[1];
  if (mode != "fen" && mode != "epd")
      args.fail("Unknown mode " + mode);
  // The same argument is a depth in fen mode and a node budget in epd mode.
  const uint64_t limit = args.number(plain[2], mode == "fen" ? "depth" : "node count", 1);
  if (plain.size() > 3 && plain[3] != "0" && plain[3] != "1")
      args.fail("chess960 is 0 or 1");
  const bool chess960 = plain.size() > 3 ? plain[3] == "1" : arg.find("960") != std::string::npos;

  // Comes before both modes, since each goes on to set up positions and generate moves.
  init_tables();

  if (mode == "fen")
  {
      // The depth is compared while still 64 bits wide, so the cast to int below cannot cut off a
      // huge value.
      if (!Position::fen_error(arg, chess960).empty() || limit > MAX_PLY)
          args.fail("Not a playable position or depth: " + arg + " " + plain[2]);
      return run_fen(arg, int(limit), chess960);
  }
  return run_epd(arg, limit, chess960);
}
