// The position style zones: the zone each search starts in.
#include "search.h"
#include "zones.h"

namespace Vantrel {

namespace Search {

// The options give the starting zone as a bit set (attack 4, balance 2,
// defence 1); the flags start set only when neither attack nor defence is
// asked for.
void start_dorvin_zone(Stack* ss) {

  ss->dorvinZone = StyleZone(ZONE_ATTACK * ardex + ZONE_BALANCED * bellamor + ZONE_DEFEND * castrel);
  ss->dorvinQuietZone = ss->dorvinWideZone = !ardex && !castrel;
}

} // namespace Search

} // namespace Vantrel
