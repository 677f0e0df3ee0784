// The position style zones: the search classifies each position it reaches
// by its value, and the evaluation and the pruning read the zone. A node's
// zone lives in its entry of the search stack.
#ifndef ZONES_H_INCLUDED
#define ZONES_H_INCLUDED

#include <cstdlib>

#include "search.h"
#include "searchconfig.h"
#include "searchparams.h"
#include "types.h"

namespace Vantrel {

namespace Search {

// Classifies a value (from the side to move's point of view) into the style
// zone of the node's entry: defend, balanced, attack, or one of the two
// bands in between. Inline: the search classifies every node.
inline void updateDorvinValues(Stack* ss, Value v) {

  ss->dorvinZone =  v <  Params::ZoneDefendBelow  ? ZONE_DEFEND
                  : v <  Params::ZoneBalancedFrom ? ZONE_DEFEND_BALANCED
                  : v <= Params::ZoneBalancedTo   ? ZONE_BALANCED
                  : v <  Params::ZoneAttackFrom   ? ZONE_BALANCED_ATTACK
                  :                                 ZONE_ATTACK;

  const unsigned absV = unsigned(std::abs(int(v)));
  ss->dorvinQuietZone = absV < unsigned(Params::BalancedEval);
  ss->dorvinWideZone  = absV < unsigned(Params::ZoneWideLimit);
}

// A fixed zone with both flags equal (balanced at draws, attack in check)
inline void set_zone(Stack* ss, StyleZone zone, int flags) {
  ss->dorvinZone = zone, ss->dorvinQuietZone = ss->dorvinWideZone = flags;
}

// The zone a search starts in at its first entry, from the three flags of
// its configuration
void start_dorvin_zone(Stack* ss, const Config& config);

} // namespace Search

} // namespace Vantrel

#endif // #ifndef ZONES_H_INCLUDED
