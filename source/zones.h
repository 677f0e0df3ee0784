// The position style zones: the search classifies each position it reaches
// by its value, and the evaluation and the pruning read the zone.
#ifndef ZONES_H_INCLUDED
#define ZONES_H_INCLUDED

#include <cstdlib>

#include "searchparams.h"
#include "thread.h"
#include "types.h"

namespace Vantrel {

namespace Search {

// Classifies a value (from the side to move's point of view) into the style
// zone of the position's thread: defend, balanced, attack, or one of the two
// bands in between. Inline: the search classifies every node.
inline void updateDorvinValues(Thread& th, Value v) {

  th.dorvinZone =  v <  Params::ZoneDefendBelow  ? ZONE_DEFEND
                  : v <  Params::ZoneBalancedFrom ? ZONE_DEFEND_BALANCED
                  : v <= Params::ZoneBalancedTo   ? ZONE_BALANCED
                  : v <  Params::ZoneAttackFrom   ? ZONE_BALANCED_ATTACK
                  :                                 ZONE_ATTACK;

  const unsigned absV = unsigned(std::abs(int(v)));
  th.dorvinQuietZone = absV < unsigned(Params::BalancedEval);
  th.dorvinWideZone  = absV < unsigned(Params::ZoneWideLimit);
}

// The zone a thread starts each search with, from the three option flags
void start_dorvin_zone(Thread& th);

} // namespace Search

} // namespace Vantrel

#endif // #ifndef ZONES_H_INCLUDED
