// Perft speed and correctness runs for the move generator, single-threaded.
//
//   perft_bench fen "<fen>" <depth> [chess960]
//       runs one perft and prints its node count, time and nodes per second;
//   perft_bench epd <file> <max-nodes> [chess960]
//       runs, for every position of a "FEN ;D1 n ;D2 n ..." file, the deepest
//       listed depth whose count is at most max-nodes, checks the count and
//       prints the totals.
// chess960 is 0 or 1; by default it is on for files whose name contains "960".

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"

using namespace Vantrel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

uint64_t count_leaves(Position& pos, int depth) {
  return depth <= 1 ? MoveList<LEGAL>(pos).size() : perft<false>(pos, depth);
}

void print_speed(const char* label, uint64_t nodes, double secs) {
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
  pos.set(fen, chess960, &st, nullptr);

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
      size_t semi = line.find(';');
      if (semi == std::string::npos)
          continue;

      std::string fen = line.substr(0, semi);
      int depth = 0;
      uint64_t expected = 0;

      // Fields are ";D<depth> <count>"; keep the deepest within the budget
      for (size_t p = semi; p != std::string::npos; p = line.find(';', p + 1))
      {
          int d = std::atoi(line.c_str() + p + 2);
          uint64_t n = std::strtoull(line.c_str() + line.find(' ', p) + 1, nullptr, 10);
          if (n <= maxNodes && d > depth)
              depth = d, expected = n;
      }
      if (!depth)
          continue;

      StateInfo st;
      Position pos;
      pos.set(fen, chess960, &st, nullptr);

      auto start = Clock::now();
      uint64_t nodes = count_leaves(pos, depth);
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
  return failures ? 1 : 0;
}

} // namespace

int main(int argc, char* argv[]) {

  if (argc < 4)
  {
      std::cerr << "usage: perft_bench fen \"<fen>\" <depth> [chess960]\n"
                   "       perft_bench epd <file> <max-nodes> [chess960]" << std::endl;
      return 2;
  }

  PSQT::init();
  Bitboards::init();
  Position::init();

  std::string mode = argv[1], arg = argv[2];
  bool chess960 = argc > 4 ? std::atoi(argv[4]) != 0 : arg.find("960") != std::string::npos;

  if (mode == "fen")
      return run_fen(arg, std::atoi(argv[3]), chess960);

  if (mode == "epd")
      return run_epd(arg, std::strtoull(argv[3], nullptr, 10), chess960);

  std::cerr << "unknown mode " << mode << std::endl;
  return 2;
}
