// pgn2data: training records from games in PGN, such as the games of a
// DATAGEN workload of a distributed testing framework or of any match
// runner that writes the engine's score after each move.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "bitboard.h"
#include "init.h"
#include "pgn.h"
#include "position.h"
#include "tool_args.h"
#include "train_data.h"

using namespace Vantrel;
using namespace Vantrel::Train;

namespace {

const char* Usage =
  "Usage: pgn2data --out FILE PGN...\n"
  "Replays every game with the engine's board code and writes the 32-byte records\n"
  "of tools/train/train_data.h to FILE (replacing it): the score of the comment after\n"
  "each move ({+0.31/14 0.210s}, {-M5/12 ...}), turned into engine units and the side\n"
  "to move's view, and the game result. Positions are kept as datagen keeps them: not\n"
  "in check, the move played neither a capture nor a promotion, no mate score so far\n"
  "in the game; each position once. Games that cannot be read are reported with their\n"
  "file and line and skipped.";

} // namespace

int main(int argc, char* argv[]) {

  std::string out;
  ToolArgs args(Usage);
  args.option("--out", out);
  // At least one PGN path is required, and size_t(-1) leaves their number in effect unlimited.
  const std::vector<std::string> files = args.parse(argc, argv, 1, size_t(-1));
  if (out.empty())
      args.fail("--out is required");

  // Has to come before the first game is read, since the reader already plays the moves on the
  // engine's board to understand them.
  init_tables();

  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file)
  {
      std::cerr << "Could not write " << out << std::endl;
      return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  // Shared by all games of all files, so a position met again anywhere is dropped and the first
  // record, with its score and result, is the one kept. Only the hashes are stored, not the
  // records.
  std::unordered_set<uint64_t> seen;
  size_t games = 0, malformed = 0, unfinished = 0, written = 0, duplicates = 0;
  bool allRead = true;

  for (const std::string& path : files)
  {
      std::ifstream in(path, std::ios::binary);
      // An unreadable input does not stop the run: the other files are still converted, but the
      // exit code becomes 1 at the end.
      if (!in)
      {
          std::cerr << path << ": cannot be read" << std::endl;
          allRead = false;
          continue;
      }
      PgnReader reader(in, path, std::cerr);
      PgnGame game;
      // next() returns only games that were read to a decided or drawn result, so this count
      // excludes the skipped and unfinished ones added up below.
      while (reader.next(game))
      {
          ++games;
          for (const PackedEntry& e : game_records(game))
              if (!seen.insert(position_hash(e)).second)
                  ++duplicates;
              else
              {
                  // The record goes out as its bytes in memory, without a header or separators.
                  file.write(reinterpret_cast<const char*>(&e), sizeof(e));
                  ++written;
              }
      }
      malformed += reader.malformed();
      unfinished += reader.unfinished();
  }

  // Closing flushes the last buffered records, so the test after it also catches a disk that
  // filled up at the end.
  file.close();
  if (!file)
  {
      std::cerr << "Could not write " << out << std::endl;
      return 1;
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu games (%zu skipped as unreadable, %zu without a result), %zu positions written to %s, "
              "%zu duplicates left out, %.1f s\n",
              games, malformed, unfinished, written, out.c_str(), duplicates, seconds);
  return allRead ? 0 : 1;
}
