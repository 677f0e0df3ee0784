#include "features_half_ka_v2.h"

#include "../position.h"

namespace Vantrel::Eval::NNUE::Features {

void HalfKAv2::append_active_indices(const Position& pos, Color perspective, IndexList& active) {

  Square ksq = pos.square<KING>(perspective);
  Bitboard bb = pos.pieces();
  while (bb)
  {
      Square s = pop_lsb(bb);
      active.push_back(make_index(perspective, s, pos.piece_on(s), ksq));
  }
}

// A departure square removes a feature and an arrival square adds one; a
// captured piece only departs and a promoted piece only arrives.
void HalfKAv2::append_changed_indices(Square ksq, const StateInfo* st, Color perspective,
                                      IndexList& removed, IndexList& added) {

  const DirtyPiece& dp = st->dirtyPiece;
  for (int i = 0; i < dp.dirty_num; ++i)
  {
      Piece pc = dp.piece[i];
      if (dp.from[i] != SQ_NONE)
          removed.push_back(make_index(perspective, dp.from[i], pc, ksq));
      if (dp.to[i] != SQ_NONE)
          added.push_back(make_index(perspective, dp.to[i], pc, ksq));
  }
}

} // namespace Vantrel::Eval::NNUE::Features
