// The static evaluation entry point: classical terms or the network.
#ifndef EVALUATE_H_INCLUDED
#define EVALUATE_H_INCLUDED

#include <string>

#include "material.h"
#include "pawns.h"
#include "types.h"
#include "network/nnue_accumulator.h"

namespace Vantrel {

class Position;

namespace Eval {

// Groups of classical terms the strength limiter switches off at lower
// "UCI_Elo" settings; all are on at the default.
struct TermSwitches {
  bool pawns = true;      // pawn structure, the piece terms and passed pawns
  bool winnable = true;   // the winnability correction of the blend
  bool imbalances = true; // the material imbalance
};

// The switches for a "UCI_Elo" value, limited strength or not
TermSwitches term_switches(int uciElo);

// The caches an evaluation reads and fills: each search thread owns one set,
// and so does each tool that evaluates. No result depends on what they hold.
struct Caches {
  Pawns::Table pawns;
  Material::Table material;
  NNUE::AccumulatorCache accumulators;
};

// Everything the evaluation depends on besides the position and the caches
// of its thread. The caller builds it: the search from its node and thread,
// the "eval" command and the tools from fixed values.
struct Inputs {
  bool network = false;       // the network evaluates ("Use NNUE"), else the classical terms alone
  StyleZone zone = ZONE_NONE; // style zone of the evaluating thread
  bool lazyAllowed = false;   // the node allows the first lazy exit
  int tempo = 0;              // side-to-move bonus of the scaled network value
  TermSwitches terms;
};

std::string trace(const Position& pos, Caches& caches, const Inputs& in);
Value evaluate(const Position& pos, Caches& caches, const Inputs& in);

// The hand-written evaluation alone, side to move's point of view, before the
// final fifty-move damping and clamp of evaluate().
Value classical(const Position& pos, Caches& caches, const Inputs& in);

// Correction for a Chess960 bishop walled in a corner by its own pawn, which
// the network was never trained on. Side to move's point of view.
Value fix_FRC(const Position& pos);

// The choice between the two evaluators when the network may be used, with
// `network` giving the raw network value. The result still goes through the
// damping of evaluate().
using NetworkFn = Value (*)(const Position&, NNUE::AccumulatorCache*);
Value hybrid_evaluate(const Position& pos, NetworkFn network, Caches& caches, const Inputs& in);

// The last step shared by both evaluators: fifty-move damping, then the
// result is kept out of the tablebase and mate ranges.
Value damp_and_clamp(Value v, int rule50);

namespace Trace {

// Rows of the "eval" table. The piece types (PAWN .. KING) are rows too:
// pawn structure is kept under PAWN and king safety under KING.
enum Term {
  MATERIAL = 8, IMBALANCE, MOBILITY, THREAT, PASSED, SPACE, WINNABLE, TOTAL, TERM_NB
};

// Per-term scores of the last trace(), White's and Black's column.
Score score(int term, Color c);

// The scale factor winnable() applied in the last trace().
int scale_factor();

// One table cell: midgame and endgame in pawns, each in a field of width 5.
std::string cell(Score s);

} // namespace Trace

} // namespace Eval

} // namespace Vantrel

#endif // #ifndef EVALUATE_H_INCLUDED
