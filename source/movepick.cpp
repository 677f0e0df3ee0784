#include <algorithm>
#include <utility>

#include "movepick.h"
#include "searchparams.h"

namespace Vantrel {

void partial_insertion_sort(ExtMove* begin, ExtMove* end, int limit) {

  // The first entry starts the sorted prefix whatever its value
  for (ExtMove *sortedEnd = begin, *p = begin + 1; p < end; ++p)
      if (p->value >= limit)
      {
          ExtMove tmp = *p, *q;
          *p = *++sortedEnd;
          for (q = sortedEnd; q != begin && (q - 1)->value < tmp.value; --q)
              *q = *(q - 1);
          *q = tmp;
      }
}

void shift_low_ply_history(LowPlyHistory& lph) {

  lph[0] = lph[2];
  lph[1] = lph[3];
  lph[2].fill(0);
  lph[3].fill(0);
}

MovePicker::MovePicker(const Position& p, Move ttm, Depth d, const ButterflyHistory* mh,
                       const LowPlyHistory* lp, const CapturePieceToHistory* cph,
                       const PieceToHistory** ch, Move cm, const Move* killers, int pl)
  : position(p), butterfly(mh), lowPly(lp), captures(cph), continuation(ch),
    ttMove(ttm), refutations{{killers[0], 0}, {killers[1], 0}, {cm, 0}},
    cur(moves), endMoves(moves), endBadCaptures(moves),
    recaptureSquare(SQ_NONE), threshold(VALUE_ZERO), depth(d), ply(pl) {

  assert(d > 0);

  stage = (position.checkers() ? EvasionTT : MainTT)
        + !(ttm && position.pseudo_legal(ttm));
}

MovePicker::MovePicker(const Position& p, Move ttm, Depth d, const ButterflyHistory* mh,
                       const CapturePieceToHistory* cph, const PieceToHistory** ch, Square rs)
  : position(p), butterfly(mh), lowPly(nullptr), captures(cph), continuation(ch),
    ttMove(ttm), refutations{}, cur(moves), endMoves(moves), endBadCaptures(moves),
    recaptureSquare(rs), threshold(VALUE_ZERO), depth(d), ply(0) {

  assert(d <= 0);

  // Far into the quiescence search only recaptures are searched, and a
  // TT move elsewhere would be one of the moves left out
  stage = (position.checkers() ? EvasionTT : QSearchTT)
        + !(   ttm
            && (position.checkers() || depth > DEPTH_QS_RECAPTURES || to_sq(ttm) == recaptureSquare)
            && position.pseudo_legal(ttm));
}

MovePicker::MovePicker(const Position& p, Move ttm, Value th, const CapturePieceToHistory* cph)
  : position(p), butterfly(nullptr), lowPly(nullptr), captures(cph), continuation(nullptr),
    ttMove(ttm), refutations{}, cur(moves), endMoves(moves), endBadCaptures(moves),
    recaptureSquare(SQ_NONE), threshold(th), depth(0), ply(0) {

  assert(!position.checkers());

  // pseudo_legal first: a move from a hash collision may not even be
  // well formed for the capture test
  stage = ProbCutTT
        + !(   ttm
            && position.pseudo_legal(ttm)
            && position.capture(ttm)
            && position.see_ge(ttm, threshold));
}

// Captures by victim value corrected by history; quiets by history only;
// evasions put every capture ahead of every quiet move.
template<GenType Type>
void MovePicker::score() {

  static_assert(Type == CAPTURES || Type == QUIETS || Type == EVASIONS, "Wrong type");

  const Color us = position.side_to_move();

  for (ExtMove& m : *this)
  {
      const Square to = to_sq(m);
      const Piece pc = position.moved_piece(m);
      const Piece victim = position.piece_on(to);

      if constexpr (Type == CAPTURES)
          m.value =  Search::Params::CaptureVictimWeight * int(PieceValue[MG][victim])
                   + (*captures)[pc][to][type_of(victim)];

      else if constexpr (Type == QUIETS)
      {
          m.value =  (*butterfly)[us][from_to(m)]
                   + Search::Params::QuietLastMoveWeight * (*continuation[0])[pc][to]
                   + (*continuation[1])[pc][to]
                   + (*continuation[3])[pc][to]
                   + (*continuation[5])[pc][to];

          if (ply < LOW_PLY_HISTORY_SIZE)
              m.value +=  std::min(Search::Params::LowPlyMaxWeight, depth / Search::Params::LowPlyDepthDivisor)
                        * (*lowPly)[ply][from_to(m)];
      }
      else // EVASIONS
      {
          if (position.capture(m))
              m.value = int(PieceValue[MG][victim]) - int(type_of(pc));
          else
              m.value =  (*butterfly)[us][from_to(m)]
                       + Search::Params::EvasionLastMoveWeight * (*continuation[0])[pc][to]
                       - (1 << 28);
      }
  }
}

// Returns the next move of [cur, endMoves) that is not the TT move and passes
// the filter; with Best, the highest-valued remaining entry is swapped to cur
// first (the first of equals).
template<MovePicker::PickType T, typename Pred>
Move MovePicker::select(Pred filter) {

  while (cur < endMoves)
  {
      if constexpr (T == Best)
          std::swap(*cur, *std::max_element(cur, endMoves));

      if (cur->move != ttMove && filter())
          return (cur++)->move;

      cur++;
  }
  return MOVE_NONE;
}

Move MovePicker::next_move(bool skipQuiets) {

top:
  switch (stage) {

  case MainTT:
  case EvasionTT:
  case QSearchTT:
  case ProbCutTT:
      ++stage;
      return ttMove;

  case CaptureInit:
  case ProbCutInit:
  case QCaptureInit:
      cur = endBadCaptures = moves;
      endMoves = generate<CAPTURES>(position, cur);

      score<CAPTURES>();
      ++stage;
      goto top;

  case GoodCaptures:
      if (select<Best>([&]() {
              if (position.see_ge(*cur, Value(-Search::Params::GoodCaptureSeeScale * cur->value / 1024)))
                  return true;
              // Losing captures wait until after the quiet moves
              *endBadCaptures++ = *cur;
              return false; }))
          return *(cur - 1);

      // A counter move equal to a killer is offered only once
      cur = std::begin(refutations);
      endMoves = std::end(refutations);

      if (   refutations[0].move == refutations[2].move
          || refutations[1].move == refutations[2].move)
          --endMoves;

      ++stage;
      [[fallthrough]];

  case Refutations:
      if (select<Next>([&]() {
              return    cur->move != MOVE_NONE
                     && !position.capture(*cur)
                     && position.pseudo_legal(*cur); }))
          return *(cur - 1);

      ++stage;
      [[fallthrough]];

  case QuietInit:
      if (!skipQuiets)
      {
          cur = endBadCaptures;
          endMoves = generate<QUIETS>(position, cur);

          score<QUIETS>();
          partial_insertion_sort(cur, endMoves, -Search::Params::QuietSortPerDepth * depth);
      }

      ++stage;
      [[fallthrough]];

  case Quiets:
      if (   !skipQuiets
          && select<Next>([&]() {
                 return   cur->move != refutations[0].move
                       && cur->move != refutations[1].move
                       && cur->move != refutations[2].move; }))
          return *(cur - 1);

      // The bad captures were set aside at the start of the array
      cur = moves;
      endMoves = endBadCaptures;

      ++stage;
      [[fallthrough]];

  case BadCaptures:
      return select<Next>([]() { return true; });

  case EvasionInit:
      cur = moves;
      endMoves = generate<EVASIONS>(position, cur);

      score<EVASIONS>();
      ++stage;
      [[fallthrough]];

  case Evasions:
      return select<Best>([]() { return true; });

  case ProbCutCaptures:
      return select<Best>([&]() { return position.see_ge(*cur, threshold); });

  case QCaptures:
      if (select<Best>([&]() {
              return   depth > DEPTH_QS_RECAPTURES
                    || to_sq(*cur) == recaptureSquare; }))
          return *(cur - 1);

      // Quiet checks only at the first quiescence ply
      if (depth != DEPTH_QS_CHECKS)
          return MOVE_NONE;

      ++stage;
      [[fallthrough]];

  case QCheckInit:
      cur = moves;
      endMoves = generate<QUIET_CHECKS>(position, cur);

      ++stage;
      [[fallthrough]];

  case QChecks:
      return select<Next>([]() { return true; });
  }

  assert(false);
  return MOVE_NONE; // Silence warning
}

} // namespace Vantrel
