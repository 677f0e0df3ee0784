// Search threads and the thread pool. Each thread owns its root position,
// root moves, move-ordering statistics, counters and evaluation caches;
// between searches it sleeps on its own condition variable.
#ifndef THREAD_H_INCLUDED
#define THREAD_H_INCLUDED

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include <pthread.h>

#include "livebook.h"
#include "material.h"
#include "movepick.h"
#include "pawns.h"
#include "position.h"
#include "search.h"
#include "searchconfig.h"
#include "timeman.h"
#include "tt.h"
#include "network/nnue_accumulator.h"
#include "tablebases/tbprobe.h"

namespace Vantrel {

// An operating-system thread with an 8 MiB stack, large enough for the
// recursive search at its maximum ply.
class NativeThread {

  static constexpr size_t StackSize = 8 * 1024 * 1024;

  template<class T>
  using Job = std::pair<T*, void (T::*)()>;

  template<class T>
  static void* start_routine(void* arg) {
    Job<T>* job = static_cast<Job<T>*>(arg);
    (job->first->*job->second)();
    delete job;
    return nullptr;
  }

  pthread_t thread;

public:
  template<class T>
  NativeThread(void (T::*fun)(), T* obj) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, StackSize);
    Job<T>* job = new Job<T>(obj, fun);
    int rc = pthread_create(&thread, &attr, start_routine<T>, job);
    pthread_attr_destroy(&attr);
    if (rc)
    {
        std::cerr << "Failed to start a search thread" << std::endl;
        exit(EXIT_FAILURE);
    }
  }

  void join() { pthread_join(thread, nullptr); }
  bool is_current() const { return pthread_equal(thread, pthread_self()); }
};


class Thread {

  std::mutex mutex;
  std::condition_variable cv;
  bool exitRequested = false, isSearching = true; // Both under the mutex

public:
  // The thread searches with the table, stop flag, limits and configuration
  // given: the pool's for the pool's threads, a tool's own for a thread that
  // searches on its own
  Thread(size_t index, TranspositionTable& table, std::atomic_bool& stop,
         const Search::LimitsType& searchLimits, const Search::Config& searchConfig);
  virtual ~Thread();
  virtual void search();
  void idle_loop();
  void start_searching();
  void wait_until_idle();
  void reset_histories();

  // Sets the root of the next search: the position, whose last state (with
  // the game behind it, for repetitions) is `last`, the moves to search and
  // the tablebase probes their ranking left to the search
  void set_root(const Position& pos, const StateInfo* last, const Search::RootMoves& moves,
                const Tablebases::RootProbe& probe);

  // True on this thread's own operating-system thread, false on any other
  // (the command loop evaluating with the main thread's position, a test)
  bool is_current() const { return osThread.is_current(); }

  // The pool's main thread watches the clock and reports; no other thread,
  // nor a tool's own, does
  bool is_main() const { return isMain; }

  // A node of this thread's search. Only the owner writes its count: a plain
  // store, no locked add.
  void count_node() {
    nodeCount.store(nodeCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  size_t threadIndex;

protected:
  bool isMain = false;

private:
  NativeThread osThread; // Started after the fields above, before the caches

public:
  Eval::Caches caches; // The evaluation's, for positions of this thread

  // Per-search state
  size_t pvIndex = 0, pvGroupEnd = 0;
  uint64_t ttHitRate = 0;
  int maxPlyReached = 0;
  int nullMoveVerifyPly = 0;
  Color nullMoveVerifyColor = WHITE;
  int failHighCount = 0;

  // Read by other threads while this one searches; increments need no ordering.
  // On a cache line of their own, so that those reads do not pull away the
  // line of the fields this thread writes at every node.
  alignas(64) std::atomic<uint64_t> nodeCount{0}, tablebaseHits{0},
                                    bestMoveChangeCount{0}, bestMoveChangeSum{0};

  alignas(64) Position rootPosition;
  StateInfo rootStateInfo;
  Search::RootMoves rootMoveList;
  Tablebases::RootProbe tbProbe;
  Depth iterationDepth = 0, lastCompletedDepth = 0;
  bool grewTree = false; // This search ran the Monte-Carlo search instead

  // Move-ordering statistics
  CounterMoveHistory counterMoves;
  ButterflyHistory butterflyHistory;
  LowPlyHistory lowPlyHistory;
  CapturePieceToHistory captureHistory;
  ContinuationHistory continuationHistory[2][2]; // [in check][capture or promotion]

  bool fullDepthSearch = false;

  // What the constructor was given. The pool's threads share its table and
  // stop flag; a thread that searches on its own (the data generator's) has
  // its own and stops itself after nodeBudget nodes (0: no budget).
  TranspositionTable* tt;
  std::atomic_bool* stopSignal;
  uint64_t nodeBudget = 0;
  const Search::LimitsType* limits;
  const Search::Config* config;

  // The side-to-move bonus of the network evaluation in this search, which
  // the root driver derives from the clock; without one it is the tempo of
  // a search without a clock
  int evalTempo = TimeManagement::NoClockTempo;
};


// The main search thread: it runs the root driver, wakes the other threads
// and reports the result.
class MainThread : public Thread {

public:
  MainThread(size_t index, TranspositionTable& table, std::atomic_bool& stop,
             const Search::LimitsType& searchLimits, const Search::Config& searchConfig)
    : Thread(index, table, stop, searchLimits, searchConfig) { isMain = true; }

  void search() override;
  void check_time();

  // The experience store's steps after a search (run while the other threads are idle)
  void record_experience(const Thread& reported);
  void flush_experience_if_decided(Value bestScore);

  double lastTimeReduction = 1.0;
  Value previousBestScore = VALUE_INFINITE;
  Value iterationScores[4] = {};
  int pollCounter = 0;
  bool stopAtPonderhit = false;
  std::atomic_bool pondering{false};

  // When the search proper began: a book request before it counts on the
  // clock, but not towards the delay of the progress reports
  TimePoint searchStart = 0;

  // The live book's counters in this game
  Search::LiveBook liveBook;
};


// The pool owns its threads; the first one is always the main thread.
class ThreadPool : public std::vector<Thread*> {

public:
  // The search obeys the limits and configuration given, which the pool
  // keeps until the next search
  void launch_search(Position& pos, StateListPtr& states, const Search::LimitsType& limits,
                     const Search::Config& searchConfig, bool ponderMode = false);

  // A new game for the threads: empty statistics, the main thread's fields
  // of the last game forgotten, the book's counters from the configuration
  void clear();

  // Rebuilds the pool with the given number of threads, sizing the table
  // after the configuration
  void set(size_t requested);

  // Marks the last n threads as full-depth threads and clears the others
  void apply_full_depth(size_t n);

  // Null while the pool has no threads, as for a tool's own search thread
  MainThread* main_thread() const { return empty() ? nullptr : static_cast<MainThread*>(front()); }
  uint64_t sum_nodes() const { return accumulate(&Thread::nodeCount); }
  uint64_t sum_tb_hits() const { return accumulate(&Thread::tablebaseHits); }
  Thread* get_best_thread() const;

  // stopRequested is what the GUI asks for ("stop", "quit", a command that
  // ends the search first); abortSearch is what the search threads obey. The
  // main thread turns the one into the other once its first iteration is
  // complete, so that the move played is always a searched one.
  std::atomic_bool stopRequested{false}, abortSearch{false}, depthIncreaseAllowed{true};

  // Called with a thread's index just before set() deletes it
  std::function<void(size_t)> onDelete;

  // What the pool's threads obey: the limits of the last "go", and the
  // configuration, replaced by the command loop after every option change
  // and by each search, always while no thread searches
  Search::LimitsType limits;
  Search::Config config;

private:
  StateListPtr rootHistory;

  uint64_t accumulate(std::atomic<uint64_t> Thread::* member) const {
    uint64_t sum = 0;
    for (Thread* th : *this)
        sum += (th->*member).load(std::memory_order_relaxed);
    return sum;
  }
};

extern ThreadPool Threads;

} // namespace Vantrel

#endif // #ifndef THREAD_H_INCLUDED
