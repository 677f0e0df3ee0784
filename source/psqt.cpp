#include <initializer_list>

#include "psqt.h"

namespace Vantrel::PSQT {

Score psq[PIECE_NB][SQUARE_NB];

// Placeholder until the tables land: material only.
void init() {
  for (Piece pc : { W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING })
      for (Square s = SQ_A1; s <= SQ_H8; ++s)
      {
          Score score = make_score(PieceValue[MG][pc], PieceValue[EG][pc]);
          psq[ pc][s] = score;
          psq[~pc][flip_rank(s)] = -score;
      }
}

} // namespace Vantrel::PSQT
