// Pawn structure and king shelter, cached per pawn configuration.
#ifndef PAWNS_H_INCLUDED
#define PAWNS_H_INCLUDED

#include "misc.h"
#include "position.h"
#include "types.h"

namespace Vantrel::Pawns {

// Keeps pawn evaluation results per colour, so they can be read back instead of being worked out
// again. King shelter also depends on the king, so it is computed on demand and refreshed within
// the same entry.
struct Entry {

  Score pawn_score(Color c) const { return pawnScore[c]; }
  Bitboard pawn_attacks(Color c) const { return pawnAttacks[c]; }
  Bitboard passed_pawns(Color c) const { return passers[c]; }
  Bitboard pawn_attacks_span(Color c) const { return attackSpan[c]; }
  // A square set for both colours would count once, since the sets are merged before counting.
  int passed_count() const { return popcount(passers[WHITE] | passers[BLACK]); }
  int blocked_count() const { return blockedCount; }

  template<Color Us>
  Score king_safety(const Position& pos) {
    // Both tests are needed: after Rh1-g1 the king is still on e1, but the lost right forces a new
    // score. Only shelterScore is assigned here, so a later hit relies on kingSquare and
    // castlingSeen matching.
    return  kingSquare[Us] == pos.square<KING>(Us) && castlingSeen[Us] == pos.castling_rights(Us)
          ? shelterScore[Us] : (shelterScore[Us] = do_king_safety<Us>(pos));
  }

  template<Color Us>
  Score do_king_safety(const Position& pos);

  template<Color Us>
  Score evaluate_shelter(const Position& pos, Square ksq) const;

  Key key;
  Score pawnScore[COLOR_NB];
  Bitboard passers[COLOR_NB];
  Bitboard pawnAttacks[COLOR_NB];
  Bitboard attackSpan[COLOR_NB];
  Square kingSquare[COLOR_NB];
  Score shelterScore[COLOR_NB];
  int castlingSeen[COLOR_NB];
  int blockedCount;
};

using Table = HashTable<Entry, 131072>;

// The calling thread's cache, and an explicit one (tests, tools).
Entry* probe(const Position& pos, Table& table);

} // namespace Vantrel::Pawns

#endif // #ifndef PAWNS_H_INCLUDED
