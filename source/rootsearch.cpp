// The root driver: the main thread's handling of a "go" command, the
// iterative deepening with aspiration windows that every search thread runs,
// the time decision after each iteration, the Elo-limited mode's move choice
// and the principal-variation report.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "evaluate.h"
#include "experience.h"
#include "livebook.h"
#include "misc.h"
#include "montecarlo.h"
#include "movegen.h"
#include "network/evaluate_nnue.h"
#include "position.h"
#include "search.h"
#include "searchinternal.h"
#include "searchparams.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "timeman.h"
#include "tt.h"
#include "uci.h"
#include "zones.h"

namespace Vantrel {

namespace Search {

// Runs whenever the pool is rebuilt, since the reductions depend on its size.
void init(size_t threadCount) {

  init_reductions(threadCount);
  livebook_init();
}

// Forgets everything learned in the previous game: the book counters, the
// hash table, the Monte-Carlo tree, the statistics and the main thread's
// time fields. The table is cleared by as many workers as the configuration
// has threads.
void clear(const Config& config) {

  if (Threads.empty())
      return;

  Threads.main_thread()->wait_until_idle();

  TT.clear(config.threads);
  MonteCarlo::clear_tree();
  Threads.clear();
  Tablebases::init(config.syzygyPath);
  Time.new_game();
}

} // namespace Search

using namespace Search;

namespace {

// The Elo-limited mode plays a weaker move chosen among the best lines.
struct Skill {
  Skill(int l, bool limited) : level(l), limitStrength(limited) {}
  bool enabled() const { return limitStrength && level < Params::SkillMaxLevel; }
  bool time_to_pick(Depth depth) const { return depth == 1 + level; }
  Move pick_best(const RootMoves& rootMoves, size_t multiPV);

  int level;
  bool limitStrength;
  Move best = MOVE_NONE;
};

} // namespace

// The depth limit of the Elo-limited mode grows exponentially with the Elo
int Search::handicap_depth(int elo) {
  return int(std::lround(std::exp(elo * Params::HandicapDepthRate) * Params::HandicapDepthScale));
}

// The strength level 0..20 before the random rounding of its fraction
double Search::skill_level(int elo) {
  const auto& p = Params::SkillEloPoints;
  size_t i = 1;
  while (i + 1 < std::size(p) && elo > p[i][0])
      ++i;
  double l = p[i-1][1] + (elo - p[i-1][0]) * (p[i][1] - p[i-1][1]) / (p[i][0] - p[i-1][0]);
  return std::clamp(l, 0.0, double(Params::SkillMaxLevel));
}

// Chooses the move to play among the first multiPV lines: the lower the
// level, the more a random push can outweigh a lower score. A line's push
// is its deficit scaled by the weakness plus a random share of the spread
// of the lines (capped at a pawn), so that at high levels a line far below
// the best can never win, and at level 0 almost any of them can.
Move Search::skill_pick(const RootMoves& rootMoves, size_t multiPV, int level, PRNG& rng) {

  assert(multiPV >= 1 && multiPV <= rootMoves.size());

  Value topScore = rootMoves[0].score;
  int delta = std::min(int(topScore - rootMoves[multiPV - 1].score), int(PawnValueMg));
  // Above the knee the levels pick at about the depth reached in time, so
  // the weakness falls faster there; it stays above zero below level 20.
  const int steps = std::min(level, Params::SkillWeaknessKnee);
  const int stepsAbove = std::max(level - Params::SkillWeaknessKnee, 0);
  uint32_t weakness = uint32_t(  Params::SkillWeaknessBase - Params::SkillWeaknessPerLevel * steps
                               - Params::SkillWeaknessPerLevelAbove * stepsAbove);
  int maxScore = -VALUE_INFINITE;
  Move best = MOVE_NONE;

  for (size_t i = 0; i < multiPV; ++i)
  {
      uint32_t push = (  weakness * uint32_t(topScore - rootMoves[i].score)
                       + uint32_t(delta) * (rng.rand<uint32_t>() % weakness)) / 128;

      if (rootMoves[i].score + int(push) >= maxScore)
      {
          maxScore = rootMoves[i].score + int(push);
          best = rootMoves[i].pv[0];
      }
  }

  return best;
}


// Feeds a finished search to the experience store
void MainThread::record_experience(const Thread& reported) {

  const RootMove& rm = reported.rootMoveList[0];
  Experience.record(rootPosition.key(), reported.lastCompletedDepth, rm.score, rm.pv[0]);
}

// Writes the store once the game looks decided (a winning score, a very long
// game, or a position the tablebases know)
void MainThread::flush_experience_if_decided(Value bestScore) {

  if (   (bestScore != VALUE_NONE && std::abs(bestScore) > Params::ExperienceDecidedScore)
      || rootPosition.game_ply() > Params::ExperienceDecidedPly
      || popcount(rootPosition.pieces()) <= Tablebases::MaxCardinality)
      Experience.game_decided();
}


// The root driver of the main thread: settles the limits and switches of
// this search, runs it, waits for the GUI where the protocol says so, and
// reports the chosen thread's move.
void MainThread::search() {

  if (limits->perft)
  {
      nodeCount = perft<true>(rootPosition, limits->perft, &Threads.stopRequested);
      // A stopped count is no result
      if (!Threads.stopRequested)
          sync_cout << "\nNodes searched: " << nodeCount << "\n" << sync_endl;
      return;
  }

  Color us = rootPosition.side_to_move();
  Time.init(*limits, us, rootPosition.game_ply(), *config, Threads.size());
  for (Thread* th : Threads)
      th->evalTempo = Time.evalTempo;
  TT.advance_age();

  Experience.start_search(rootPosition);

  Eval::NNUE::verify(config->useNNUE, config->evalFile);

  if (rootMoveList.empty())
  {
      rootMoveList.emplace_back(MOVE_NONE);
      sync_cout << "info depth 0 score "
                << UCI::value(rootPosition.checkers() ? -VALUE_MATE : VALUE_DRAW)
                << sync_endl;
  }
  // A book move is played without searching, and every thread has it first,
  // whichever the vote picks. The time the probe took counts on this move's
  // clock, which started with the "go" command.
  else if (const Move bookMove = liveBook.probe(*this, Threads.stopRequested); bookMove != MOVE_NONE)
  {
      for (Thread* th : Threads)
      {
          RootMoves& rms = th->rootMoveList;
          auto it = std::find(rms.begin(), rms.end(), bookMove);
          if (it != rms.end())
              std::iter_swap(rms.begin(), it);
      }
  }
  else
  {
      searchStart = now();

      // A tree left full by earlier searches could not grow
      if (config->monteCarlo != MonteCarloMode::Off)
          MonteCarlo::fit_tree(config->hashMB);

      for (Thread* th : Threads)
          if (th != this)
              th->start_searching();

      Thread::search();
  }

  // A ponder or infinite search must not report before the GUI says so,
  // even when it has nothing left to search.
  while (!Threads.stopRequested && !Threads.abortSearch && (pondering || limits->infinite))
      std::this_thread::yield();

  Threads.abortSearch = true;

  for (Thread* th : Threads)
      if (th != this)
          th->wait_until_idle();

  Thread* bestThread = this;

  if (   config->multiPV == 1
      && !limits->depth
      && !config->limitStrength
      && rootMoveList[0].pv[0] != MOVE_NONE)
      bestThread = Threads.get_best_thread();

  previousBestScore = bestThread->rootMoveList[0].score;

  record_experience(*bestThread);

  // The vote may have chosen another thread, and tree threads print their
  // own lines at their end: show the reported move's line last
  const bool treeReported = std::any_of(Threads.begin(), Threads.end(),
                                        [](const Thread* th) { return th->grewTree; });
  if (bestThread != this || treeReported)
      sync_cout << UCI::pv(*bestThread, bestThread->lastCompletedDepth,
                           -VALUE_INFINITE, VALUE_INFINITE) << sync_endl;

  RootMove& best = bestThread->rootMoveList[0];

  sync_cout << "bestmove " << UCI::move(best.pv[0], rootPosition.is_chess960());

  if (best.pv.size() > 1 || best.extract_ponder_from_tt(rootPosition, *tt))
      std::cout << " ponder " << UCI::move(best.pv[1], rootPosition.is_chess960());

  std::cout << sync_endl;

  flush_experience_if_decided(best.score);

  liveBook.contribute(rootPosition, best.pv[0], *config);
}


// A settled move needs less time. In the Elo-limited mode the move is
// settled once it is picked: the pick among the top lines ignores their
// order.
double Search::IterationTime::time_reduction() const {

  const bool settled = limited ? picked : stableMove;
  return settled ? Params::StableTimeReduction : Params::UnstableTimeReduction;
}

// The clock's optimum, longer when the score falls or the best move keeps
// changing, shorter when the move is settled. The changes do not count in
// the Elo-limited mode, where the first of several lines is often a close
// call.
double Search::IterationTime::total(TimePoint optimum) const {

  const double reduction =  (Params::TimeReductionBase + lastTimeReduction)
                          / (Params::TimeReductionScale * time_reduction());
  const double instability = limited ? 1.0 : 1 + Params::InstabilityScale * changes / double(threads);
  return double(optimum) * fallingEval * reduction * instability;
}


namespace {

// The aspiration window, kept from line to line and from iteration to
// iteration: below the depth where windows start the previous one holds
struct Window {
  Value alpha = -VALUE_INFINITE, beta = VALUE_INFINITE, delta = -VALUE_INFINITE;
};

// What the iterations leave for the main thread's time decisions
struct IterationHistory {
  Move lastBestMove = MOVE_NONE;
  Depth lastBestMoveDepth = 0;
  double timeReduction = 1.0, totalChanges = 0;
  int iterIdx = 0;
};

MainThread* as_main_thread(Thread& th) {
  return th.is_main() ? static_cast<MainThread*>(&th) : nullptr;
}

// The strength level of this search. The level's fraction is rounded at
// random, so that in-between Elo values play in between strengths on average.
int search_skill_level(const Config& config) {

  if (!config.limitStrength)
      return Params::SkillMaxLevel;

  double l = skill_level(config.uciElo);
  PRNG rng{uint64_t(now())};
  return int(l) + ((l - std::floor(l)) * 1024 > double(rng.rand<uint64_t>() & 1023));
}

// Searches the line pvIndex in a window around its previous score, widened
// after every failure; each consecutive fail high searches one ply
// shallower. Returns the root's value.
Value aspiration_search(Thread& th, Stack* ss, Window& w, int searchAgainCounter, size_t multiPV) {

  MainThread* mainThread = as_main_thread(th);
  Value bestValue;

  if (th.iterationDepth >= Params::AspirationDepth)
  {
      Value prev = th.rootMoveList[th.pvIndex].previousScore;
      updateDorvinValues(ss, prev);
      w.delta = Value(Params::AspirationDelta);
      w.alpha = std::max(prev - w.delta, -VALUE_INFINITE);
      w.beta  = std::min(prev + w.delta,  VALUE_INFINITE);
  }

  th.failHighCount = 0;
  while (true)
  {
      Depth adjustedDepth = std::max(1, th.iterationDepth - th.failHighCount - searchAgainCounter);
      bestValue = search_root(th, ss, w.alpha, w.beta, adjustedDepth);

      // Moves that failed low keep -infinite and sort by their previous
      // score; the stable sort keeps the order otherwise.
      std::stable_sort(th.rootMoveList.begin() + th.pvIndex, th.rootMoveList.begin() + th.pvGroupEnd);

      if (*th.stopSignal)
          break;

      if (   mainThread
          && multiPV == 1
          && (bestValue <= w.alpha || bestValue >= w.beta)
          && Time.elapsed() > Params::ReportDelay)
          sync_cout << UCI::pv(th, th.iterationDepth, w.alpha, w.beta) << sync_endl;

      if (bestValue <= w.alpha)
      {
          w.beta = (w.alpha + w.beta) / 2;
          w.alpha = std::max(bestValue - w.delta, -VALUE_INFINITE);

          th.failHighCount = 0;
          if (mainThread)
              mainThread->stopAtPonderhit = false;
      }
      else if (bestValue >= w.beta)
      {
          w.beta = std::min(bestValue + w.delta, VALUE_INFINITE);
          ++th.failHighCount;
      }
      else
          break;

      w.delta += w.delta / 4 + Params::AspirationWidening;

      assert(w.alpha >= -VALUE_INFINITE && w.beta <= VALUE_INFINITE);
  }
  return bestValue;
}

// One iteration: the principal variations one after the other; root moves
// of equal tablebase rank form one group, searched together. Returns the
// value of the last line searched (bestValue when none is).
Value search_lines(Thread& th, Stack* ss, Window& w, int searchAgainCounter, size_t multiPV, Value bestValue) {

  MainThread* mainThread = as_main_thread(th);
  size_t pvFirst = 0;
  th.pvGroupEnd = 0;

  for (th.pvIndex = 0; th.pvIndex < multiPV && !*th.stopSignal; ++th.pvIndex)
  {
      if (th.pvIndex == th.pvGroupEnd)
      {
          pvFirst = th.pvGroupEnd;
          for (th.pvGroupEnd++; th.pvGroupEnd < th.rootMoveList.size(); th.pvGroupEnd++)
              if (th.rootMoveList[th.pvGroupEnd].tablebaseRank != th.rootMoveList[pvFirst].tablebaseRank)
                  break;
      }

      th.maxPlyReached = 0;

      bestValue = aspiration_search(th, ss, w, searchAgainCounter, multiPV);

      std::stable_sort(th.rootMoveList.begin() + pvFirst, th.rootMoveList.begin() + th.pvIndex + 1);

      if (    mainThread
          && (*th.stopSignal || th.pvIndex + 1 == multiPV || Time.elapsed() > Params::ReportDelay))
          sync_cout << UCI::pv(th, th.iterationDepth, w.alpha, w.beta) << sync_endl;
  }
  return bestValue;
}

// After an iteration of the main thread: is another one worth starting?
// IterationTime weighs the time it may take.
void decide_iteration_time(MainThread& mt, IterationHistory& h, Value bestValue, const Skill& skill) {

  h.totalChanges /= 2;

  if (   mt.limits->use_time_management()
      && !*mt.stopSignal
      && !mt.stopAtPonderhit)
  {
      for (Thread* th : Threads)
      {
          h.totalChanges += double(th->bestMoveChangeCount.exchange(0, std::memory_order_relaxed));
          th->bestMoveChangeSum.store(0, std::memory_order_relaxed);
      }

      IterationTime t;
      t.fallingEval = (  Params::FallingEvalBase
                       + Params::FallingEvalScale * (mt.previousBestScore - bestValue)
                       + Params::FallingEvalScale * (mt.iterationScores[h.iterIdx] - bestValue))
                     / Params::FallingEvalDivisor;
      t.fallingEval = std::clamp(t.fallingEval, Params::FallingEvalMin, Params::FallingEvalMax);
      t.lastTimeReduction = mt.lastTimeReduction;
      t.changes = h.totalChanges;
      t.threads = Threads.size();
      t.stableMove = h.lastBestMoveDepth + Params::StableBestMoveDepths < mt.lastCompletedDepth;
      t.limited = skill.enabled();
      t.picked = skill.best != MOVE_NONE;

      h.timeReduction = t.time_reduction();
      double totalTime = t.total(Time.optimum());

      // A single legal move needs no long thought
      if (mt.rootMoveList.size() == 1)
          totalTime = std::min(Params::SingleMoveTime, totalTime);

      TimePoint elapsed = Time.elapsed();
      if (double(elapsed) > totalTime)
      {
          // While pondering the stop waits for the ponderhit
          if (mt.pondering)
              mt.stopAtPonderhit = true;
          else
              *mt.stopSignal = true;
      }
      else if (   Threads.depthIncreaseAllowed
               && !mt.pondering
               && double(elapsed) > totalTime * Params::DepthIncreaseTimeShare)
          Threads.depthIncreaseAllowed = false;
      else
          Threads.depthIncreaseAllowed = true;
  }

  mt.iterationScores[h.iterIdx] = bestValue;
  h.iterIdx = (h.iterIdx + 1) & 3;
}

// Iterative deepening: one iteration after the other until the stop, the
// depth limit or the maximum ply. Returns the main thread's last time
// reduction (1 for other threads).
double iterative_deepening(Thread& th, Stack* ss, size_t multiPV, Skill& skill) {

  MainThread* mainThread = as_main_thread(th);

  // Other threads have no depth limit: they end when the main thread stops
  const Depth depthLimit = th.limits->depth && th.config->limitStrength ? th.config->handicapDepth : th.limits->depth;
  Window window;
  IterationHistory history;
  Value bestValue = -VALUE_INFINITE;
  int searchAgainCounter = 0;

  while (   ++th.iterationDepth < MAX_PLY
         && !*th.stopSignal
         && !(mainThread && depthLimit && th.iterationDepth > depthLimit))
  {
      for (RootMove& rm : th.rootMoveList)
          rm.previousScore = rm.score;

      if (!Threads.depthIncreaseAllowed)
          ++searchAgainCounter;

      bestValue = search_lines(th, ss, window, searchAgainCounter, multiPV, bestValue);

      if (!*th.stopSignal)
          th.lastCompletedDepth = th.iterationDepth;

      // A stop that came during the first iteration takes effect now
      if (mainThread && Threads.stopRequested)
          *th.stopSignal = true;

      if (th.rootMoveList[0].pv[0] != history.lastBestMove)
      {
          history.lastBestMove = th.rootMoveList[0].pv[0];
          history.lastBestMoveDepth = th.iterationDepth;
      }

      // "go mate N": stop once a mate within N moves is proven
      if (   th.limits->mate
          && bestValue >= VALUE_MATE_IN_MAX_PLY
          && VALUE_MATE - bestValue <= 2 * th.limits->mate)
          *th.stopSignal = true;

      if (!mainThread)
          continue;

      if (skill.enabled() && skill.time_to_pick(th.iterationDepth))
          skill.pick_best(th.rootMoveList, multiPV);

      // The time decision follows the best line: with several lines the
      // last one searched scores lower, which read as a falling score and
      // stretched every search of the Elo-limited mode.
      const Value firstLine = *th.stopSignal ? bestValue : th.rootMoveList[0].score;
      decide_iteration_time(*mainThread, history, firstLine, skill);
  }

  return history.timeReduction;
}

} // namespace


// Iterative deepening with aspiration windows, run by every search thread.
// Only the main thread prints and takes the time decisions.
void Thread::search() {

  // The search reads up to seven entries behind a node and writes up to
  // three ahead. Every entry starts cleared with the no-move continuation
  // table, so that no entry is ever read before it holds defined data.
  Stack stack[MAX_PLY + 10], *ss = stack + 7;
  Move pv[MAX_PLY + 1];
  MainThread* mainThread = as_main_thread(*this);

  std::memset(stack, 0, sizeof(stack));
  for (Stack& s : stack)
      s.continuationHistory = &continuationHistory[0][0][NO_PIECE][0];

  ss->pv = pv;

  if (mainThread)
  {
      Value start = mainThread->previousBestScore == VALUE_INFINITE ? VALUE_ZERO
                                                                     : mainThread->previousBestScore;
      for (Value& v : mainThread->iterationScores)
          v = start;
  }

  shift_low_ply_history(lowPlyHistory);

  // The weaker move of the Elo-limited mode is chosen among at least four lines
  size_t multiPV = config->multiPV;
  Skill skill(search_skill_level(*config), config->limitStrength);

  if (skill.enabled())
      multiPV = std::max(multiPV, size_t(Params::SkillMinLines));

  multiPV = std::min(multiPV, rootMoveList.size());

  ttHitRate = Params::TtHitRateStart;

  start_dorvin_zone(ss, *config);

  // Near the fifty-move limit or with a repetition in reach the tree's
  // values would not hold; otherwise the Monte-Carlo modes take over their
  // threads, which then add no votes.
  const bool repetitionRisk =    rootPosition.rule50_count() >= Params::Rule50TrustLimit
                              || rootPosition.has_game_cycle(0);
  const MonteCarloMode mode = config->monteCarlo;

  grewTree =   !repetitionRisk
             && (   (mode == MonteCarloMode::Single && threadIndex == 1)
                 || (mode == MonteCarloMode::Multi && !mainThread));
  if (grewTree)
  {
      auto monteCarlo = std::make_unique<MonteCarlo>(*this);
      monteCarlo->search();
      return;
  }

  const double timeReduction = iterative_deepening(*this, ss, multiPV, skill);

  if (!mainThread)
      return;

  mainThread->lastTimeReduction = timeReduction;

  // The root driver reports the first root move: put the weaker choice
  // there, and show its line last, so that an interface shows the score
  // and line of the move played rather than those of the best one.
  if (skill.enabled())
  {
      if (!skill.best)
          skill.pick_best(rootMoveList, multiPV);
      if (rootMoveList[0].pv[0] != skill.best)
      {
          std::swap(rootMoveList[0], *std::find(rootMoveList.begin(), rootMoveList.end(), skill.best));
          // The loop has counted one iteration past the last one searched
          sync_cout << UCI::pv(*this, std::max(1, iterationDepth - 1), -VALUE_INFINITE, VALUE_INFINITE) << sync_endl;
      }
  }
}


namespace {

// The weaker move among the main thread's root moves: a generator seeded
// once per process, so that games against the same opponent do not repeat.
Move Skill::pick_best(const RootMoves& rootMoves, size_t multiPV) {

  static PRNG rng{uint64_t(now())};
  return best = skill_pick(rootMoves, multiPV, level, rng);
}

} // namespace


// The info lines of all reported principal variations. Lines not searched
// again in this iteration show the previous depth and score.
std::string UCI::pv(const Thread& th, Depth depth, Value alpha, Value beta) {

  std::stringstream ss;
  bool first = true;
  TimePoint elapsed = Time.elapsed() + 1;
  const Position& pos = th.rootPosition;
  const RootMoves& rootMoves = th.rootMoveList;
  size_t pvIdx = th.pvIndex;
  size_t multiPV = std::min(th.config->multiPV, rootMoves.size());
  uint64_t nodesSearched = Threads.sum_nodes();
  uint64_t tbHits = Threads.sum_tb_hits() + (th.tbProbe.rootInTB ? rootMoves.size() : 0);

  for (size_t i = 0; i < multiPV; ++i)
  {
      bool updated = rootMoves[i].score != -VALUE_INFINITE;

      if (depth == 1 && !updated && i > 0)
          continue;

      Depth d = updated ? depth : std::max(1, depth - 1);
      Value v = updated ? rootMoves[i].score : rootMoves[i].previousScore;

      if (v == -VALUE_INFINITE)
          v = VALUE_ZERO;

      // A ranked root shows the table's verdict rather than the search's
      bool tb = th.tbProbe.rootInTB && abs(v) < VALUE_MATE_IN_MAX_PLY;
      v = tb ? rootMoves[i].tablebaseScore : v;

      if (!first)
          ss << "\n";
      first = false;

      // The plies counted are those of principal-variation nodes; reduced
      // depths there (no hash move to start from, in a table crowded by the
      // Monte-Carlo threads) can end the line short of its nominal depth,
      // and interfaces read the selective depth as at least the depth
      ss << "info"
         << " depth "    << d
         << " seldepth " << std::max(rootMoves[i].selDepth, int(d))
         << " multipv "  << i + 1
         << " score "    << UCI::value(v);

      if (th.config->showWDL)
          ss << UCI::wdl(v, pos.game_ply());

      // The table's verdict is exact: a bound would be the window's, not its
      if (i == pvIdx && !tb)
          ss << (v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");

      ss << " nodes "    << nodesSearched
         << " nps "      << nodesSearched * 1000 / uint64_t(elapsed);

      if (elapsed > 1000) // Too few entries before that to be meaningful
          ss << " hashfull " << TT.hashfull();

      ss << " tbhits "   << tbHits
         << " time "     << elapsed
         << " pv";

      for (Move m : rootMoves[i].pv)
          ss << " " << UCI::move(m, pos.is_chess960());
  }

  return ss.str();
}


// A best line of one move gets its ponder move from the table, but only a
// move that is legal after the best move.
bool RootMove::extract_ponder_from_tt(Position& pos, const TranspositionTable& tt) {

  StateInfo st;
  bool ttHit;

  assert(pv.size() == 1);

  if (pv[0] == MOVE_NONE)
      return false;

  pos.do_move(pv[0], st);
  TTSlot* tte = tt.probe(pos.key(), ttHit);

  if (ttHit)
  {
      Move m = tte->get_move(); // Read once: the slot may change under us
      if (MoveList<LEGAL>(pos).contains(m))
          pv.push_back(m);
  }

  pos.undo_move(pv[0]);
  return pv.size() > 1;
}

} // namespace Vantrel
