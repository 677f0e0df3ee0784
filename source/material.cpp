#include <algorithm>
#include <cstring>

#include "material.h"

namespace Vantrel {

namespace {

  #define S(mg, eg) make_score(mg, eg)

  // Second-degree polynomial material imbalance. Rows and columns are the
  // kinds bishop pair, pawn, knight, bishop, rook, queen.
  constexpr Score ImbalanceOurs[][6] = {
    //            OUR PIECE 2
    // bishop pair    pawn         knight       bishop       rook           queen
    {S(1419, 1455)                                                                  }, // Bishop pair
    {S( 101,   28), S( 37,  39)                                                     }, // Pawn
    {S(  57,   64), S(249, 187), S(-49, -62)                                        }, // Knight      OUR PIECE 1
    {S(   0,    0), S(118, 137), S( 10,  27), S(  0,   0)                           }, // Bishop
    {S( -63,  -68), S( -5,   3), S(100,  81), S(132, 118), S(-246, -244)            }, // Rook
    {S(-210, -211), S( 37,  14), S(147, 141), S(161, 105), S(-158, -174), S(-9,-31) }  // Queen
  };

  constexpr Score ImbalanceTheirs[][6] = {
    //            THEIR PIECE 2
    // bishop pair   pawn         knight       bishop       rook         queen
    {                                                                          }, // Bishop pair
    {S(  33,  30)                                                              }, // Pawn
    {S(  46,  18), S(106,  84)                                                 }, // Knight      OUR PIECE 1
    {S(  75,  35), S( 59,  44), S( 60,  15)                                    }, // Bishop
    {S(  26,  35), S(  6,  22), S( 38,  39), S(-12,  -2)                       }, // Rook
    {S(  97,  93), S(100, 163), S(-58, -91), S(112, 192), S(276, 225)          }  // Queen
  };

  #undef S

  // The generic endgames, selected by material rather than looked up in the
  // registry; one object per strong side.
  Endgame<KXK>    EvaluateKXK[] = { Endgame<KXK>(WHITE),    Endgame<KXK>(BLACK) };

  Endgame<KBPsK>  ScaleKBPsK[]  = { Endgame<KBPsK>(WHITE),  Endgame<KBPsK>(BLACK) };
  Endgame<KQKRPs> ScaleKQKRPs[] = { Endgame<KQKRPs>(WHITE), Endgame<KQKRPs>(BLACK) };
  Endgame<KPsK>   ScaleKPsK[]   = { Endgame<KPsK>(WHITE),   Endgame<KPsK>(BLACK) };
  Endgame<KPKP>   ScaleKPKP[]   = { Endgame<KPKP>(WHITE),   Endgame<KPKP>(BLACK) };

  // Mating material against a bare king
  bool is_KXK(const Position& pos, Color us) {
    return  !more_than_one(pos.pieces(~us))
          && pos.non_pawn_material(us) >= RookValueMg;
  }

  bool is_KBPsK(const Position& pos, Color us) {
    return   pos.non_pawn_material(us) == BishopValueMg
          && pos.count<PAWN>(us) >= 1;
  }

  bool is_KQKRPs(const Position& pos, Color us) {
    return  !pos.count<PAWN>(us)
          && pos.non_pawn_material(us) == QueenValueMg
          && pos.count<ROOK>(~us) == 1
          && pos.count<PAWN>(~us) >= 1;
  }

  // The imbalance of one side; pieceCount[c][0] is 1 for a bishop pair.
  // The halves are summed as plain integers, which cannot overflow for any
  // material a position can hold.
  template<Color Us>
  void imbalance(const int pieceCount[][PIECE_TYPE_NB], int& mg, int& eg) {

    constexpr Color Them = ~Us;

    mg = eg = 0;

    for (int pt1 = NO_PIECE_TYPE; pt1 <= QUEEN; ++pt1)
    {
        if (!pieceCount[Us][pt1])
            continue;

        int vmg = mg_value(ImbalanceOurs[pt1][pt1]) * pieceCount[Us][pt1];
        int veg = eg_value(ImbalanceOurs[pt1][pt1]) * pieceCount[Us][pt1];

        for (int pt2 = NO_PIECE_TYPE; pt2 < pt1; ++pt2)
        {
            vmg +=  mg_value(ImbalanceOurs[pt1][pt2])   * pieceCount[Us][pt2]
                  + mg_value(ImbalanceTheirs[pt1][pt2]) * pieceCount[Them][pt2];
            veg +=  eg_value(ImbalanceOurs[pt1][pt2])   * pieceCount[Us][pt2]
                  + eg_value(ImbalanceTheirs[pt1][pt2]) * pieceCount[Them][pt2];
        }

        mg += pieceCount[Us][pt1] * vmg;
        eg += pieceCount[Us][pt1] * veg;
    }
  }

} // namespace

namespace Material {

namespace {

// Fills the entry of `key`. Everything here depends on the material key
// alone, so a hit returns the stored entry as it is.
void fill(const Position& pos, Key key, Entry* e) {

  std::memset(static_cast<void*>(e), 0, sizeof(Entry));
  e->key = key;
  e->factor[WHITE] = e->factor[BLACK] = uint8_t(SCALE_FACTOR_NORMAL);

  Value npmW = pos.non_pawn_material(WHITE);
  Value npmB = pos.non_pawn_material(BLACK);
  Value npm  = std::clamp(npmW + npmB, EndgameLimit, MidgameLimit);

  // Linear between the two limits: 0 is a pure endgame, 128 a full midgame
  e->gamePhase = int16_t(((npm - EndgameLimit) * PHASE_MIDGAME) / (MidgameLimit - EndgameLimit));

  // A specialised evaluation function for this exact material replaces the
  // whole evaluation
  if ((e->evaluationFunction = Endgames::probe<Value>(key)) != nullptr)
      return;

  for (Color c : { WHITE, BLACK })
      if (is_KXK(pos, c))
      {
          e->evaluationFunction = &EvaluateKXK[c];
          return;
      }

  // A registered scaling function for this exact material; its object knows
  // which side it is written for
  const auto* sf = Endgames::probe<ScaleFactor>(key);

  if (sf)
  {
      e->scalingFunction[sf->strongSide] = sf;
      return;
  }

  // Generic scaling functions that fit whole families of material
  for (Color c : { WHITE, BLACK })
  {
      if (is_KBPsK(pos, c))
          e->scalingFunction[c] = &ScaleKBPsK[c];

      else if (is_KQKRPs(pos, c))
          e->scalingFunction[c] = &ScaleKQKRPs[c];
  }

  if (npmW + npmB == VALUE_ZERO && pos.pieces(PAWN)) // Only pawns on the board
  {
      if (!pos.count<PAWN>(BLACK))
      {
          assert(pos.count<PAWN>(WHITE) >= 2);

          e->scalingFunction[WHITE] = &ScaleKPsK[WHITE];
      }
      else if (!pos.count<PAWN>(WHITE))
      {
          assert(pos.count<PAWN>(BLACK) >= 2);

          e->scalingFunction[BLACK] = &ScaleKPsK[BLACK];
      }
      else if (pos.count<PAWN>(WHITE) == 1 && pos.count<PAWN>(BLACK) == 1)
      {
          e->scalingFunction[WHITE] = &ScaleKPKP[WHITE];
          e->scalingFunction[BLACK] = &ScaleKPKP[BLACK];
      }
  }

  // Without pawns, a side with at most a minor piece more can hardly win
  if (!pos.count<PAWN>(WHITE) && npmW - npmB <= BishopValueMg)
      e->factor[WHITE] = uint8_t(npmW <  RookValueMg   ? SCALE_FACTOR_DRAW :
                                 npmB <= BishopValueMg ? 4 : 14);

  if (!pos.count<PAWN>(BLACK) && npmB - npmW <= BishopValueMg)
      e->factor[BLACK] = uint8_t(npmB <  RookValueMg   ? SCALE_FACTOR_DRAW :
                                 npmW <= BishopValueMg ? 4 : 14);

  // Evaluate the material imbalance. Kind 0 stands for the bishop pair.
  const int pieceCount[COLOR_NB][PIECE_TYPE_NB] = {
  { pos.count<BISHOP>(WHITE) > 1, pos.count<PAWN>(WHITE), pos.count<KNIGHT>(WHITE),
    pos.count<BISHOP>(WHITE)    , pos.count<ROOK>(WHITE), pos.count<QUEEN >(WHITE) },
  { pos.count<BISHOP>(BLACK) > 1, pos.count<PAWN>(BLACK), pos.count<KNIGHT>(BLACK),
    pos.count<BISHOP>(BLACK)    , pos.count<ROOK>(BLACK), pos.count<QUEEN >(BLACK) } };

  int wmg, weg, bmg, beg;
  imbalance<WHITE>(pieceCount, wmg, weg);
  imbalance<BLACK>(pieceCount, bmg, beg);

  e->imbalance = make_score((wmg - bmg) / 16, (weg - beg) / 16);
}

} // namespace

Entry* probe(const Position& pos, Table& table) {
  Key key = pos.material_key();
  return table.probe(key, [&](Entry* e) { fill(pos, key, e); });
}

} // namespace Material

} // namespace Vantrel
