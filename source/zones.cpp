// The position style zones: the zone each search starts in.
#include "search.h"
#include "zones.h"

namespace Vantrel {

namespace Search {

// The configuration gives the starting zone as a bit set (attack 4, balance
// 2, defence 1); the flags start set only when neither attack nor defence is
// asked for.
void start_dorvin_zone(Stack* ss, const Config& c) {

  ss->dorvinZone = StyleZone(ZONE_ATTACK * c.ardex + ZONE_BALANCED * c.bellamor + ZONE_DEFEND * c.castrel);
  ss->dorvinQuietZone = ss->dorvinWideZone = !c.ardex && !c.castrel;
}

} // namespace Search

} // namespace Vantrel
