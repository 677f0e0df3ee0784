#include <algorithm>
#include <cmath>
#include <cstdint>

#include "searchparams.h"
#include "thread.h"
#include "timeman.h"

namespace Vantrel {

TimeManagement Time; // Our global time management object

namespace P = Search::Params;

void TimeManagement::init(const Search::LimitsType& limits, Color us, int ply,
                          const Search::Config& config, size_t threads) {

  // A game that goes back in plies is a new one, even without "ucinewgame"
  if (ply < lastPly)
      new_game();
  lastPly = ply;
  largestClock = std::max(largestClock, limits.time[us]);

  TimeSettings ts;
  ts.moveOverhead = config.moveOverhead;
  ts.slowMover    = config.slowMover;
  ts.ponder       = config.ponder;
  ts.threads      = threads;
  ts.baseTime     = largestClock;
  init(limits, us, ply, ts);
}

// The optimum is a share of the time left over a horizon of at most 50
// moves, growing with the game ply; the maximum is a multiple of it, capped
// below the clock.
void TimeManagement::init(const Search::LimitsType& limits, Color us, int ply,
                          const TimeSettings& ts) {

  startTime = limits.startTime;

  const int mtg = limits.movestogo ? std::min(limits.movestogo, P::TimeHorizon) : P::TimeHorizon;
  const TimePoint clock = std::max(limits.time[us], TimePoint(0));

  // The overhead of every move to come is set aside, but never more than
  // half of what there is: some time is always left to think
  const TimePoint available = clock + limits.inc[us] * (mtg - 1);
  const TimePoint overheads = std::min(ts.moveOverhead * (mtg + 2), available / 2);
  TimePoint timeLeft = std::max(TimePoint(1), available - overheads);

  // A "Slow Mover" below 100 could scale a 1 ms budget down to 0, and the
  // scale factors below divide by it
  timeLeft = std::max(TimePoint(1), ts.slowMover * timeLeft / 100);

  double optScale, maxScale;
  if (limits.movestogo == 0)
  {
      optScale = std::min(P::TimeOptBase + P::TimeOptPerPly * std::sqrt(ply + P::TimeOptPlyOffset),
                          P::TimeOptClockShare * clock / double(timeLeft));
      maxScale = std::min(P::TimeMaxScaleCap, P::TimeMaxScaleBase + ply / P::TimeMaxScalePlyDivisor);
  }
  else
  {
      optScale = std::min((P::MtgOptBase + ply / P::MtgOptPlyDivisor) / mtg,
                          P::MtgOptClockShare * clock / double(timeLeft));
      maxScale = std::min(P::MtgMaxScaleCap, P::MtgMaxScaleBase + P::MtgMaxScalePerMove * mtg);
  }

  // Part of the clock is never planned for, against a busy machine or a slow
  // interface; the reserve grows with the base time of the game
  const TimePoint base = std::max(ts.baseTime, clock);
  const TimePoint reserve = std::min(base / P::TimeReserveDivisor, P::TimeReserveBase + base / P::TimeReserveBaseDivisor);

  // The optimum stays positive while the clock exceeds the overhead. The
  // search always completes its first iteration before a time stop, so a
  // maximum at or below 0 only makes it move right after that iteration.
  optimumTime = TimePoint(optScale * timeLeft);
  if (clock > ts.moveOverhead)
      optimumTime = std::max(optimumTime, TimePoint(1));

  maximumTime = TimePoint(std::min({ maxScale * optimumTime,
                                     P::TimeMaxClockShare * clock - ts.moveOverhead,
                                     double(clock - reserve - ts.moveOverhead) }));

  // Longer thinking (more threads, more time) earns a larger tempo bonus
  if (limits.use_time_management())
  {
      uint64_t s = uint64_t(ts.threads) * uint64_t(std::max(optimumTime, TimePoint(0))) / P::TempoTimeDivisor;
      s = std::max(s, uint64_t(1));
      int strength = int(std::log(double(s)) * P::TempoLogScale);
      evalTempo = std::clamp((strength + P::TempoOffset) / P::TempoDivisor, P::TempoMin, P::TempoMax);
  }
  else
      evalTempo = NoClockTempo;

  if (ts.ponder)
      optimumTime += optimumTime / P::TimePonderDivisor;
}

// Called at every node of the main thread's alpha-beta search; reads the
// clock only every 1024 calls, more often with a small node limit.
void MainThread::check_time() {

  if (--pollCounter > 0)
      return;

  pollCounter = limits->nodes ? int(std::min<int64_t>(P::TimePollInterval, limits->nodes / P::TimePollInterval))
                              : P::TimePollInterval;

  // Nothing stops a search before its first iteration has given every root
  // move a score: the move played must be a searched one
  if (lastCompletedDepth < 1)
      return;

  if (Threads.stopRequested)
  {
      *stopSignal = true;
      return;
  }

  // A ponder search never stops on its own
  if (pondering)
      return;

  const TimePoint elapsed = Time.elapsed();

  if (   (   limits->use_time_management()
          && (elapsed > Time.maximum() - P::TimeStopMargin || stopAtPonderhit))
      || (limits->movetime && elapsed >= limits->movetime)
      || (limits->nodes && Threads.sum_nodes() >= uint64_t(limits->nodes)))
      *stopSignal = true;
}

} // namespace Vantrel
