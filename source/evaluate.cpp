#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "bitboard.h"
#include "evaluate.h"
#include "material.h"
#include "pawns.h"
#include "position.h"
#include "network/evaluate_nnue.h"

namespace Vantrel {

namespace Eval {

namespace Trace {

enum Tracing { NO_TRACE, TRACE };

Score scores[TERM_NB][COLOR_NB];
int scaleFactor;

namespace {

// Pawns per internal unit: the endgame value of a pawn.
double to_pawns(Value v) { return double(v) / PawnValueEg; }

void add(int idx, Color c, Score s) {
  scores[idx][c] = s;
}

void add(int idx, Score w, Score b = SCORE_ZERO) {
  scores[idx][WHITE] = w;
  scores[idx][BLACK] = b;
}

} // namespace

Score score(int term, Color c) { return scores[term][c]; }

int scale_factor() { return scaleFactor; }

std::string cell(Score s) {
  std::ostringstream os;
  os << std::showpoint << std::noshowpos << std::fixed << std::setprecision(2)
     << std::setw(5) << to_pawns(mg_value(s)) << " "
     << std::setw(5) << to_pawns(eg_value(s));
  return os.str();
}

namespace {

// One row: White's column, Black's column and their difference. The rows
// without a meaningful per-colour split show dashes instead.
std::string row(Term t) {
  std::string s;
  if (t == MATERIAL || t == IMBALANCE || t == WINNABLE || t == TOTAL)
      s = " ----  ---- |  ----  ----";
  else
      s = cell(scores[t][WHITE]) + " | " + cell(scores[t][BLACK]);
  return s + " | " + cell(scores[t][WHITE] - scores[t][BLACK]) + "\n";
}

} // namespace

} // namespace Trace

} // namespace Eval

using namespace Eval::Trace;

namespace {

  // Threshold of the lazy exits and of the space term
  constexpr Value LazyThreshold1 =  Value(1565);
  constexpr Value LazyThreshold2 =  Value(1102);
  constexpr Value SpaceThreshold = Value(11551);

  constexpr int Tempo = 28;
  constexpr int Grain = 16;

  // King danger, in midgame units. Attack weight of each piece type on the
  // enemy king ring:
  constexpr int KingAttackWeights[PIECE_TYPE_NB] = { 0, 0, 81, 52, 44, 10 };

  // Midgame king danger of a safe check, [piece type][more than one such check]
  constexpr int SafeCheck[][2] = {
      {}, {}, {803, 1292}, {639, 974}, {1087, 1878}, {759, 1132}
  };

  // The other weights of the danger sum
  constexpr int WeakRingSquare    = 183; // per weak square of our king ring
  constexpr int UnsafeCheck       = 148; // per square of a check our defence covers
  constexpr int KingBlocker       =  98; // per piece shielding our king from a slider
  constexpr int AttackNextToKing  =  69; // per attack on a square next to our king
  constexpr int FlankAttackSquare =   3; // times the flank attacks squared, over 8
  constexpr int NoEnemyQueen      = 873; // relief when the attacker has no queen
  constexpr int KnightDefender    = 100; // relief when our knight guards next to the king
  constexpr int ShelterRelief     =   6; // times the shelter's midgame value, over 8
  constexpr int FlankDefense      =   4; // relief per flank square of our camp we attack
  constexpr int KingDangerOffset  =  37;
  constexpr int KingDangerMargin  = 100; // danger up to this costs nothing

#define S(mg, eg) make_score(mg, eg)

  // Bonus by the number of squares a piece reaches inside its mobility area
  constexpr Score MobilityBonus[][32] = {
    { S(-62,-79), S(-53,-57), S(-12,-31), S( -3,-17), S(  3,  7), S( 12, 13), // Knight
      S( 21, 16), S( 28, 21), S( 37, 26) },
    { S(-47,-59), S(-20,-25), S( 14, -8), S( 29, 12), S( 39, 21), S( 53, 40), // Bishop
      S( 53, 56), S( 60, 58), S( 62, 65), S( 69, 72), S( 78, 78), S( 83, 87),
      S( 91, 88), S( 96, 98) },
    { S(-60,-82), S(-24,-15), S(  0, 17), S(  3, 43), S(  4, 72), S( 14,100), // Rook
      S( 20,102), S( 30,122), S( 41,133), S( 41,139), S( 41,153), S( 45,160),
      S( 57,165), S( 58,170), S( 67,175) },
    { S(-29,-49), S(-16,-29), S( -8, -8), S( -8, 17), S( 18, 39), S( 25, 54), // Queen
      S( 23, 59), S( 37, 73), S( 41, 76), S( 54, 95), S( 65, 95), S( 68,101),
      S( 69,124), S( 70,128), S( 70,132), S( 70,133), S( 71,136), S( 72,140),
      S( 74,147), S( 76,149), S( 90,153), S(104,169), S(105,171), S(106,171),
      S(112,178), S(114,185), S(114,187), S(119,221) }
  };

  // Per own pawn on the bishop's square colour, by edge distance of its file
  constexpr Score BishopPawns[int(FILE_NB) / 2] = {
    S(3, 8), S(3, 9), S(2, 8), S(3, 8)
  };

  // [0]: file with enemy pawns only; [1]: file without any pawn
  constexpr Score RookOnOpenFile[] = { S(19, 6), S(47, 26) };

  // Attacked enemy piece by its type: pawn, knight, bishop, rook, queen, king
  constexpr Score ThreatByMinor[PIECE_TYPE_NB] = {
    S(0, 0), S(5, 32), S(55, 41), S(77, 56), S(89, 119), S(79, 162)
  };

  constexpr Score ThreatByRook[PIECE_TYPE_NB] = {
    S(0, 0), S(3, 44), S(37, 68), S(42, 60), S(0, 39), S(58, 43)
  };

  // Passed pawn by relative rank
  constexpr Score PassedRank[RANK_NB] = {
    S(0, 0), S(7, 27), S(16, 32), S(17, 40), S(64, 71), S(170, 174), S(278, 262)
  };

  constexpr Score OutpostBonus[]     = { S(57, 38), S(31, 24) }; // Knight, bishop
  constexpr Score SideOutpost        = S(  1, 10);
  constexpr Score OutpostReach       = S( 31, 22);
  constexpr Score MinorShielded      = S( 18,  3);
  constexpr Score KnightKingDistance = S(  8,  9);
  constexpr Score BishopKingDistance = S(  6,  9);
  constexpr Score BishopXRayPawn     = S(  4,  5);
  constexpr Score BishopLongDiagonal = S( 45,  0);
  constexpr Score BishopOnKingZone   = S( 24,  0);
  constexpr Score RookOnKingZone     = S( 16,  0);
  constexpr Score CorneredBishop     = S( 50, 50); // Times 3, or 4 when the pawn is blocked
  constexpr Score RookBlockedFile    = S( 10,  5);
  constexpr Score RookTrapped        = S( 55, 13);
  constexpr Score QueenPinRisk       = S( 56, 15);
  constexpr Score KingFlankNoPawns   = S( 17, 95);
  constexpr Score KingFlankAttack    = S(  8,  0);

  constexpr Score KingThreat         = S( 24, 89);
  constexpr Score HangingPiece       = S( 69, 36);
  constexpr Score QueenOnlyDefender  = S( 14,  0);
  constexpr Score RestrictedSquare   = S(  7,  7);
  constexpr Score SafePawnThreat     = S(173, 94);
  constexpr Score PawnPushThreat     = S( 48, 39);
  constexpr Score KnightQueenThreat  = S( 16, 11);
  constexpr Score SliderQueenThreat  = S( 60, 18);
  constexpr Score PassedEdgePenalty  = S( 11,  8);

#undef S

  // Percentage of the value left by the fifty-move damping. A counter past
  // 100 (possible from a FEN) leaves nothing rather than flipping the sign.
  int fifty_move_factor(int rule50) {
    return std::max(100 - rule50, 0);
  }

  // One evaluation of one position. The tracing variant also records every
  // term for the "eval" table.
  template<Tracing T>
  class Evaluation {

  public:
    Evaluation() = delete;
    Evaluation(const Position& p, Eval::Caches& c, const Eval::Inputs& i) : pos(p), caches(c), in(i) {}
    Evaluation& operator=(const Evaluation&) = delete;
    Value value();

  private:
    template<Color Us> void initialize();
    template<Color Us, PieceType Pt> Score pieces();
    template<Color Us> Score king() const;
    template<Color Us> Score threats() const;
    template<Color Us> Score passed() const;
    template<Color Us> Score space() const;
    Value winnable(Score score) const;

    const Position& pos;
    Eval::Caches& caches;
    const Eval::Inputs& in;
    Material::Entry* me;
    Pawns::Entry* pe;
    Bitboard mobilityArea[COLOR_NB];
    Score mobility[COLOR_NB] = { SCORE_ZERO, SCORE_ZERO };

    // attackedBy[color][piece type] are the squares attacked by the given
    // piece type of that colour; [color][ALL_PIECES] is their union.
    Bitboard attackedBy[COLOR_NB][PIECE_TYPE_NB];

    // Squares attacked at least twice by a colour, pawns and king included.
    Bitboard attackedBy2[COLOR_NB];

    // Squares around the king (shifted off the edge) that attacks count on
    Bitboard kingRing[COLOR_NB];

    // Number and total weight of a colour's pieces attacking the enemy king
    // ring, and their attacks on squares next to the enemy king.
    int kingAttackersCount[COLOR_NB];
    int kingAttackersWeight[COLOR_NB];
    int kingAttacksCount[COLOR_NB];
  };


  // Attack tables, mobility area and king ring of one side, from the pawns
  // and the king alone; the pieces add their attacks later.
  template<Tracing T> template<Color Us>
  void Evaluation<T>::initialize() {

    constexpr Color     Them = ~Us;
    constexpr Direction Up   = pawn_push(Us);
    constexpr Direction Down = -Up;
    constexpr Bitboard LowRanks = (Us == WHITE ? Rank2BB | Rank3BB : Rank7BB | Rank6BB);

    const Square ksq = pos.square<KING>(Us);

    Bitboard dblAttackByPawn = pawn_double_attacks_bb<Us>(pos.pieces(Us, PAWN));

    // Pawns that are blocked or not yet advanced do not count as mobility
    Bitboard lowPawns = pos.pieces(Us, PAWN) & (shift<Down>(pos.pieces()) | LowRanks);

    mobilityArea[Us] = ~(lowPawns | pos.pieces(Us, KING, QUEEN) | pos.blockers_for_king(Us)
                         | pe->pawn_attacks(Them));

    attackedBy[Us][KING] = attacks_bb<KING>(ksq);
    attackedBy[Us][PAWN] = pe->pawn_attacks(Us);
    attackedBy[Us][KNIGHT] = attackedBy[Us][BISHOP] = 0;
    attackedBy[Us][ROOK] = attackedBy[Us][QUEEN] = 0;
    attackedBy[Us][ALL_PIECES] = attackedBy[Us][KING] | attackedBy[Us][PAWN];
    attackedBy2[Us] = dblAttackByPawn | (attackedBy[Us][KING] & attackedBy[Us][PAWN]);

    // A king on the edge gets the ring of the nearest inner square
    const Square s = make_square(std::clamp(file_of(ksq), FILE_B, FILE_G),
                                 std::clamp(rank_of(ksq), RANK_2, RANK_7));
    kingRing[Us] = attacks_bb<KING>(s) | s;

    kingAttackersCount[Them] = popcount(kingRing[Us] & pe->pawn_attacks(Them));
    kingAttackersWeight[Them] = kingAttacksCount[Them] = 0;

    // Squares our pawns defend twice are not worth attacking
    kingRing[Us] &= ~dblAttackByPawn;
  }


  // Activity of one side's pieces of one type: attacks, mobility, outposts
  // and the piece-specific terms.
  template<Tracing T> template<Color Us, PieceType Pt>
  Score Evaluation<T>::pieces() {

    constexpr Color     Them = ~Us;
    constexpr Direction Down = -pawn_push(Us);
    constexpr Bitboard OutpostRanks = (Us == WHITE ? Rank4BB | Rank5BB | Rank6BB
                                                   : Rank5BB | Rank4BB | Rank3BB);
    const Square ksq = pos.square<KING>(Us);
    Bitboard b1 = pos.pieces(Us, Pt);
    Bitboard b, bb;
    Score score = SCORE_ZERO;

    while (b1)
    {
        const Square s = pop_lsb(b1);

        // Sliders see through pieces that would move out of their way:
        // bishops through queens, rooks through queens and our own rooks.
        b = Pt == BISHOP ? attacks_bb<BISHOP>(s, pos.pieces() ^ pos.pieces(QUEEN))
          : Pt == ROOK   ? attacks_bb<  ROOK>(s, pos.pieces() ^ pos.pieces(QUEEN) ^ pos.pieces(Us, ROOK))
                         : attacks_bb<Pt>(s, pos.pieces());

        // A pinned piece only moves along the pin line
        if (pos.blockers_for_king(Us) & s)
            b &= line_bb(ksq, s);

        attackedBy2[Us] |= attackedBy[Us][ALL_PIECES] & b;
        attackedBy[Us][Pt] |= b;
        attackedBy[Us][ALL_PIECES] |= b;

        if (b & kingRing[Them])
        {
            kingAttackersCount[Us]++;
            kingAttackersWeight[Us] += KingAttackWeights[Pt];
            kingAttacksCount[Us] += popcount(b & attackedBy[Them][KING]);
        }
        else if (Pt == ROOK && (file_bb(s) & kingRing[Them]))
            score += RookOnKingZone;

        else if (   Pt == BISHOP
                 && (attacks_bb<BISHOP>(s, pos.pieces(PAWN)) & kingRing[Them])
                 && in.zone != ZONE_BALANCED)
            score += BishopOnKingZone;

        const int mob = popcount(b & mobilityArea[Us]);
        mobility[Us] += MobilityBonus[Pt - 2][mob];

        if (Pt == BISHOP || Pt == KNIGHT)
        {
            // Squares no enemy pawn can ever chase us from, supported by a
            // pawn or sheltered behind one
            const Bitboard outposts =  OutpostRanks
                                     & (pe->pawn_attacks(Us) | shift<Down>(pos.pieces(PAWN)))
                                     & ~pe->pawn_attacks_span(Them);
            const Bitboard targets = pos.pieces(Them) & ~pos.pieces(PAWN);
            const Bitboard half = (s & QueenSide) ? QueenSide : KingSide;

            if (   Pt == KNIGHT
                && (outposts & s & ~CenterFiles)
                && !(b & targets)
                && !more_than_one(targets & half))
                score += SideOutpost * popcount(pos.pieces(PAWN) & half);
            else if (outposts & s)
                score += OutpostBonus[Pt == BISHOP];
            else if (Pt == KNIGHT && (b & outposts & ~pos.pieces(Us)))
                score += OutpostReach;

            if (shift<Down>(pos.pieces(PAWN)) & s)
                score += MinorShielded;

            score -= (Pt == KNIGHT ? KnightKingDistance : BishopKingDistance) * distance(ksq, s);

            if (Pt == BISHOP)
            {
                // Own pawns on the bishop's colour hurt more when the centre
                // is closed and the bishop lacks pawn support.
                const Bitboard blocked = pos.pieces(Us, PAWN) & shift<Down>(pos.pieces());

                score -=  BishopPawns[edge_distance(file_of(s))]
                        * pos.pawns_on_same_color_squares(Us, s)
                        * (!(attackedBy[Us][PAWN] & s) + popcount(blocked & CenterFiles));

                score -= BishopXRayPawn * popcount(attacks_bb<BISHOP>(s) & pos.pieces(Them, PAWN));

                if (more_than_one(attacks_bb<BISHOP>(s, pos.pieces(PAWN)) & Center))
                    score += BishopLongDiagonal;

                // Chess960: a corner bishop behind its own knight-file pawn
                // may be shut in for the whole game.
                if (   pos.is_chess960()
                    && (s == relative_square(Us, SQ_A1) || s == relative_square(Us, SQ_H1)))
                {
                    const Direction d = pawn_push(Us) + (file_of(s) == FILE_A ? EAST : WEST);
                    if (pos.piece_on(s + d) == make_piece(Us, PAWN))
                        score -= !pos.empty(s + d + pawn_push(Us)) ? CorneredBishop * 4
                                                                    : CorneredBishop * 3;
                }
            }
        }

        if (Pt == ROOK)
        {
            const Bitboard ourPawnsOnFile = pos.pieces(Us, PAWN) & file_bb(s);

            if (ourPawnsOnFile)
            {
                if (ourPawnsOnFile & shift<Down>(pos.pieces()))
                    score -= RookBlockedFile;

                // A rook hemmed in by its own king is worse when castling
                // can no longer free it.
                if (mob <= 3)
                {
                    const File kf = file_of(ksq);
                    if ((kf < FILE_E) == (file_of(s) < kf))
                        score -= RookTrapped * (1 + !pos.castling_rights(Us));
                }
            }
            else
                score += RookOnOpenFile[pos.is_on_semiopen_file(Them, s)];
        }

        if (Pt == QUEEN)
        {
            // An enemy rook or bishop with a single piece between it and the
            // queen: a pin or a discovered attack is near.
            Bitboard snipers =  (attacks_bb<ROOK>(s) & pos.pieces(Them, ROOK))
                              | (attacks_bb<BISHOP>(s) & pos.pieces(Them, BISHOP));
            const Bitboard occupancy = pos.pieces() ^ snipers;

            while (snipers)
            {
                bb = between_bb(s, pop_lsb(snipers)) & occupancy;
                if (bb && !more_than_one(bb))
                {
                    score -= QueenPinRisk;
                    break;
                }
            }
        }
    }

    if (T)
        add(Pt, Us, score);

    return score;
  }


  // King safety: shelter and storm from the pawn cache, then the danger of
  // the enemy attack on the king's surroundings.
  template<Tracing T> template<Color Us>
  Score Evaluation<T>::king() const {

    constexpr Color    Them = ~Us;
    constexpr Bitboard Camp = (Us == WHITE ? AllSquares ^ Rank6BB ^ Rank7BB ^ Rank8BB
                                           : AllSquares ^ Rank1BB ^ Rank2BB ^ Rank3BB);

    Bitboard weak, b1, b2, b3, safe, unsafeChecks = 0;
    Bitboard rookChecks, queenChecks, bishopChecks, knightChecks;
    int kingDanger = 0;
    const Square ksq = pos.square<KING>(Us);

    Score score = pe->king_safety<Us>(pos);

    // Attacked squares defended at most once, and then only by the king or
    // the queen
    weak =  attackedBy[Them][ALL_PIECES]
          & ~attackedBy2[Us]
          & (~attackedBy[Us][ALL_PIECES] | attackedBy[Us][KING] | attackedBy[Us][QUEEN]);

    // Squares a checking piece could go to without being taken at once
    safe  = ~pos.pieces(Them);
    safe &= ~attackedBy[Us][ALL_PIECES] | (weak & attackedBy2[Them]);

    b1 = attacks_bb<ROOK  >(ksq, pos.pieces() ^ pos.pieces(Us, QUEEN));
    b2 = attacks_bb<BISHOP>(ksq, pos.pieces() ^ pos.pieces(Us, QUEEN));

    rookChecks = b1 & attackedBy[Them][ROOK] & safe;
    if (rookChecks)
        kingDanger += SafeCheck[ROOK][more_than_one(rookChecks)];
    else
        unsafeChecks |= b1 & attackedBy[Them][ROOK];

    // Queen checks that are also rook checks are counted once, as rook checks
    queenChecks =  (b1 | b2) & attackedBy[Them][QUEEN] & safe
                 & ~attackedBy[Us][QUEEN] & ~rookChecks;
    if (queenChecks)
        kingDanger += SafeCheck[QUEEN][more_than_one(queenChecks)];

    bishopChecks = b2 & attackedBy[Them][BISHOP] & safe & ~queenChecks;
    if (bishopChecks)
        kingDanger += SafeCheck[BISHOP][more_than_one(bishopChecks)];
    else
        unsafeChecks |= b2 & attackedBy[Them][BISHOP];

    knightChecks = attacks_bb<KNIGHT>(ksq) & attackedBy[Them][KNIGHT];
    if (knightChecks & safe)
        kingDanger += SafeCheck[KNIGHT][more_than_one(knightChecks & safe)];
    else
        unsafeChecks |= knightChecks;

    // Enemy attacks on our half of the king's flank, double attacks counting twice
    b1 = attackedBy[Them][ALL_PIECES] & KingFlank[file_of(ksq)] & Camp;
    b2 = b1 & attackedBy2[Them];
    b3 = attackedBy[Us][ALL_PIECES] & KingFlank[file_of(ksq)] & Camp;

    const int kingFlankAttack  = popcount(b1) + popcount(b2);
    const int kingFlankDefense = popcount(b3);

    kingDanger +=  kingAttackersCount[Them] * kingAttackersWeight[Them]
                 + WeakRingSquare    * popcount(kingRing[Us] & weak)
                 + UnsafeCheck       * popcount(unsafeChecks)
                 + KingBlocker       * popcount(pos.blockers_for_king(Us))
                 + AttackNextToKing  * kingAttacksCount[Them]
                 + FlankAttackSquare * kingFlankAttack * kingFlankAttack / 8
                 + int(mg_value(mobility[Them] - mobility[Us]))
                 - NoEnemyQueen      * !pos.count<QUEEN>(Them)
                 - KnightDefender    * bool(attackedBy[Us][KNIGHT] & attackedBy[Us][KING])
                 - ShelterRelief     * int(mg_value(score)) / 8
                 - FlankDefense      * kingFlankDefense
                 + KingDangerOffset;

    // The danger grows quadratically in the midgame, linearly in the endgame
    if (kingDanger > KingDangerMargin)
        score -= make_score(kingDanger * kingDanger / 4096, kingDanger / 16);

    if (!(pos.pieces(PAWN) & KingFlank[file_of(ksq)]))
        score -= KingFlankNoPawns;

    score -= KingFlankAttack * kingFlankAttack;

    if (T)
        add(KING, Us, score);

    return score;
  }


  // Attacks on enemy pieces, and the squares our pieces deny the enemy.
  template<Tracing T> template<Color Us>
  Score Evaluation<T>::threats() const {

    constexpr Color     Them     = ~Us;
    constexpr Direction Up       = pawn_push(Us);
    constexpr Bitboard  TRank3BB = (Us == WHITE ? Rank3BB : Rank6BB);

    Bitboard b, weak, defended, nonPawnEnemies, stronglyProtected, safe;
    Score score = SCORE_ZERO;

    nonPawnEnemies = pos.pieces(Them) & ~pos.pieces(PAWN);

    // Squares defended by an enemy pawn, or defended twice by the enemy and
    // not attacked twice by us
    stronglyProtected =  attackedBy[Them][PAWN]
                       | (attackedBy2[Them] & ~attackedBy2[Us]);

    defended = nonPawnEnemies & stronglyProtected;

    weak = pos.pieces(Them) & ~stronglyProtected & attackedBy[Us][ALL_PIECES];

    if (defended | weak)
    {
        b = (defended | weak) & (attackedBy[Us][KNIGHT] | attackedBy[Us][BISHOP]);
        while (b)
            score += ThreatByMinor[type_of(pos.piece_on(pop_lsb(b)))];

        b = weak & attackedBy[Us][ROOK];
        while (b)
            score += ThreatByRook[type_of(pos.piece_on(pop_lsb(b)))];

        if (weak & attackedBy[Us][KING])
            score += KingThreat;

        b =  ~attackedBy[Them][ALL_PIECES]
           | (nonPawnEnemies & attackedBy2[Us]);
        score += HangingPiece * popcount(weak & b);

        score += QueenOnlyDefender * popcount(weak & attackedBy[Them][QUEEN]);
    }

    // Contested squares the enemy does not hold firmly
    b =  attackedBy[Them][ALL_PIECES]
       & ~stronglyProtected
       &  attackedBy[Us][ALL_PIECES];
    score += RestrictedSquare * popcount(b);

    safe = ~attackedBy[Them][ALL_PIECES] | attackedBy[Us][ALL_PIECES];

    b = pos.pieces(Us, PAWN) & safe;
    b = pawn_attacks_bb<Us>(b) & nonPawnEnemies;
    score += SafePawnThreat * popcount(b);

    // Single pushes, and double pushes from the third rank, to safe squares
    b  = shift<Up>(pos.pieces(Us, PAWN)) & ~pos.pieces();
    b |= shift<Up>(b & TRank3BB) & ~pos.pieces();
    b &= ~attackedBy[Them][PAWN] & safe;

    b = pawn_attacks_bb<Us>(b) & nonPawnEnemies;
    score += PawnPushThreat * popcount(b);

    // Safe squares from which our pieces would attack a lone enemy queen;
    // worth double when it is the only queen on the board.
    if (pos.count<QUEEN>(Them) == 1)
    {
        const int factor = 1 + (pos.count<QUEEN>() == 1);
        const Square s = pos.square<QUEEN>(Them);
        safe = mobilityArea[Us] & ~pos.pieces(Us, PAWN) & ~stronglyProtected;

        b = attackedBy[Us][KNIGHT] & attacks_bb<KNIGHT>(s);
        score += KnightQueenThreat * popcount(b & safe) * factor;

        b =  (attackedBy[Us][BISHOP] & attacks_bb<BISHOP>(s, pos.pieces()))
           | (attackedBy[Us][ROOK  ] & attacks_bb<ROOK  >(s, pos.pieces()));
        score += SliderQueenThreat * popcount(b & safe & attackedBy2[Us]) * factor;
    }

    if (T)
        add(THREAT, Us, score);

    return score;
  }


  // Passed pawns, valued by rank, king proximity and how freely they advance.
  template<Tracing T> template<Color Us>
  Score Evaluation<T>::passed() const {

    constexpr Color     Them = ~Us;
    constexpr Direction Up   = pawn_push(Us);
    constexpr Direction Down = -Up;

    auto king_proximity = [&](Color c, Square s) {
      return std::min(distance(pos.square<KING>(c), s), 5);
    };

    Bitboard b, bb, squaresToQueen, unsafeSquares, blockedPassers, helpers;
    Score score = SCORE_ZERO;

    b = pe->passed_pawns(Us);

    // A passer blocked by an enemy pawn only counts when a neighbour can
    // advance to lever the blocker away.
    blockedPassers = b & shift<Down>(pos.pieces(Them, PAWN));
    if (blockedPassers)
    {
        helpers =  shift<Up>(pos.pieces(Us, PAWN))
                 & ~pos.pieces(Them)
                 & (~attackedBy2[Them] | attackedBy[Us][ALL_PIECES]);

        b &= ~blockedPassers | shift<WEST>(helpers) | shift<EAST>(helpers);
    }

    while (b)
    {
        const Square s = pop_lsb(b);
        const int r = relative_rank(Us, s);

        Score bonus = PassedRank[r];

        if (r > RANK_3)
        {
            const int w = 5 * r - 13;
            const Square blockSq = s + Up;

            bonus += make_score(0, (  king_proximity(Them, blockSq) * 19 / 4
                                    - king_proximity(Us,   blockSq) *  2) * w);

            // On the seventh rank the square two steps ahead is off the board
            if (r != RANK_7)
                bonus -= make_score(0, king_proximity(Us, blockSq + Up) * w);

            if (pos.empty(blockSq))
            {
                squaresToQueen = forward_file_bb(Us, s);
                unsafeSquares = passed_pawn_span(Us, s);

                // Heavy pieces behind the pawn on its file
                bb = forward_file_bb(Them, s) & pos.pieces(ROOK, QUEEN);

                // An enemy rook or queen behind the pawn controls its whole path
                if (!(pos.pieces(Them) & bb))
                    unsafeSquares &= attackedBy[Them][ALL_PIECES] | pos.pieces(Them);

                const Square queenSq = make_square(file_of(s), relative_rank(Us, RANK_8));

                int k = !unsafeSquares                    ? (attackedBy[Us][ALL_PIECES] & queenSq ? 42 : 36)
                      : !(unsafeSquares & ~attackedBy[Us][PAWN]) ? 30
                      : !(unsafeSquares & squaresToQueen) ? 17
                      : !(unsafeSquares & blockSq)        ?  7
                                                          :  0;

                if ((pos.pieces(Us) & bb) || (attackedBy[Us][ALL_PIECES] & blockSq))
                    k += 5;

                bonus += make_score(k * w, k * w);
            }
        }

        score += bonus - PassedEdgePenalty * edge_distance(file_of(s));
    }

    if (T)
        add(PASSED, Us, score);

    return score;
  }


  // Safe room behind our pawn chain in the centre, weighted by the number of
  // pieces; only worth something while there are pieces to use it.
  template<Tracing T> template<Color Us>
  Score Evaluation<T>::space() const {

    if (pos.non_pawn_material() < SpaceThreshold)
        return SCORE_ZERO;

    constexpr Color     Them     = ~Us;
    constexpr Direction Down     = -pawn_push(Us);
    constexpr Bitboard  SpaceMask =
      Us == WHITE ? CenterFiles & (Rank2BB | Rank3BB | Rank4BB)
                  : CenterFiles & (Rank7BB | Rank6BB | Rank5BB);

    const Bitboard safe =   SpaceMask
                         & ~pos.pieces(Us, PAWN)
                         & ~attackedBy[Them][PAWN];

    // Up to three squares behind each of our pawns
    Bitboard behind = pos.pieces(Us, PAWN);
    behind |= shift<Down>(behind);
    behind |= shift<Down + Down>(behind);

    const int bonus = popcount(safe) + popcount(behind & safe & ~attackedBy[Them][ALL_PIECES]);
    const int weight = pos.count<ALL_PIECES>(Us) - 3 + std::min(pe->blocked_count(), 9);
    Score score = make_score(bonus * weight * weight / 16, 0);

    if (T)
        add(SPACE, Us, score);

    return score;
  }


  // Corrects the score for how winnable the position is, applies the scale
  // factor of the stronger side and blends the midgame and endgame halves.
  template<Tracing T>
  Value Evaluation<T>::winnable(Score score) const {

    const Square wk = pos.square<KING>(WHITE), bk = pos.square<KING>(BLACK);

    const int outflanking =  distance<File>(wk, bk)
                           + int(rank_of(wk) - rank_of(bk));

    const bool pawnsOnBothFlanks =   (pos.pieces(PAWN) & QueenSide)
                                  && (pos.pieces(PAWN) & KingSide);

    const bool almostUnwinnable =   outflanking < 0
                                 && !pawnsOnBothFlanks;

    const bool infiltration =   rank_of(wk) > RANK_4
                             || rank_of(bk) < RANK_5;

    const int complexity =   9 * pe->passed_count()
                          + 12 * pos.count<PAWN>()
                          +  9 * outflanking
                          + 21 * pawnsOnBothFlanks
                          + 24 * infiltration
                          + 51 * !pos.non_pawn_material()
                          - 43 * almostUnwinnable
                          - 110;

    Value mg = mg_value(score);
    Value eg = eg_value(score);

    // The complexity may pull either half towards zero, never past it; the
    // midgame half only shrinks, by at most what is left below -50.
    const int u = ((mg > 0) - (mg < 0)) * std::clamp(complexity + 50, -std::abs(mg), 0);
    const int v = ((eg > 0) - (eg < 0)) * std::max(complexity, -std::abs(eg));

    if (in.terms.winnable)
    {
        mg += u;
        eg += v;
    }

    const Color strongSide = eg > VALUE_DRAW ? WHITE : BLACK;
    int sf = me->scale_factor(pos, strongSide);

    // Without a specific scaling function, drawish material shrinks the
    // endgame half.
    if (sf == SCALE_FACTOR_NORMAL)
    {
        const bool pawnsOnOneHalf =   bool(KingSide  & pos.pieces(strongSide, PAWN))
                                   != bool(QueenSide & pos.pieces(strongSide, PAWN));

        if (pos.opposite_bishops())
        {
            if (   pos.non_pawn_material(WHITE) == BishopValueMg
                && pos.non_pawn_material(BLACK) == BishopValueMg)
                sf = 18 + 4 * popcount(pe->passed_pawns(strongSide));
            else
                sf = 22 + 3 * pos.count<ALL_PIECES>(strongSide);
        }
        else if (   pos.non_pawn_material(WHITE) == RookValueMg
                 && pos.non_pawn_material(BLACK) == RookValueMg
                 && pos.count<PAWN>(strongSide) - pos.count<PAWN>(~strongSide) <= 1
                 && pawnsOnOneHalf
                 && (attacks_bb<KING>(pos.square<KING>(~strongSide)) & pos.pieces(~strongSide, PAWN)))
            sf = 36;
        else if (pos.count<QUEEN>() == 1)
            sf = 37 + 3 * (pos.count<QUEEN>(WHITE) == 1 ? pos.count<BISHOP>(BLACK) + pos.count<KNIGHT>(BLACK)
                                                        : pos.count<BISHOP>(WHITE) + pos.count<KNIGHT>(WHITE));
        else
            sf = 36 + std::min(7 * pos.count<PAWN>(strongSide), 28) - 4 * !pawnsOnBothFlanks;

        sf -= 4 * !pawnsOnBothFlanks;
    }

    const int phase = me->game_phase();
    const Value result = Value((mg * phase + eg * sf * (PHASE_MIDGAME - phase) / SCALE_FACTOR_NORMAL)
                               / PHASE_MIDGAME);

    if (T)
    {
        add(WINNABLE, make_score(u, eg * sf / SCALE_FACTOR_NORMAL - eg_value(score)));
        add(TOTAL, make_score(mg, eg * sf / SCALE_FACTOR_NORMAL));
        scaleFactor = sf;
    }

    return result;
  }


  // The whole classical evaluation, side to move's point of view.
  template<Tracing T>
  Value Evaluation<T>::value() {

    assert(!pos.checkers() || T == NO_TRACE);

    // Step 1. Material: a known endgame has its own complete evaluation
    me = Material::probe(pos, caches.material);
    if (me->specialized_eval_exists())
        return me->evaluate(pos);

    // Step 2. Placement, plus the imbalance unless the Elo switch drops it
    Score score = pos.psq_score();
    if (in.terms.imbalances)
        score += me->imbalance_score();

    // Step 3. Pawn structure, cached by pawn configuration
    pe = Pawns::probe(pos, caches.pawns);
    if (in.terms.pawns)
        score += pe->pawn_score(WHITE) - pe->pawn_score(BLACK);

    if (T)
    {
        add(MATERIAL, pos.psq_score());
        add(IMBALANCE, me->imbalance_score());
        add(PAWN, pe->pawn_score(WHITE), pe->pawn_score(BLACK));
    }

    // Step 4. Cheap value for the lazy exits
    const Value lazyValue = Value((mg_value(score) + eg_value(score)) / 2);
    const Value npm = pos.non_pawn_material();

    // Step 5. First lazy exit: far from balance the other terms cannot
    // change the verdict. The trace ignores the search's flag.
    const bool lazyAllowed = in.zone == ZONE_BALANCED || (T == NO_TRACE && in.lazyAllowed);
    if (!(lazyAllowed && std::abs(lazyValue) > LazyThreshold1 + npm / 64))
    {
        // Step 6. Attack tables of the pawns and kings
        initialize<WHITE>();
        initialize<BLACK>();

        // Step 7. Pieces, which also fill the attack tables the later terms read
        if (in.terms.pawns)
        {
            score += pieces<WHITE, KNIGHT>() - pieces<BLACK, KNIGHT>();
            score += pieces<WHITE, BISHOP>() - pieces<BLACK, BISHOP>();
            score += pieces<WHITE, ROOK  >() - pieces<BLACK, ROOK  >();
            score += pieces<WHITE, QUEEN >() - pieces<BLACK, QUEEN >();
        }

        // Step 8. Mobility, summed by the piece terms
        score += mobility[WHITE] - mobility[BLACK];

        if (T)
            add(MOBILITY, mobility[WHITE], mobility[BLACK]);

        // Step 9. King safety, which needs every attack and both mobilities
        score += king<WHITE>() - king<BLACK>();

        // Step 10. Passed pawns
        if (in.terms.pawns)
            score += passed<WHITE>() - passed<BLACK>();

        // Step 11. Second lazy exit, against the cheap value of step 4
        if (!(std::abs(lazyValue) > LazyThreshold2 + npm / 64))
        {
            score += threats<WHITE>() - threats<BLACK>();
            score += space<WHITE>() - space<BLACK>();
        }
    }

    // Step 12. Winnability, scale factor and the phase blend
    Value v = winnable(score);

    // Step 13. Round to the grain, so that tiny changes do not reorder moves
    v = (v / Grain) * Grain;

    // Step 14. Side to move's point of view, plus the tempo
    v = (pos.side_to_move() == WHITE ? v : -v) + Tempo;

    // Step 15. Damping by the fifty-move counter, except in the balanced zone
    if (in.zone != ZONE_BALANCED)
        v = v * fifty_move_factor(pos.rule50_count()) / 100;

    return v;
  }

} // namespace


// Chess960 cornered bishops, White's point of view first.
Value Eval::fix_FRC(const Position& pos) {

  constexpr Bitboard Corners = 1ULL << SQ_A1 | 1ULL << SQ_H1 | 1ULL << SQ_A8 | 1ULL << SQ_H8;

  if (!(pos.pieces(BISHOP) & Corners))
      return VALUE_ZERO;

  int correction = 0;

  if (   pos.piece_on(SQ_A1) == W_BISHOP
      && pos.piece_on(SQ_B2) == W_PAWN)
      correction -= !pos.empty(SQ_B3) ? 200 : 150;

  if (   pos.piece_on(SQ_H1) == W_BISHOP
      && pos.piece_on(SQ_G2) == W_PAWN)
      correction -= !pos.empty(SQ_G3) ? 200 : 150;

  if (   pos.piece_on(SQ_A8) == B_BISHOP
      && pos.piece_on(SQ_B7) == B_PAWN)
      correction += !pos.empty(SQ_B6) ? 200 : 150;

  if (   pos.piece_on(SQ_H8) == B_BISHOP
      && pos.piece_on(SQ_G7) == B_PAWN)
      correction += !pos.empty(SQ_G6) ? 200 : 150;

  return pos.side_to_move() == WHITE ?  Value(correction)
                                     : -Value(correction);
}


Eval::TermSwitches Eval::term_switches(int uciElo) {
  return { uciElo > 1999, uciElo > 2199, uciElo > 2399 };
}


Value Eval::classical(const Position& pos, Caches& caches, const Inputs& in) {
  return Evaluation<NO_TRACE>(pos, caches, in).value();
}


Value Eval::hybrid_evaluate(const Position& pos, NetworkFn network, Caches& caches, const Inputs& in) {

  const int npm = pos.non_pawn_material();
  const int r50 = pos.rule50_count();
  const int psqEg = std::abs(eg_value(pos.psq_score()));
  const int threshold = (npm / 64 + 682) * (16 + r50);

  auto scaled_network = [&]() {
    const int scale = 28 * pos.count<PAWN>() + 28 * npm / 1024 + 903;
    Value nnue = Value(in.tempo + scale * network(pos, &caches.accumulators) / 1024);
    if (pos.is_chess960())
        nnue += fix_FRC(pos);
    return nnue;
  };

  // The network knows little of nearly bare boards
  if (   npm == BishopValueMg
      || (npm < 2552 && pos.count<PAWN>() < 2))
      return classical(pos, caches, in);

  // Balanced placement: the network is the better judge
  if (16 * psqEg <= threshold)
      return scaled_network();

  // Otherwise it gets a second chance when the classical verdict is close,
  // or drawish with opposite bishops.
  const Value v = classical(pos, caches, in);
  if (   16 * std::abs(v) < 176 * (16 + r50)
      || (pos.opposite_bishops() && 16 * std::abs(v) < threshold))
      return scaled_network();

  return v;
}


Value Eval::damp_and_clamp(Value v, int rule50) {

  v = v * fifty_move_factor(rule50) / 100;

  return std::clamp(v, VALUE_TB_LOSS_IN_MAX_PLY + 1, VALUE_TB_WIN_IN_MAX_PLY - 1);
}


Value Eval::evaluate(const Position& pos, Caches& caches, const Inputs& in) {

  const Value v = in.network ? hybrid_evaluate(pos, NNUE::evaluate, caches, in)
                          : classical(pos, caches, in);

  return damp_and_clamp(v, pos.rule50_count());
}


// The term table of the "eval" command, in pawns. The trace always runs the
// classical evaluation in full, whatever the lazy flag of the inputs says.
std::string Eval::trace(const Position& pos, Caches& caches, const Inputs& in) {

  if (pos.checkers())
      return "Final evaluation: none (in check)";

  std::memset(scores, 0, sizeof(scores));
  scaleFactor = SCALE_FACTOR_NORMAL;

  Value v = Evaluation<TRACE>(pos, caches, in).value();

  std::stringstream ss;
  ss << std::showpoint << std::noshowpos << std::fixed << std::setprecision(2)
     << "     Term    |    White    |    Black    |    Total   \n"
     << "             |   MG    EG  |   MG    EG  |   MG    EG \n"
     << " ------------+-------------+-------------+------------\n"
     << "    Material | " << row(MATERIAL)
     << "   Imbalance | " << row(IMBALANCE)
     << "       Pawns | " << row(Term(PAWN))
     << "     Knights | " << row(Term(KNIGHT))
     << "     Bishops | " << row(Term(BISHOP))
     << "       Rooks | " << row(Term(ROOK))
     << "      Queens | " << row(Term(QUEEN))
     << "    Mobility | " << row(MOBILITY)
     << " King safety | " << row(Term(KING))
     << "     Threats | " << row(THREAT)
     << "      Passed | " << row(PASSED)
     << "       Space | " << row(SPACE)
     << "    Winnable | " << row(WINNABLE)
     << " ------------+-------------+-------------+------------\n"
     << "       Total | " << row(TOTAL);

  v = pos.side_to_move() == WHITE ? v : -v;
  ss << "\nClassical evaluation: " << to_pawns(v) << " (white side)\n";

  if (in.network)
  {
      v = NNUE::evaluate(pos, &caches.accumulators);
      v = pos.side_to_move() == WHITE ? v : -v;
      ss << "\nNNUE evaluation:      " << to_pawns(v) << " (white side)\n";
  }

  v = evaluate(pos, caches, in);
  v = pos.side_to_move() == WHITE ? v : -v;
  ss << "\nFinal evaluation:     " << to_pawns(v) << " (white side)\n";

  return ss.str();
}

} // namespace Vantrel
