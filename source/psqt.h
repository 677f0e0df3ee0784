// Piece-square tables: the midgame/endgame value of each piece on each
// square, material included, kept incrementally by the position.
#ifndef PSQT_H_INCLUDED
#define PSQT_H_INCLUDED

#include "types.h"

namespace Vantrel::PSQT {

extern Score psq[PIECE_NB][SQUARE_NB];

void init();

} // namespace Vantrel::PSQT

#endif // #ifndef PSQT_H_INCLUDED
