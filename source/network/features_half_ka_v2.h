// Input features of the network: every piece (kings included) seen from each
// side's king, with the board mirrored for Black.
#ifndef FEATURES_HALF_KA_V2_H_INCLUDED
#define FEATURES_HALF_KA_V2_H_INCLUDED

#include <cstdint>

#include "../types.h"

namespace Vantrel {

class Position;
struct StateInfo;

namespace Eval::NNUE::Features {

using IndexType = uint32_t;

// A fixed-capacity list of feature indices; 64 covers any board.
struct IndexList {
  IndexType values[SQUARE_NB];
  int size = 0;

  void push_back(IndexType v) { values[size++] = v; }
  const IndexType* begin() const { return values; }
  const IndexType* end() const { return values + size; }
};

struct HalfKAv2 {

  static constexpr int Dimensions = 64 * 704;

  // Offset of each piece kind inside one king square's block of 704; the
  // perspective's own pieces come first in each pair of 64, and both kings
  // share the last block.
  static constexpr IndexType PieceSquareIndex[COLOR_NB][PIECE_NB] = {
    { 0, 0, 128, 256, 384, 512, 640, 0, 0,  64, 192, 320, 448, 576, 640, 0 },
    { 0, 64, 192, 320, 448, 576, 640, 0, 0,   0, 128, 256, 384, 512, 640, 0 }
  };

  // Black sees the board with its ranks mirrored.
  static constexpr Square orient(Color perspective, Square s) {
    return Square(int(s) ^ (perspective == WHITE ? 0 : 56));
  }

  static constexpr IndexType make_index(Color perspective, Square s, Piece pc, Square ksq) {
    return IndexType(orient(perspective, ksq)) * 704 + IndexType(orient(perspective, s))
         + PieceSquareIndex[perspective][pc];
  }

  static void append_active_indices(const Position& pos, Color perspective, IndexList& active);

  static void append_changed_indices(Square ksq, const StateInfo* st, Color perspective,
                                     IndexList& removed, IndexList& added);
};

} // namespace Eval::NNUE::Features

} // namespace Vantrel

#endif // #ifndef FEATURES_HALF_KA_V2_H_INCLUDED
