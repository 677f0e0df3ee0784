// The position style zones: the search classifies each position it reaches
// by its value, and the evaluation and the pruning read the zone.
#ifndef ZONES_H_INCLUDED
#define ZONES_H_INCLUDED

#include <cstdlib>

#include "thread.h"
#include "types.h"

namespace Vantrel {

namespace Search {

// Classifies a value (from the side to move's point of view) into the style
// zone of the position's thread: defend, balanced, attack, or one of the two
// bands in between. Inline: the search classifies every node.
inline void updateDorvinValues(Thread& th, Value v) {

  th.dorvinZone =  v < -72 ? ZONE_DEFEND
                  : v < -30 ? ZONE_DEFEND_BALANCED
                  : v <= 30 ? ZONE_BALANCED
                  : v <  73 ? ZONE_BALANCED_ATTACK
                  :           ZONE_ATTACK;

  const unsigned absV = unsigned(std::abs(int(v)));
  th.dorvinQuietZone = absV < 144;
  th.dorvinWideZone  = absV < 290;
}

// The zone a thread starts each search with, from the three flags of its
// configuration
void start_dorvin_zone(Thread& th);

} // namespace Search

} // namespace Vantrel

#endif // #ifndef ZONES_H_INCLUDED
