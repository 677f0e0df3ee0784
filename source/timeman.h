// Time management: the optimum and maximum thinking time of one move, and
// the side-to-move bonus of the network evaluation derived from the clock.
#ifndef TIMEMAN_H_INCLUDED
#define TIMEMAN_H_INCLUDED

#include <cstddef>

#include "misc.h"
#include "search.h"
#include "searchconfig.h"
#include "types.h"

namespace Vantrel {

// The option values and pool size that the allocation depends on
struct TimeSettings {
  TimePoint moveOverhead = 10;
  TimePoint slowMover = 100;
  bool ponder = false;
  size_t threads = 1;
  TimePoint baseTime = 0; // Largest clock of the game so far, 0 if unknown
};

class TimeManagement {
public:
  // The allocation of a search by a pool of the given size, with the clock
  // settings of the configuration; keeps the largest clock of the game
  void init(const Search::LimitsType& limits, Color us, int ply,
            const Search::Config& config, size_t threads);
  void init(const Search::LimitsType& limits, Color us, int ply, const TimeSettings& ts);

  TimePoint optimum() const { return optimumTime; }
  TimePoint maximum() const { return maximumTime; }
  TimePoint elapsed() const { return now() - startTime; }

  // Forgets the clocks of the game, so that the next one finds its own base
  void new_game() { largestClock = 0; lastPly = 0; }

  // The tempo of a search without a clock, and of evaluations outside a search
  static constexpr int NoClockTempo = Search::Params::NoClockTempo;

  int evalTempo = 0;
  TimePoint startTime = 0;
  TimePoint optimumTime = 0;
  TimePoint maximumTime = 0;

private:
  TimePoint largestClock = 0;
  int lastPly = 0;
};

extern TimeManagement Time;

} // namespace Vantrel

#endif // #ifndef TIMEMAN_H_INCLUDED
