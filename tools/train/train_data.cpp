/*
 * Converts positions to 32-byte records and back to boards, FENs or network samples, and also
 * filters, stores and de-duplicates them. pack() and unpack_board() must walk the occupied squares
 * in the same ascending order, since a piece code is tied to its square only by its rank in that
 * order. to_fen() and make_sample() both start from the unpacked board, and drop_seen_positions()
 * compares records by position_hash().
 */
#include "train_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "bitboard.h"
#include "movegen.h"
#include "network/features_half_ka_v2.h"
#include "position.h"

namespace Vantrel::Train {

using Eval::NNUE::Features::HalfKAv2;

PackedEntry pack(const Position& pos, int score, int result) {

  // Zeroed because the piece codes are OR-ed in, and because position_hash() also reads the unused
  // nibbles, which must be equal for equal boards.
  PackedEntry e{};
  e.occupied = pos.pieces();
  int n = 0;
  for (Bitboard b = e.occupied; b; ++n)
  {
      const Piece pc = pos.piece_on(pop_lsb(b));
      // Even n fills the low nibble, odd n the high one: a black pawn (9) at n = 5 puts 0x90 into
      // pieces[2].
      e.pieces[n / 2] |= uint8_t(pc << (4 * (n % 2)));
  }
  e.sideToMove = pos.side_to_move() == WHITE ? 0 : 1;
  e.result = int8_t(result > 0 ? 1 : result < 0 ? -1 : 0);
  e.score = int16_t(std::clamp(score, -32000, 32000));
  e.rule50 = uint8_t(std::min(pos.rule50_count(), 255));
  e.gamePly = uint16_t(std::min(pos.game_ply(), 65535));
  return e;
}

void unpack_board(const PackedEntry& e, Piece board[SQUARE_NB]) {

  for (int s = 0; s < SQUARE_NB; ++s)
      board[s] = NO_PIECE;
  int n = 0;
  // The bound on n keeps a record with more than 32 occupied bits from reading past the 16 piece
  // bytes.
  for (uint64_t b = e.occupied; b && n < 32; b &= b - 1, ++n)
      board[__builtin_ctzll(b)] = Piece((e.pieces[n / 2] >> (4 * (n % 2))) & 15);
}

std::string to_fen(const PackedEntry& e) {

  Piece board[SQUARE_NB];
  unpack_board(e, board);
  const char* PieceChars = " PNBRQK  pnbrqk";
  std::ostringstream ss;
  for (int r = 7; r >= 0; --r)
  {
      int empty = 0;
      for (int f = 0; f < 8; ++f)
      {
          const Piece pc = board[8 * r + f];
          if (pc == NO_PIECE)
              ++empty;
          else
          {
              if (empty)
                  ss << empty, empty = 0;
              ss << PieceChars[pc];
          }
      }
      if (empty)
          ss << empty;
      if (r)
          ss << '/';
  }
  // Two plies make a move: game plies 4 and 5 both give move number 3.
  ss << (e.sideToMove ? " b" : " w") << " - - " << int(e.rule50) << ' '
     << 1 + int(e.gamePly) / 2;
  return ss.str();
}

// The material term is divided in integers and truncated: 16 pawns and 1000 of material give (448
// + 27 + 903) / 1024, about 1.35.
float eval_factor(int pawnCount, int nonPawnMaterial) {
  return float(28 * pawnCount + 28 * nonPawnMaterial / 1024 + 903) / 1024.0f;
}

bool make_sample(const PackedEntry& e, Sample& s, bool mirror) {

  const int count = __builtin_popcountll(e.occupied);
  if (count < 2 || count > 32)
      return false;

  Piece board[SQUARE_NB];
  unpack_board(e, board);
  // XOR with 7 flips the file, so B1 (1) trades with G1 (6). Stopping before the E file swaps each
  // pair once, not back again.
  if (mirror)
      for (int sq = 0; sq < SQUARE_NB; ++sq)
          if (file_of(Square(sq)) < FILE_E)
              std::swap(board[sq], board[sq ^ 7]);

  Square ksq[COLOR_NB] = { SQ_NONE, SQ_NONE };
  int pawns = 0, npm = 0;
  for (int sq = 0; sq < SQUARE_NB; ++sq)
  {
      const Piece pc = board[sq];
      if (pc == NO_PIECE)
          continue;
      const PieceType pt = type_of(pc);
      if (pt == NO_PIECE_TYPE || pt > KING)
          return false;
      if (pt == KING)
          ksq[color_of(pc)] = Square(sq);
      else if (pt == PAWN)
          ++pawns;
      else
          npm += PieceValue[MG][pt];
  }
  if (ksq[WHITE] == SQ_NONE || ksq[BLACK] == SQ_NONE)
      return false;

  // A second pass, because each index depends on the perspective's own king square, known only
  // after the whole board was scanned.
  for (Color p : { WHITE, BLACK })
  {
      int n = 0;
      for (int sq = 0; sq < SQUARE_NB; ++sq)
          if (board[sq] != NO_PIECE)
              s.features[p][n++] = uint16_t(HalfKAv2::make_index(p, Square(sq), board[sq], ksq[p]));
  }
  s.featureCount = uint8_t(count);
  // 2 pieces give bucket 0, 5 give 1 and 32 give 7.
  s.bucket = uint8_t((count - 1) / 4);
  s.sideToMove = e.sideToMove ? BLACK : WHITE;
  s.evalFactor = eval_factor(pawns, npm);
  s.score = float(e.score);
  s.result = e.result > 0 ? 1.0f : e.result < 0 ? 0.0f : 0.5f;
  return true;
}

// The threshold of 1 asks for a real gain, so even exchanges still count as quiet.
bool is_quiet(const Position& pos) {
  if (pos.checkers())
      return false;
  // The exchange evaluation rates every special move as even, so promotions
  // are ruled out by their type
  for (const ExtMove& m : MoveList<CAPTURES>(pos))
      if (pos.legal(m) && (type_of(m) == PROMOTION || pos.see_ge(m, Value(1))))
          return false;
  return true;
}

bool keep_position(const Position& pos, Move best, int score) {
  return !pos.checkers() && !pos.capture_or_promotion(best) && std::abs(score) < MaxRecordedScore;
}

bool read_file(const std::string& path, std::vector<PackedEntry>& out) {

  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file)
      return false;
  const std::streamoff size = file.tellg();
  if (size < 0 || size % std::streamoff(sizeof(PackedEntry)))
      return false;
  file.seekg(0);
  const std::size_t old = out.size();
  out.resize(old + std::size_t(size) / sizeof(PackedEntry));
  file.read(reinterpret_cast<char*>(out.data() + old), size);
  return bool(file);
}

bool append_file(const std::string& path, const std::vector<PackedEntry>& entries) {

  std::ofstream file(path, std::ios::binary | std::ios::app);
  file.write(reinterpret_cast<const char*>(entries.data()),
             std::streamsize(entries.size() * sizeof(PackedEntry)));
  // Closing flushes the buffer, so a write error that appears only then still reaches the returned
  // state.
  file.close();
  return bool(file);
}

uint64_t position_hash(const PackedEntry& e) {

  // FNV-1a over the board and the side to move
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&e);
  uint64_t h = 0xCBF29CE484222325ULL;
  // Stops before the result field, so records of one position with different scores, results, or
  // move counters hash alike.
  for (std::size_t i = 0; i < offsetof(PackedEntry, result); ++i)
      h = (h ^ p[i]) * 0x100000001B3ULL;
  return h;
}

std::size_t drop_seen_positions(std::vector<PackedEntry>& heldOut,
                                const PackedEntry* seen, std::size_t count) {

  std::unordered_set<uint64_t> held, met;
  for (const PackedEntry& e : heldOut)
      held.insert(position_hash(e));
  // Ends early once every held-out hash has been met, since further records could not remove
  // anything more.
  for (std::size_t i = 0; i < count && met.size() < held.size(); ++i)
  {
      const uint64_t h = position_hash(seen[i]);
      if (held.count(h))
          met.insert(h);
  }
  const std::size_t before = heldOut.size();
  heldOut.erase(std::remove_if(heldOut.begin(), heldOut.end(),
                               [&](const PackedEntry& e) { return met.count(position_hash(e)) > 0; }),
                heldOut.end());
  return before - heldOut.size();
}

} // namespace Vantrel::Train
