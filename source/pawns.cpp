#include <algorithm>

#include "bitboard.h"
#include "pawns.h"
#include "position.h"

namespace Vantrel {

namespace {

  #define V Value
  #define S(mg, eg) make_score(mg, eg)

  // Structural penalties, subtracted from the side's score
  constexpr Score Backward         = S( 9, 22);
  constexpr Score Doubled          = S(13, 51);
  constexpr Score DoubledEarly     = S(20,  7);
  constexpr Score DoubledIsolated  = S(13, 51);
  constexpr Score Isolated         = S( 3, 15);
  constexpr Score WeakLever        = S( 4, 58);
  constexpr Score WeakUnopposed    = S(13, 24);

  // Blocked pawns on the fifth and sixth rank
  constexpr Score BlockedPawn[2] = { S(-17, -6), S(-9, 2) };

  constexpr Score BlockedStorm[RANK_NB] = {
    S(0, 0), S(0, 0), S(75, 78), S(-8, 16), S(-6, 10), S(-6, 6), S(0, 2), S(0, 0)
  };

  // Base bonus of a supported or phalanx pawn by relative rank
  constexpr int Connected[RANK_NB] = { 0, 5, 7, 11, 23, 48, 87, 0 };

  // Cover by our rearmost pawn on a file near the king, by [edge distance]
  // [its relative rank]; rank 0 stands for no such pawn.
  constexpr Value ShelterStrength[int(FILE_NB) / 2][RANK_NB] = {
    { V( -5), V( 82), V( 92), V( 54), V( 36), V( 22), V(  28), V(0) },
    { V(-44), V( 63), V( 33), V(-50), V(-30), V(-12), V( -62), V(0) },
    { V(-11), V( 77), V( 22), V( -6), V( 31), V(  8), V( -45), V(0) },
    { V(-39), V(-12), V(-29), V(-50), V(-43), V(-68), V(-164), V(0) }
  };

  // Threat of the most advanced enemy pawn on a file near the king, by
  // [edge distance][its rank seen from us]; rank 0 stands for no such pawn.
  constexpr Value UnblockedStorm[int(FILE_NB) / 2][RANK_NB] = {
    { V( 87), V(-288), V(-168), V( 96), V( 47), V( 44), V( 46), V(0) },
    { V( 42), V( -25), V( 120), V( 45), V( 34), V( -9), V( 24), V(0) },
    { V( -8), V(  51), V( 167), V( 35), V( -4), V(-16), V(-12), V(0) },
    { V(-17), V( -13), V( 100), V(  4), V(  9), V(-16), V(-31), V(0) }
  };

  // [our side has no pawn on the king's file][the enemy has none on it]
  constexpr Score KingOnFile[2][2] = {{ S(-21,10), S(-7, 1) },
                                      { S(  0,-3), S( 9,-4) }};

  #undef S
  #undef V

  // Fills the side's part of the entry and returns its structural score.
  template<Color Us>
  Score evaluate(const Position& pos, Pawns::Entry* e) {

    constexpr Color     Them = ~Us;
    constexpr Direction Up   = pawn_push(Us);
    constexpr Direction Down = -Up;

    Bitboard neighbours, stoppers, support, phalanx, opposed;
    Bitboard lever, leverPush, blocked;
    Square s;
    bool backward, passed, doubled;
    Score score = SCORE_ZERO;
    Bitboard b = pos.pieces(Us, PAWN);

    Bitboard ourPawns   = pos.pieces(  Us, PAWN);
    Bitboard theirPawns = pos.pieces(Them, PAWN);

    Bitboard doubleAttackThem = pawn_double_attacks_bb<Them>(theirPawns);

    e->passers[Us] = 0;
    e->kingSquare[Us] = SQ_NONE;
    e->pawnAttacks[Us] = e->attackSpan[Us] = pawn_attacks_bb<Us>(ourPawns);
    e->blockedCount += popcount(shift<Up>(ourPawns) & (theirPawns | doubleAttackThem));

    // Doubled pawns are punished harder while no pawn is fixed yet, since
    // they still cost mobility in an open structure
    bool noneFixed = !(shift<Up>(ourPawns) & (theirPawns | pawn_attacks_bb<Them>(theirPawns)));

    while (b)
    {
        s = pop_lsb(b);

        assert(pos.piece_on(s) == make_piece(Us, PAWN));

        Rank r = relative_rank(Us, s);

        opposed    = theirPawns & forward_file_bb(Us, s);
        blocked    = theirPawns & (s + Up);
        stoppers   = theirPawns & passed_pawn_span(Us, s);
        lever      = theirPawns & pawn_attacks_bb(Us, s);
        leverPush  = theirPawns & pawn_attacks_bb(Us, s + Up);
        doubled    = ourPawns   & (s + Down);
        neighbours = ourPawns   & adjacent_files_bb(s);
        phalanx    = neighbours & rank_bb(s);
        support    = neighbours & rank_bb(s + Down);

        if (doubled && noneFixed)
            score -= DoubledEarly;

        // No friendly pawn beside or behind it can ever defend it, and its
        // next step is contested
        backward =  !(neighbours & forward_ranks_bb(Them, s + Up))
                  && (leverPush | blocked);

        // Squares this pawn may still attack once it advances
        if (!backward && !blocked)
            e->attackSpan[Us] |= pawn_attack_span(Us, s);

        // Candidate passer: every stopper can be captured now, or only
        // stoppers of the next square that the phalanx outnumbers, or a single
        // blocker on an advanced pawn that a supporter can lever away. The
        // evaluation of passed pawns refines this.
        passed =   !(stoppers ^ lever)
                || (   !(stoppers ^ leverPush)
                    && popcount(phalanx) >= popcount(leverPush))
                || (   stoppers == blocked && r >= RANK_5
                    && (shift<Up>(support) & ~(theirPawns | doubleAttackThem)));

        passed &= !(forward_file_bb(Us, s) & ourPawns);

        if (passed)
            e->passers[Us] |= s;

        if (support | phalanx)
        {
            int v =  Connected[r] * (2 + bool(phalanx) - bool(opposed))
                   + 22 * popcount(support);

            score += make_score(v, v * (r - 2) / 4);
        }

        else if (!neighbours)
        {
            if (     opposed
                &&  (ourPawns & forward_file_bb(Them, s))
                && !(theirPawns & adjacent_files_bb(s)))
                score -= DoubledIsolated;
            else
                score -=  Isolated
                        + WeakUnopposed * !opposed;
        }

        else if (backward)
            score -=  Backward
                    + WeakUnopposed * (!opposed && bool(~(FileABB | FileHBB) & s));

        if (!support)
            score -=  Doubled * doubled
                    + WeakLever * more_than_one(lever);

        if (blocked && (r == RANK_5 || r == RANK_6))
            score += BlockedPawn[r - RANK_5];
    }

    return score;
  }

} // namespace

namespace Pawns {

// The entry depends on the pawns alone; the king shelter inside it is
// cached separately and recomputed by king_safety when the king moves.
Entry* probe(const Position& pos, Table& table) {

  Key key = pos.pawn_key();
  return table.probe(key, [&](Entry* e) {
      e->key = key;
      e->blockedCount = 0;
      e->pawnScore[WHITE] = evaluate<WHITE>(pos, e);
      e->pawnScore[BLACK] = evaluate<BLACK>(pos, e);
  });
}


// Shelter and storm on the three files around ksq, plus the king's own file.
// Enemy pawns behind the king and our pawns attacked by enemy pawns give no
// cover, so they are ignored.
template<Color Us>
Score Entry::evaluate_shelter(const Position& pos, Square ksq) const {

  constexpr Color Them = ~Us;

  Bitboard b = pos.pieces(PAWN) & ~forward_ranks_bb(Them, ksq);
  Bitboard ourPawns = b & pos.pieces(Us) & ~pawnAttacks[Them];
  Bitboard theirPawns = b & pos.pieces(Them);

  Score bonus = make_score(5, 5);

  File center = std::clamp(file_of(ksq), FILE_B, FILE_G);
  for (File f = File(center - 1); f <= File(center + 1); ++f)
  {
      b = ourPawns & file_bb(f);
      int ourRank = b ? relative_rank(Us, frontmost_sq(Them, b)) : 0;

      b = theirPawns & file_bb(f);
      int theirRank = b ? relative_rank(Us, frontmost_sq(Them, b)) : 0;

      int d = edge_distance(f);
      bonus += make_score(ShelterStrength[d][ourRank], 0);

      if (ourRank && (ourRank == theirRank - 1))
          bonus -= BlockedStorm[theirRank];
      else
          bonus -= make_score(UnblockedStorm[d][theirRank], 0);
  }

  bonus -= KingOnFile[pos.is_on_semiopen_file(Us, ksq)][pos.is_on_semiopen_file(Them, ksq)];

  return bonus;
}


// The shelter of the king where it stands, or of a castling destination if
// that is better, plus the distance to the nearest own pawn in the endgame.
template<Color Us>
Score Entry::do_king_safety(const Position& pos) {

  Square ksq = pos.square<KING>(Us);
  kingSquare[Us] = ksq;
  castlingSeen[Us] = pos.castling_rights(Us);

  auto compare = [](Score a, Score b) { return mg_value(a) < mg_value(b); };

  Score shelter = evaluate_shelter<Us>(pos, ksq);

  // A king that may still castle is credited with the better shelter
  if (pos.can_castle(Us & KING_SIDE))
      shelter = std::max(shelter, evaluate_shelter<Us>(pos, relative_square(Us, SQ_G1)), compare);

  if (pos.can_castle(Us & QUEEN_SIDE))
      shelter = std::max(shelter, evaluate_shelter<Us>(pos, relative_square(Us, SQ_C1)), compare);

  // In the endgame the king belongs next to its pawns
  Bitboard pawns = pos.pieces(Us, PAWN);
  int minPawnDist = 6;

  if (pawns & attacks_bb<KING>(ksq))
      minPawnDist = 1;
  else while (pawns)
      minPawnDist = std::min(minPawnDist, distance(ksq, pop_lsb(pawns)));

  return shelter - make_score(0, 16 * minPawnDist);
}

template Score Entry::do_king_safety<WHITE>(const Position& pos);
template Score Entry::do_king_safety<BLACK>(const Position& pos);
template Score Entry::evaluate_shelter<WHITE>(const Position& pos, Square ksq) const;
template Score Entry::evaluate_shelter<BLACK>(const Position& pos, Square ksq) const;

} // namespace Pawns

} // namespace Vantrel
