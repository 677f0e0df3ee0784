#include <algorithm>

#include "bitboard.h"
#include "misc.h"

namespace Vantrel {

uint8_t SquareDistance[SQUARE_NB][SQUARE_NB];

Bitboard SquareBB[SQUARE_NB];
Bitboard LineBB[SQUARE_NB][SQUARE_NB];
Bitboard BetweenBB[SQUARE_NB][SQUARE_NB];
Bitboard PseudoAttacks[PIECE_TYPE_NB][SQUARE_NB];
Bitboard PawnAttacks[COLOR_NB][SQUARE_NB];

Magic RookMagics[SQUARE_NB];
Magic BishopMagics[SQUARE_NB];

namespace {

Bitboard RookTable[0x19000];  // To store rook attacks
Bitboard BishopTable[0x1480]; // To store bishop attacks

void init_magics(PieceType pt, Bitboard table[], Magic magics[]);

// The square s + step if it is on the board and not a wrap-around to the far edge.
Bitboard safe_destination(Square s, int step) {
  Square to = Square(s + step);
  return is_ok(to) && distance(s, to) <= 2 ? square_bb(to) : Bitboard(0);
}

Bitboard sliding_attack(PieceType pt, Square sq, Bitboard occupied) {
  Bitboard attacks = 0;
  Direction RookDirections[4] = {NORTH, SOUTH, EAST, WEST};
  Direction BishopDirections[4] = {NORTH_EAST, SOUTH_EAST, SOUTH_WEST, NORTH_WEST};

  for (Direction d : (pt == ROOK ? RookDirections : BishopDirections))
  {
      Square s = sq;
      while (safe_destination(s, d) && !(occupied & s))
          attacks |= (s += d);
  }

  return attacks;
}

} // namespace

// Renders a bitboard as an ASCII board, for debugging.
std::string Bitboards::pretty(Bitboard b) {
  std::string s = "+---+---+---+---+---+---+---+---+\n";

  for (Rank r = RANK_8; r >= RANK_1; --r)
  {
      for (File f = FILE_A; f <= FILE_H; ++f)
          s += b & make_square(f, r) ? "| X " : "|   ";

      s += "| " + std::to_string(1 + r) + "\n+---+---+---+---+---+---+---+---+\n";
  }
  s += "  a   b   c   d   e   f   g   h\n";

  return s;
}

void Bitboards::init() {

  for (Square s = SQ_A1; s <= SQ_H8; ++s)
      SquareBB[s] = (1ULL << s);

  for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1)
      for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2)
          SquareDistance[s1][s2] = uint8_t(std::max(distance<File>(s1, s2), distance<Rank>(s1, s2)));

  init_magics(ROOK, RookTable, RookMagics);
  init_magics(BISHOP, BishopTable, BishopMagics);

  for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1)
  {
      PawnAttacks[WHITE][s1] = pawn_attacks_bb<WHITE>(square_bb(s1));
      PawnAttacks[BLACK][s1] = pawn_attacks_bb<BLACK>(square_bb(s1));

      for (int step : {-9, -8, -7, -1, 1, 7, 8, 9} )
         PseudoAttacks[KING][s1] |= safe_destination(s1, step);

      for (int step : {-17, -15, -10, -6, 6, 10, 15, 17} )
         PseudoAttacks[KNIGHT][s1] |= safe_destination(s1, step);

      PseudoAttacks[QUEEN][s1]  = PseudoAttacks[BISHOP][s1] = attacks_bb<BISHOP>(s1, 0);
      PseudoAttacks[QUEEN][s1] |= PseudoAttacks[  ROOK][s1] = attacks_bb<  ROOK>(s1, 0);

      for (PieceType pt : { BISHOP, ROOK })
          for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2)
          {
              if (PseudoAttacks[pt][s1] & s2)
              {
                  LineBB[s1][s2] = (attacks_bb(pt, s1, 0) & attacks_bb(pt, s2, 0)) | s1 | s2;
                  BetweenBB[s1][s2] = (attacks_bb(pt, s1, square_bb(s2)) & attacks_bb(pt, s2, square_bb(s1)));
              }
              BetweenBB[s1][s2] |= s2;
          }
  }
}

namespace {

// Fancy magic bitboards: one shared table per piece type with a variable-size
// slice per square. The seeds make the search for magics deterministic and fast.
void init_magics(PieceType pt, Bitboard table[], Magic magics[]) {

  constexpr int Seeds[RANK_NB] = { 728, 10316, 55013, 32803, 12281, 15100, 16645, 255 };

  Bitboard occupancy[4096], reference[4096], edges, b;
  int epoch[4096] = {}, cnt = 0, size = 0;

  for (Square s = SQ_A1; s <= SQ_H8; ++s)
  {
      // Board edges are not part of the relevant occupancy, unless s is on them
      edges = ((Rank1BB | Rank8BB) & ~rank_bb(s)) | ((FileABB | FileHBB) & ~file_bb(s));

      Magic& m = magics[s];
      m.mask  = sliding_attack(pt, s, 0) & ~edges;
      m.shift = 64 - popcount(m.mask);

      // Slices are packed back to back in square order
      m.attacks = s == SQ_A1 ? table : magics[s - 1].attacks + size;

      // Carry-rippler enumeration of every subset of the mask
      b = size = 0;
      do {
          occupancy[size] = b;
          reference[size] = sliding_attack(pt, s, b);
          size++;
          b = (b - m.mask) & m.mask;
      } while (b);

      PRNG rng(Seeds[rank_of(s)]);

      // Draw candidates until one maps every subset without a conflicting
      // collision. The epoch counter avoids clearing the slice between tries.
      for (int i = 0; i < size; )
      {
          for (m.magic = 0; popcount((m.magic * m.mask) >> 56) < 6; )
              m.magic = rng.sparse_rand<Bitboard>();

          for (++cnt, i = 0; i < size; ++i)
          {
              unsigned idx = m.index(occupancy[i]);

              if (epoch[idx] < cnt)
              {
                  epoch[idx] = cnt;
                  m.attacks[idx] = reference[i];
              }
              else if (m.attacks[idx] != reference[i])
                  break;
          }
      }
  }
}

} // namespace

} // namespace Vantrel
