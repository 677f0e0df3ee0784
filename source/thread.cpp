#include <algorithm>
#include <cstdlib>
#include <map>
#include <type_traits>

#include "misc.h"
#include "movegen.h"
#include "network/evaluate_nnue.h"
#include "search.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "tt.h"

namespace Vantrel {

ThreadPool Threads; // Global object

// The constructor returns only once the new thread waits in its idle loop.
Thread::Thread(size_t index, TranspositionTable& table, std::atomic_bool& stop,
               const Search::LimitsType& searchLimits, const Search::Config& searchConfig)
  : threadIndex(index), osThread(&Thread::idle_loop, this), tt(&table), stopSignal(&stop),
    limits(&searchLimits), config(&searchConfig) {

  wait_until_idle();
}

// Wakes the thread with the exit flag set, so that idle_loop returns, and
// joins it.
Thread::~Thread() {

  exitRequested = true;
  start_searching();
  osThread.join();
}

// Counter moves become null moves, the histories zero. The continuation
// sub-table of (no piece, A1) stands for "no previous move" and reads -1
// everywhere, so that such plies always look slightly bad. The continuation
// tables are nearly all of a thread's 8 MB: zeroed in place, the pages no
// search has touched yet (all of them in a new pool) are left untouched.
void Thread::reset_histories() {

  static_assert(std::is_trivially_copyable_v<ContinuationHistory>,
                "the continuation tables are cleared as bytes");

  counterMoves.fill(MOVE_NONE);
  butterflyHistory.fill(0);
  lowPlyHistory.fill(0);
  captureHistory.fill(0);

  for (auto& inCheck : continuationHistory)
      for (ContinuationHistory& table : inCheck)
      {
          clear_anonymous(&table, sizeof(table));
          table[NO_PIECE][SQ_A1].fill(-1);
      }
}

void Thread::set_root(const Position& pos, const StateInfo* last, const Search::RootMoves& moves,
                      const Tablebases::RootProbe& probe) {

  nodeCount = tablebaseHits = bestMoveChangeCount = 0;
  nullMoveVerifyPly = 0;
  iterationDepth = lastCompletedDepth = 0;
  grewTree = false;
  rootMoveList = moves;
  tbProbe = probe;
  rootPosition.set(pos.fen(), pos.is_chess960(), &rootStateInfo);

  // The game history behind the root, for repetition detection
  if (last)
      rootStateInfo = *last;
}

void Thread::start_searching() {

  std::lock_guard<std::mutex> lk(mutex);
  isSearching = true;
  cv.notify_one(); // Wake up the thread in idle_loop()
}

void Thread::wait_until_idle() {

  std::unique_lock<std::mutex> lk(mutex);
  cv.wait(lk, [&]{ return !isSearching; });
}

// Where the thread sleeps between searches. The condition variable serves
// both directions: this thread waits for isSearching to be set, others wait
// for it to be cleared.
void Thread::idle_loop() {

  while (true)
  {
      std::unique_lock<std::mutex> lk(mutex);
      isSearching = false;
      cv.notify_one(); // Wake up anyone waiting for search finished
      cv.wait(lk, [&]{ return isSearching; });

      if (exitRequested)
          return;

      lk.unlock();

      search();
  }
}

// Rebuilds the pool whole: the old threads go from the last to the first
// (the main thread last), then the new ones are created with fresh caches
// and statistics and all full-depth flags clear.
void ThreadPool::set(size_t requested) {

  if (!empty())
  {
      main_thread()->wait_until_idle();

      while (!empty())
      {
          if (onDelete)
              onDelete(back()->threadIndex);
          delete back();
          pop_back();
      }
  }

  if (requested > 0)
  {
      push_back(new MainThread(0, TT, abortSearch, limits, config));

      while (size() < requested)
          push_back(new Thread(size(), TT, abortSearch, limits, config));

      clear();

      // The table size and the reductions both depend on the pool
      TT.resize(config.hashMB);
      Search::init(requested);
  }
}

void ThreadPool::clear() {

  for (Thread* th : *this)
      th->reset_histories();

  main_thread()->pollCounter = 0;
  main_thread()->previousBestScore = VALUE_INFINITE;
  main_thread()->lastTimeReduction = 1.0;
  main_thread()->liveBook.new_game(config);
}

void ThreadPool::apply_full_depth(size_t n) {

  for (Thread* th : *this)
      th->fullDepthSearch = th->threadIndex + n >= size();
}

// Copies the root to every thread and wakes the main thread, which runs the
// root driver and starts the others. Returns at once.
void ThreadPool::launch_search(Position& pos, StateListPtr& states, const Search::LimitsType& searchLimits,
                               const Search::Config& searchConfig, bool ponderMode) {

  main_thread()->wait_until_idle();
  Eval::NNUE::settle_input_layer();

  config = searchConfig;

  stopRequested = abortSearch = false;
  main_thread()->stopAtPonderhit = false;
  depthIncreaseAllowed = true;
  main_thread()->pondering = ponderMode;
  limits = searchLimits;

  Search::RootMoves rootMoves;

  for (const ExtMove& m : MoveList<LEGAL>(pos))
      if (   limits.searchmoves.empty()
          || std::count(limits.searchmoves.begin(), limits.searchmoves.end(), m.move))
          rootMoves.emplace_back(m.move);

  Tablebases::RootProbe probe;
  if (!rootMoves.empty())
      probe = Tablebases::rank_root_moves(pos, rootMoves, config.syzygyProbeDepth, config.syzygyProbeLimit);

  // A second "go" without a new position keeps the history already held
  if (states.get())
      rootHistory = std::move(states);

  for (Thread* th : *this)
      th->set_root(pos, rootHistory && !rootHistory->empty() ? &rootHistory->back() : nullptr, rootMoves, probe);

  main_thread()->start_searching();
}

// The thread whose result is reported: proven wins first, then the move with
// the most votes, a vote weighing the score above the worst thread's and the
// completed depth.
Thread* ThreadPool::get_best_thread() const {

  constexpr Value ProvenWin = Value(31508); // Smallest tablebase win

  Thread* best = front();
  std::map<Move, int64_t> votes;
  Value minScore = VALUE_NONE;

  // A thread without root moves (none were legal) takes no part
  for (Thread* th : *this)
      if (!th->rootMoveList.empty())
          minScore = std::min(minScore, th->rootMoveList[0].score);

  if (best->rootMoveList.empty())
      return best;

  for (Thread* th : *this)
  {
      if (th->rootMoveList.empty())
          continue;

      const Search::RootMove& rm = th->rootMoveList[0];
      const Search::RootMove& bestRm = best->rootMoveList[0];

      votes[rm.pv[0]] += int64_t(rm.score - minScore + 14) * int64_t(th->lastCompletedDepth);

      if (std::abs(bestRm.score) >= ProvenWin)
      {
          // Among mates and tablebase wins the higher score wins
          if (rm.score > bestRm.score)
              best = th;
      }
      else if (rm.score >= ProvenWin)
          best = th;
      else if (   rm.score > -ProvenWin
               && votes[rm.pv[0]] > votes[bestRm.pv[0]])
          best = th;
  }

  return best;
}

} // namespace Vantrel
