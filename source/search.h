// The search's shared data types, the limits of a "go" command, and the
// one-time preparation and new-game reset.
#ifndef SEARCH_H_INCLUDED
#define SEARCH_H_INCLUDED

#include <cstdint>
#include <vector>

#include "evaluate.h"
#include "misc.h"
#include "movepick.h"
#include "searchparams.h"
#include "types.h"

namespace Vantrel {

class Position;
class Thread;
class TranspositionTable;

namespace Search {

// One entry per ply of the current line. The search reads up to seven
// entries back and writes up to three ahead of a node.
struct Stack {
  Move* pv;
  PieceToHistory* continuationHistory;
  int ply;
  Move currentMove;
  Move excludedMove;
  Move killers[2];
  Value staticEval;
  int statScore;
  int moveCount;
  bool inCheck;
  bool ttPv;
  bool ttHit;

  // The node's style zone: its parent sets it from its own evaluation before
  // the move, the node refines it from its own, and the children's entries
  // hold theirs, so that each node sees its own zone again after a child
  StyleZone dorvinZone;
  int dorvinQuietZone, dorvinWideZone;
};

// One legal root move with its score and principal variation, kept per
// thread. Sorting puts the highest score first, the previous score breaking
// ties; it is always a stable sort.
struct RootMove {

  explicit RootMove(Move m) : pv(1, m) {}
  bool extract_ponder_from_tt(Position& pos, const TranspositionTable& tt);
  bool operator==(const Move& m) const { return pv[0] == m; }
  bool operator<(const RootMove& m) const {
    return m.score != score ? m.score < score
                            : m.previousScore < previousScore;
  }

  Value score = -VALUE_INFINITE;
  Value previousScore = -VALUE_INFINITE;
  int selDepth = 0;
  int tablebaseRank = 0;
  Value tablebaseScore = VALUE_ZERO;
  std::vector<Move> pv;
};

using RootMoves = std::vector<RootMove>;

// The limits of one "go" command.
struct LimitsType {

  // Time management applies when either side has a clock
  bool use_time_management() const { return time[WHITE] || time[BLACK]; }

  std::vector<Move> searchmoves;
  TimePoint time[COLOR_NB] = {}, inc[COLOR_NB] = {}, movetime = 0, startTime = 0;
  int movestogo = 0, depth = 0, mate = 0, perft = 0, infinite = 0;
  int64_t nodes = 0;
};

// Late-move reductions by depth or move count, filled by init()
extern int Reductions[256];

struct Config;

// The pool's one-time preparation for its size, and the reset between games
void init(size_t threadCount);
void clear(const Config& config);

// A principal-variation search of a position inside the tree, for the
// Monte-Carlo mode; ss->ply must be above 0. The position starts in the
// zone the options give, as a root does.
Value search_pv(Thread& th, Position& pos, Stack* ss, Value alpha, Value beta, Depth depth);

// History bonus for a result at the given depth. Defined here so that the
// tree search, which asks for it at most nodes, has it inline.
inline int stat_bonus(Depth d) {
  return d > Params::StatBonusMaxDepth ? Params::StatBonusDeep
                                        : Params::StatBonusQuad * d * d + Params::StatBonusLinear * d - Params::StatBonusOffset;
}

// Mate and tablebase scores between root-relative and node-relative form
Value value_to_tt(Value v, int ply);
Value value_from_tt(Value v, int ply, int r50c);

// The Elo-limited mode: depth limit and strength level (0..20, before the
// random rounding of its fraction) for a "UCI_Elo" value
int handicap_depth(int elo);
double skill_level(int elo);

// The move the Elo-limited mode plays at a level among the first multiPV
// root moves (sorted, with their scores), drawing from the generator given
Move skill_pick(const RootMoves& rootMoves, size_t multiPV, int level, PRNG& rng);

// The main thread's time decision after an iteration: what it weighs, and
// the time after which it starts no new iteration (rootsearch.cpp)
struct IterationTime {
  double fallingEval = 1.0;       // the fall of the score, clamped
  double lastTimeReduction = 1.0; // the previous move's time reduction
  double changes = 0;             // the best-move changes of all threads, decaying
  size_t threads = 1;
  bool stableMove = false;        // the best move has held for several depths
  bool limited = false;           // the Elo-limited mode...
  bool picked = false;            // ...has chosen its move

  double time_reduction() const;
  double total(TimePoint optimum) const;
};

// Fills Reductions for a pool of the given number of threads
void init_reductions(size_t threadCount);

} // namespace Search

} // namespace Vantrel

#endif // #ifndef SEARCH_H_INCLUDED
