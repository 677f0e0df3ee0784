#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "search.h"
#include "thread.h"
#include "tt.h"

namespace Vantrel {

namespace Search {

LimitsType Limits;

bool ardex, bellamor, castrel;

int Reductions[256];

void init_reductions(size_t threadCount) {

  // More threads search more widely in total, so each reduces a little more
  const double n = double(std::max<size_t>(threadCount, 1));

  Reductions[0] = 0;
  for (int i = 1; i < 256; ++i)
      Reductions[i] = int((21.3 + 2 * std::log(n)) * std::log(i + 0.25 * std::log(i)));
}

// Runs whenever the pool is rebuilt, since the reductions depend on its size.
void init() {

  init_reductions(Threads.size());
}

// Forgets everything learned in the previous game: the hash table, the
// statistics and the main thread's time fields.
void clear() {

  if (Threads.empty())
      return;

  Threads.main_thread()->wait_until_idle();

  TT.clear();
  Threads.clear();
}

void updateDorvinValues(const Position& pos, Value v) {

  Thread* th = pos.this_thread();
  assert(th);

  th->dorvinZone =  v < -72 ? 1
                  : v < -30 ? 3
                  : v <= 30 ? 2
                  : v <  73 ? 6
                  :           4;

  const unsigned absV = unsigned(std::abs(int(v)));
  th->dorvinQuietZone = absV < 144;
  th->dorvinWideZone  = absV < 290;
}

// The options give the starting zone as a bit set (attack 4, balance 2,
// defence 1); the flags start set only when neither attack nor defence is
// asked for.
void start_dorvin_zone(Thread& th) {

  th.dorvinZone = 4 * ardex + 2 * bellamor + castrel;
  th.dorvinQuietZone = th.dorvinWideZone = !ardex && !castrel;
}

} // namespace Search


// The root driver. A perft limit is answered here instead of a search.
void MainThread::search() {

  if (Search::Limits.perft)
  {
      nodeCount = perft<true>(rootPosition, Search::Limits.perft);
      sync_cout << "\nNodes searched: " << nodeCount << "\n" << sync_endl;
      return;
  }

  // No search yet: the threads are woken and waited for, and nothing is
  // reported, rather than a move that was never searched.
  for (Thread* th : Threads)
      if (th != this)
          th->start_searching();

  Thread::search();

  Threads.stopRequested = true;

  for (Thread* th : Threads)
      if (th != this)
          th->wait_until_idle();
}

// Iterative deepening of every thread
void Thread::search() {

  Search::start_dorvin_zone(*this);
}

} // namespace Vantrel
