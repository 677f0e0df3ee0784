// The engine's settings as typed values. The command loop builds one from
// the options whenever an option changes; the thread pool keeps a copy for
// the search it runs, and each thread points at the copy of its own search.
// Nothing below the command loop looks an option up by name.
#ifndef SEARCHCONFIG_H_INCLUDED
#define SEARCHCONFIG_H_INCLUDED

#include <cstddef>
#include <string>

#include "evaluate.h"
#include "experience.h"
#include "misc.h"
#include "network/evaluate_nnue.h"

namespace Vantrel::Search {

// Which threads grow the Monte-Carlo tree instead of searching alpha-beta
// ("MCTS"): none, the main thread alone, or every thread sharing the tree
enum class MonteCarloMode { Off, Single, Multi };

// The member defaults are the options' defaults: the option table is
// declared from them, so the two cannot drift apart.
struct Config {

  // The pool and its table
  size_t threads = 1;          // "Threads"
  size_t hashMB = 16;          // "Hash"
  size_t fullDepthThreads = 0; // "Full depth threads"

  // What a search reports and how positions are read
  size_t multiPV = 1;          // "MultiPV"
  bool chess960 = false;       // "UCI_Chess960"
  bool showWDL = false;        // "UCI_ShowWDL"

  // The clock
  TimePoint moveOverhead = 10; // "Move Overhead"
  TimePoint slowMover = 100;   // "Slow Mover"
  bool ponder = false;         // "Ponder"

  // Playing strength. The evaluation's term switches follow "UCI_Elo"
  // whether the strength is limited or not; the depth limit only when it is.
  bool limitStrength = false;  // "UCI_LimitStrength"
  int uciElo = 2850;           // "UCI_Elo"
  int handicapDepth = 0;       // depth limit of the Elo-limited mode, 0 when off
  Eval::TermSwitches evalTerms;
  int openingVariety = 0;      // "Opening variety"

  // The style zone each search starts in: "Ardex", "Bellamor", "Castrel"
  bool ardex = false, bellamor = false, castrel = false;

  // The Monte-Carlo search
  MonteCarloMode monteCarlo = MonteCarloMode::Off; // "MCTS"
  int multiStrategy = 20;      // "Multi Strategy"
  int multiMinVisits = 5;      // "Multi MinVisits"

  // Tablebases
  std::string syzygyPath = "<empty>"; // "SyzygyPath"
  int syzygyProbeDepth = 1;    // "SyzygyProbeDepth"
  int syzygyProbeLimit = 7;    // "SyzygyProbeLimit"

  // The live book
  bool liveBook = false;           // "Live Book"
  std::string liveBookURL = "http://www.chessdb.cn/cdb.php"; // "Live Book URL"
  bool liveBookDiversity = false;  // "Live Book Diversity"
  bool liveBookContribute = false; // "Live Book Contribute"
  int liveBookRetry = 3;           // "Live Book Retry"
  int liveBookDepth = 100;         // "Live Book Depth"

  // The experience store
  LearningMode learning = LearningMode::Off; // "Persisted learning"
  bool readOnlyLearning = false;             // "Read only learning"
  bool concurrentExperience = false;         // "Concurrent Experience"

  // The evaluation
  bool useNNUE = true;                     // "Use NNUE"
  std::string evalFile = EvalFileDefaultName; // "EvalFile"
};

// The names of the "MCTS" choices, in the order of the enum
constexpr const char* MonteCarloModeNames[] = { "Off", "Single", "Multi" };

// The fields that follow from others: the Elo-limited mode's depth limit and
// the evaluation's term switches. A tool that sets the strength fields by
// hand calls it before searching.
void settle_strength(Config& config);

} // namespace Vantrel::Search

#endif // #ifndef SEARCHCONFIG_H_INCLUDED
