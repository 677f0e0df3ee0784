// Syzygy endgame tablebases: finding and mapping the files, decoding their
// compressed tables, WDL and DTZ probes and the ranking of root moves.
#ifndef TBPROBE_H_INCLUDED
#define TBPROBE_H_INCLUDED

#include <ostream>
#include <string>

#include "search.h"

namespace Vantrel {

class Position;

namespace Tablebases {

enum WDLScore {
  TB_LOSS         = -2, // Loss
  TB_BLESSED_LOSS = -1, // Loss, but a draw under the fifty-move rule
  TB_DRAW         =  0, // Draw
  TB_CURSED_WIN   =  1, // Win, but a draw under the fifty-move rule
  TB_WIN          =  2, // Win
};

// How a probe ended; probes never fail loudly, they report here
enum ProbeState {
  PROBE_OPPONENT_SIDE    = -1, // The DTZ table holds the other side to move
  PROBE_FAILED           =  0, // No table, or the table is unusable
  PROBE_SUCCESS          =  1, // Value found
  PROBE_BEST_MOVE_ZEROES =  2, // The best move captures or moves a pawn
};

// Largest piece count of any registered table (0 when none)
extern int MaxCardinality;

// What the ranking of the root leaves to one search: probes in the tree of
// positions of at most `cardinality` pieces (0: none), those of exactly that
// many from `probeDepth` on; whether the root moves were ranked by the tables
struct RootProbe {
  int cardinality = 0;
  int probeDepth = 0;
  bool rootInTB = false;
};

// Rebuilds the registry from a list of directories separated by ':'
void init(const std::string& paths);

WDLScore probe_wdl_score(Position& pos, ProbeState* result);
int probe_dtz(Position& pos, ProbeState* result);
bool root_probe(Position& pos, Search::RootMoves& rootMoves);
bool root_probe_wdl(Position& pos, Search::RootMoves& rootMoves);
// Ranks and orders the root moves; returns the probe limits of the search
RootProbe rank_root_moves(Position& pos, Search::RootMoves& rootMoves, int probeDepth, int probeLimit);

std::ostream& operator<<(std::ostream& os, WDLScore wdl);
std::ostream& operator<<(std::ostream& os, ProbeState state);

} // namespace Tablebases

} // namespace Vantrel

#endif // #ifndef TBPROBE_H_INCLUDED
