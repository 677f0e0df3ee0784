// Self-play for training data: games of the engine against itself played
// inside the calling process, one search thread and hash table per player,
// and the set that keeps a position from being written twice.
#ifndef SELFPLAY_H_INCLUDED
#define SELFPLAY_H_INCLUDED

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "train_data.h"

namespace Vantrel::Train {

struct SelfPlayOptions {
  bool network = true;        // search with the network loaded last, else the classical evaluation
  uint64_t nodes = 5000;      // search budget per move
  int randomPlies = 8;        // random legal plies first, one more in half the games
  int hashMb = 16;            // each player's own table
  // A side this far ahead (centipawns) for this many plies in a row wins;
  // 0 plies: never
  int resignCp = 1000, resignPlies = 4;
  // This quiet for this many plies in a row from this game ply on: a draw;
  // 0 plies: never
  int drawCp = 10, drawPlies = 10, drawFromPly = 80;
  int maxPlies = 400;         // a draw after this many plies in all
};

// Readies the searches of the players, which search one thread each: the
// reduction table of a one-thread search. Call once, after the static tables are built and before the
// first player is made.
void prepare_engine();

// Plays one game at a time on a search thread of its own with a table of
// its own; players share nothing else, so several may play at once.
class GamePlayer {
public:
  GamePlayer(const SelfPlayOptions& options, uint64_t seed);
  ~GamePlayer();
  GamePlayer(const GamePlayer&) = delete;
  GamePlayer& operator=(const GamePlayer&) = delete;

  // Plays a game from `fen` after the random plies and returns its quiet
  // positions (not in check, best move neither a capture nor a promotion,
  // no mate score) with their scores and the game result. Empty when the
  // random plies ran into a finished game.
  std::vector<PackedEntry> play(const std::string& fen);

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Deals the openings of a run in a random order fixed by the seed, each one
// once before any comes again (then the same order anew). Drawn at random, a
// run of several hundred thousand games from a million openings repeats
// every fifth or so, and at a fixed node budget a game from an opening
// played before repeats most of its positions. Safe on several threads.
class OpeningDeck {
public:
  OpeningDeck(std::size_t size, uint64_t seed);
  std::size_t next(); // an index below `size`; 0 when the deck is empty

private:
  std::vector<uint32_t> order;
  std::atomic<std::size_t> dealt{0};
};

// The positions already seen, by a hash of the board and side to move as
// a record keeps them. Not locked: one writer at a time.
class PositionSet {
public:
  // False if the record's position was in the set already
  bool insert(const PackedEntry& e);
  std::size_t size() const { return count; }

private:
  void grow();
  std::vector<uint64_t> slots; // 0 marks an empty slot
  std::size_t count = 0;
};

// Streams a data file through the set; false if it cannot be read or ends
// in a partial record. A missing file is an empty one.
bool insert_file(const std::string& path, PositionSet& set, std::size_t& records);

} // namespace Vantrel::Train

#endif // #ifndef SELFPLAY_H_INCLUDED
