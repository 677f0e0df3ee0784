#include <cassert>
#include <iostream>

#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "uci.h"

namespace Vantrel {

namespace {

// The promotions of one destination. Queen promotions and knight promotions
// that give check are treated like captures; the other under-promotions
// like quiet moves.
template<GenType Type, Direction D>
ExtMove* make_promotions(ExtMove* moveList, Square to, Square ksq) {

  constexpr bool Tactical = Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS;
  constexpr bool Quiet    = Type == QUIETS   || Type == EVASIONS || Type == NON_EVASIONS;

  const bool knightChecks = attacks_bb<KNIGHT>(to) & ksq;

  if (Tactical)
  {
      *moveList++ = make<PROMOTION>(to - D, to, QUEEN);
      if (knightChecks)
          *moveList++ = make<PROMOTION>(to - D, to, KNIGHT);
  }

  if (Quiet)
  {
      *moveList++ = make<PROMOTION>(to - D, to, ROOK);
      *moveList++ = make<PROMOTION>(to - D, to, BISHOP);
      if (!knightChecks)
          *moveList++ = make<PROMOTION>(to - D, to, KNIGHT);
  }

  return moveList;
}


template<Color Us, GenType Type>
ExtMove* generate_pawn_moves(const Position& pos, ExtMove* moveList, Bitboard target) {

  constexpr Color     Them     = ~Us;
  constexpr Bitboard  TRank7BB = (Us == WHITE ? Rank7BB    : Rank2BB);
  constexpr Bitboard  TRank3BB = (Us == WHITE ? Rank3BB    : Rank6BB);
  constexpr Direction Up       = pawn_push(Us);
  constexpr Direction UpRight  = (Us == WHITE ? NORTH_EAST : SOUTH_WEST);
  constexpr Direction UpLeft   = (Us == WHITE ? NORTH_WEST : SOUTH_EAST);

  const Square ksq = pos.square<KING>(Them);
  const Bitboard emptySquares = (Type == QUIETS || Type == QUIET_CHECKS) ? target : ~pos.pieces();
  const Bitboard enemies =  Type == EVASIONS ? pos.checkers()
                          : Type == CAPTURES ? target : pos.pieces(Them);

  const Bitboard pawnsOn7    = pos.pieces(Us, PAWN) &  TRank7BB;
  const Bitboard pawnsNotOn7 = pos.pieces(Us, PAWN) & ~TRank7BB;

  // Single and double pushes, no promotions
  if (Type != CAPTURES)
  {
      Bitboard b1 = shift<Up>(pawnsNotOn7) & emptySquares;
      Bitboard b2 = shift<Up>(b1 & TRank3BB) & emptySquares;

      if (Type == EVASIONS) // Consider only blocking squares
      {
          b1 &= target;
          b2 &= target;
      }

      if (Type == QUIET_CHECKS)
      {
          // Pushes that attack the king, or that uncover a slider of ours;
          // a pawn on the king's file cannot uncover anything by pushing.
          const Bitboard attackKing = pawn_attacks_bb(Them, ksq);
          const Bitboard dcCandidates = pawnsNotOn7 & pos.blockers_for_king(Them) & ~file_bb(ksq);

          b1 &= attackKing | shift<Up>(dcCandidates);
          b2 &= attackKing | shift<Up>(shift<Up>(dcCandidates));
      }

      while (b1)
      {
          Square to = pop_lsb(b1);
          *moveList++ = make_move(to - Up, to);
      }

      while (b2)
      {
          Square to = pop_lsb(b2);
          *moveList++ = make_move(to - Up - Up, to);
      }
  }

  // Promotions and under-promotions
  if (Type != QUIET_CHECKS && pawnsOn7)
  {
      Bitboard b1 = shift<UpRight>(pawnsOn7) & enemies;
      Bitboard b2 = shift<UpLeft >(pawnsOn7) & enemies;
      Bitboard b3 = shift<Up     >(pawnsOn7) & emptySquares;

      if (Type == EVASIONS)
          b3 &= target;

      while (b1)
          moveList = make_promotions<Type, UpRight>(moveList, pop_lsb(b1), ksq);

      while (b2)
          moveList = make_promotions<Type, UpLeft >(moveList, pop_lsb(b2), ksq);

      while (b3)
          moveList = make_promotions<Type, Up     >(moveList, pop_lsb(b3), ksq);
  }

  // Standard and en passant captures
  if (Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS)
  {
      Bitboard b1 = shift<UpRight>(pawnsNotOn7) & enemies;
      Bitboard b2 = shift<UpLeft >(pawnsNotOn7) & enemies;

      while (b1)
      {
          Square to = pop_lsb(b1);
          *moveList++ = make_move(to - UpRight, to);
      }

      while (b2)
      {
          Square to = pop_lsb(b2);
          *moveList++ = make_move(to - UpLeft, to);
      }

      if (pos.ep_square() != SQ_NONE)
      {
          assert(rank_of(pos.ep_square()) == relative_rank(Us, RANK_6));

          // In check, taking en passant helps only when it removes the
          // checker (the double-stepped pawn) or lands between king and
          // checker; a check the pawn uncovered by leaving its square stays.
          if (Type == EVASIONS && !(target & (pos.ep_square() | (pos.ep_square() - Up))))
              return moveList;

          b1 = pawnsNotOn7 & pawn_attacks_bb(Them, pos.ep_square());

          assert(b1);

          while (b1)
              *moveList++ = make<EN_PASSANT>(pop_lsb(b1), pos.ep_square());
      }
  }

  return moveList;
}


template<Color Us, PieceType Pt, bool Checks>
ExtMove* generate_moves(const Position& pos, ExtMove* moveList, Bitboard target) {

  static_assert(Pt != KING && Pt != PAWN, "Unsupported piece type in generate_moves()");

  Bitboard bb = pos.pieces(Us, Pt);

  while (bb)
  {
      Square from = pop_lsb(bb);
      Bitboard b = attacks_bb<Pt>(from, pos.pieces()) & target;

      // A piece that blocks one of our sliders checks by moving anywhere;
      // a queen blocks along its own lines, so it never uncovers one.
      if (Checks && (Pt == QUEEN || !(pos.blockers_for_king(~Us) & from)))
          b &= pos.check_squares(Pt);

      while (b)
          *moveList++ = make_move(from, pop_lsb(b));
  }

  return moveList;
}


template<Color Us, GenType Type>
ExtMove* generate_all(const Position& pos, ExtMove* moveList) {

  static_assert(Type != LEGAL, "Unsupported type in generate_all()");

  constexpr bool Checks = Type == QUIET_CHECKS;
  const Square ksq = pos.square<KING>(Us);
  Bitboard target;

  // In double check only the king may move
  if (Type != EVASIONS || !more_than_one(pos.checkers()))
  {
      target = Type == EVASIONS     ?  between_bb(ksq, lsb(pos.checkers()))
             : Type == NON_EVASIONS ? ~pos.pieces( Us)
             : Type == CAPTURES     ?  pos.pieces(~Us)
                                    : ~pos.pieces(   ); // QUIETS || QUIET_CHECKS

      moveList = generate_pawn_moves<Us, Type>(pos, moveList, target);
      moveList = generate_moves<Us, KNIGHT, Checks>(pos, moveList, target);
      moveList = generate_moves<Us, BISHOP, Checks>(pos, moveList, target);
      moveList = generate_moves<Us,   ROOK, Checks>(pos, moveList, target);
      moveList = generate_moves<Us,  QUEEN, Checks>(pos, moveList, target);
  }

  if (!Checks || pos.blockers_for_king(~Us) & ksq)
  {
      Bitboard b = attacks_bb<KING>(ksq) & (Type == EVASIONS ? ~pos.pieces(Us) : target);

      // A king move can only check by discovery, so not along a queen line
      if (Checks)
          b &= ~attacks_bb<QUEEN>(pos.square<KING>(~Us));

      while (b)
          *moveList++ = make_move(ksq, pop_lsb(b));

      if ((Type == QUIETS || Type == NON_EVASIONS) && pos.can_castle(Us & ANY_CASTLING))
          for (CastlingRights cr : { Us & KING_SIDE, Us & QUEEN_SIDE })
              if (!pos.castling_impeded(cr) && pos.can_castle(cr))
                  *moveList++ = make<CASTLING>(ksq, pos.castling_rook_square(cr));
  }

  return moveList;
}

} // namespace


// Pseudo-legal moves of one kind: captures and queen promotions (CAPTURES),
// non-captures and under-promotions (QUIETS), quiet checks (QUIET_CHECKS),
// evasions of a check (EVASIONS) or everything when not in check (NON_EVASIONS).
template<GenType Type>
ExtMove* generate(const Position& pos, ExtMove* moveList) {

  static_assert(Type != LEGAL, "Unsupported type in generate()");
  assert((Type == EVASIONS) == bool(pos.checkers()));

  Color us = pos.side_to_move();

  return us == WHITE ? generate_all<WHITE, Type>(pos, moveList)
                     : generate_all<BLACK, Type>(pos, moveList);
}

// Explicit template instantiations
template ExtMove* generate<CAPTURES>(const Position&, ExtMove*);
template ExtMove* generate<QUIETS>(const Position&, ExtMove*);
template ExtMove* generate<EVASIONS>(const Position&, ExtMove*);
template ExtMove* generate<QUIET_CHECKS>(const Position&, ExtMove*);
template ExtMove* generate<NON_EVASIONS>(const Position&, ExtMove*);


// All legal moves. Only pinned pieces, king moves and en passant can be
// illegal once generation is pseudo-legal, so only those are tested; an
// illegal move is replaced by the last one, which is examined in turn.
template<>
ExtMove* generate<LEGAL>(const Position& pos, ExtMove* moveList) {

  Color us = pos.side_to_move();
  Bitboard pinned = pos.blockers_for_king(us) & pos.pieces(us);
  Square ksq = pos.square<KING>(us);
  ExtMove* cur = moveList;

  moveList = pos.checkers() ? generate<EVASIONS    >(pos, moveList)
                            : generate<NON_EVASIONS>(pos, moveList);
  while (cur != moveList)
      if (  ((pinned & from_sq(*cur)) || from_sq(*cur) == ksq || type_of(*cur) == EN_PASSANT)
          && !pos.legal(*cur))
          *cur = *(--moveList);
      else
          ++cur;

  return moveList;
}


// Counts the leaves of the legal move tree. One ply from the leaves the
// legal list's size is the count, so the last ply is never made. A raised
// stop flag ends the count early; the partial count means nothing then.
template<bool Root>
uint64_t perft(Position& pos, Depth depth, const std::atomic_bool* stop) {

  if (!Root && depth <= 1)
      return MoveList<LEGAL>(pos).size();

  StateInfo st;
  uint64_t cnt, nodes = 0;
  const bool leaf = (depth == 2);

  for (const auto& m : MoveList<LEGAL>(pos))
  {
      if (stop && stop->load(std::memory_order_relaxed))
          break;

      if (Root && depth <= 1)
          cnt = 1, nodes++;
      else
      {
          pos.do_move(m, st);
          cnt = leaf ? MoveList<LEGAL>(pos).size() : perft<false>(pos, depth - 1, stop);
          nodes += cnt;
          pos.undo_move(m);
      }
      if (Root && !(stop && stop->load(std::memory_order_relaxed)))
          sync_cout << UCI::move(m, pos.is_chess960()) << ": " << cnt << sync_endl;
  }
  return nodes;
}

template uint64_t perft<true>(Position&, Depth, const std::atomic_bool*);
template uint64_t perft<false>(Position&, Depth, const std::atomic_bool*);

} // namespace Vantrel
