// Training positions: the packed record written by datagen and read by the
// trainer, and its expansion into network features.
//
// A data file is a headerless sequence of 32-byte little-endian records:
//   offset  0  u64  occupied squares (bit s = square s, A1 = 0 ... H8 = 63)
//   offset  8  u8[16] piece codes, 4 bits each, one per occupied square in
//                  ascending square order, low nibble first (engine `Piece`
//                  codes: 1..6 white pawn..king, 9..14 black pawn..king)
//   offset 24  u8   side to move (0 white, 1 black)
//   offset 25  i8   game result for the side to move: 1 win, 0 draw, -1 loss
//   offset 26  i16  search score for the side to move, engine units
//                  (208 = one pawn)
//   offset 28  u8   fifty-move counter
//   offset 29  u8   reserved, 0
//   offset 30  u16  game ply of the position
// Castling and en-passant rights are not kept: the network does not see them.
#ifndef TRAIN_DATA_H_INCLUDED
#define TRAIN_DATA_H_INCLUDED

#include <cstdint>
#include <string>
#include <vector>

#include "types.h"

namespace Vantrel {

class Position;

namespace Train {

struct PackedEntry {
  uint64_t occupied;
  uint8_t pieces[16];
  uint8_t sideToMove;
  int8_t result;
  int16_t score;
  uint8_t rule50;
  uint8_t reserved;
  uint16_t gamePly;
};

static_assert(sizeof(PackedEntry) == 32, "records are 32 bytes on disk");

// Packs a position; score and result are from its side to move's view.
PackedEntry pack(const Position& pos, int score, int result);

// The piece on each square of a record (NO_PIECE where empty).
void unpack_board(const PackedEntry& e, Piece board[SQUARE_NB]);

// A FEN of the record, without castling or en-passant rights.
std::string to_fen(const PackedEntry& e);

// Everything the network needs of one record.
struct Sample {
  uint16_t features[COLOR_NB][32]; // active feature indices per perspective
  uint8_t featureCount;            // the same for both perspectives
  uint8_t bucket;                  // (pieces - 1) / 4
  Color sideToMove;
  float evalFactor;                // engine value = evalFactor x network value
  float score;                     // engine units, side to move's view
  float result;                    // 0 loss, 0.5 draw, 1 win, side to move's view
};

// False when the record cannot be a position (no king, too many pieces).
// With mirror, the board is reflected left to right first: the network sees
// no castling rights, so the reflected position is worth the same.
bool make_sample(const PackedEntry& e, Sample& s, bool mirror = false);

// Scale of the network value into the engine's value range, as the
// evaluation applies it before its tempo bonus.
float eval_factor(int pawnCount, int nonPawnMaterial);

// Not in check, and no capture or promotion wins material by exchange: the
// static value is then what a quiescence search would return, near enough.
bool is_quiet(const Position& pos);

// Scores beyond this (engine units) are mates or tablebase wins, not
// evaluations.
constexpr int MaxRecordedScore = 10000;

// The positions worth training on, as datagen and pgn2data pick them: the
// network should learn positions, not the outcome of an exchange in progress,
// so not in check, the best move neither captures nor promotes, and the
// score is an evaluation.
bool keep_position(const Position& pos, Move best, int score);

// Whole file in memory; false if it cannot be read or its size is not a
// multiple of 32.
bool read_file(const std::string& path, std::vector<PackedEntry>& out);

// Appends records to a file (creating it); false on a write error.
bool append_file(const std::string& path, const std::vector<PackedEntry>& entries);

// Identifies the position of a record (board and side to move), for
// de-duplication.
uint64_t position_hash(const PackedEntry& e);

// Removes from `heldOut` every record whose position (board and side to move)
// is also among the `count` records of `seen`, keeping the order of the rest;
// returns how many went. Games of one data set meet in the same positions
// (common lines, and whole games played again from an opening drawn twice),
// and a loss measured on those measures recall.
std::size_t drop_seen_positions(std::vector<PackedEntry>& heldOut,
                                const PackedEntry* seen, std::size_t count);

} // namespace Train

} // namespace Vantrel

#endif // #ifndef TRAIN_DATA_H_INCLUDED
