// The tuned numbers of the search in one place, grouped by the step that
// uses them, so that a tuning run or a reader finds all of them at once.
// Depths are in plies, margins and scores in internal units (a midgame pawn
// is 126), history values in the units of the history tables.
#ifndef SEARCHPARAMS_H_INCLUDED
#define SEARCHPARAMS_H_INCLUDED

#include <cstdint>

namespace Vantrel {
namespace Search {
namespace Params {

// History bonus of a result at depth d: Quad*d*d + Linear*d - Offset, and a
// small flat bonus beyond MaxDepth, where single results say little
constexpr int StatBonusQuad = 6, StatBonusLinear = 231, StatBonusOffset = 206;
constexpr int StatBonusMaxDepth = 14, StatBonusDeep = 66;

// Reduction table: (Base + ThreadScale * ln threads) * ln(i + LogWeight * ln i)
constexpr double ReductionBase = 21.3, ReductionThreadScale = 2.0, ReductionLogWeight = 0.25;

// Node entry: shallow zero-window nodes may use the lazy classical evaluation
constexpr int LazyEvalDepth = 8;

// Table lookup: quiet moves into deep principal variations near the root
// are remembered, with a bonus of this many plies less
constexpr int LowPlyHistoryDepth = 12, LowPlyHistoryBonusOffset = 5;
// and the quiet move of a deep cutoff at the first plies
constexpr int LowPlyQuietDepth = 11, LowPlyQuietBonusOffset = 7;

// Running average of the table hits (1024 per hit, 4096 nodes' memory)
constexpr uint64_t TtHitRateStart = 2097152, TtHitRateHit = 1024;

// Stored and learned results are not trusted this near the fifty-move limit
constexpr int Rule50TrustLimit = 90;

// Tablebase results are stored this many plies deeper than the node
constexpr int TablebaseDepthBonus = 6;

// Static evaluation after a null move: the parent's, negated, plus a tempo
constexpr int NullMoveTempo = 56;

// Evaluation swing after a quiet move: scale per ply and bound of the bonus
constexpr int EvalSwingScale = 4, EvalSwingLimit = 1000;

// Node pruning: the king's danger counts from this iteration depth, and
// an evaluation within this bound counts as balanced
constexpr int KingDangerIterationDepth = 11;
constexpr int BalancedEval = 144;

// Style zones of a value v, from the side to move's point of view: defend
// below DefendBelow, defend-balanced below BalancedFrom, balanced up to
// BalancedTo, balanced-attack below AttackFrom, attack from there on. The
// quiet flag holds within BalancedEval of zero, the wide flag within WideLimit.
constexpr int ZoneDefendBelow = -72, ZoneBalancedFrom = -30, ZoneBalancedTo = 30, ZoneAttackFrom = 73;
constexpr int ZoneWideLimit = 290;

// Futility pruning of the node
constexpr int FutilityDepth = 8, FutilityMargin = 231;

// Null move: conditions
constexpr int NullMaxPrevStatScore = 24184;
constexpr int NullEvalDepthMargin = 22, NullEvalImprovingMargin = 34;
constexpr int NullEvalTtPvMargin = 162, NullEvalOffset = 159;
// the zugzwang guard: few legal moves at high iteration depths
constexpr int ZugzwangIterationDepth = 10, ZugzwangMoveCount = 6;
// the reduction: (Base + PerDepth * depth) / 256 + min((eval - beta) / EvalDivisor, MaxEvalTerm)
constexpr int NullReductionBase = 1062, NullReductionPerDepth = 68;
constexpr int NullReductionEvalDivisor = 190, NullReductionMaxEvalTerm = 3;
// cutoffs from this depth on (or with a decisive beta) are verified, the
// null move then barred for this share (Num / Den) of the reduced depth
constexpr int NullVerifyDepth = 14, NullVerifyPlyNum = 3, NullVerifyPlyDen = 4;

// ProbCut; it tries Base + CutNodeExtra (at expected cut nodes) captures at most
constexpr int ProbCutDepth = 5, ProbCutMargin = 209, ProbCutImprovingMargin = 44;
constexpr int ProbCutCaptureBase = 2, ProbCutCaptureCutNodeExtra = 2;
constexpr int ProbCutDepthReduction = 4, ProbCutTtDepthMargin = 3;

// A principal-variation node without a table move is searched shallower
constexpr int PvNoTtMoveDepth = 6, PvNoTtMoveReduction = 2;

// In check, a deep table capture this far above beta ends the node
constexpr int InCheckCaptureDepth = 4, InCheckCaptureMargin = 400, InCheckCaptureTtDepthMargin = 3;

// Move-count pruning: depth * depth + Offset moves (half as many when not
// improving); the limit grows by one per Divisor of evaluation above beta
constexpr int MoveCountBaseOffset = 3, MoveCountEvalDivisor = 64;

// Reductions from the table product rr: (rr + Offset) / 1024, one more
// when not improving and rr exceeds NotImprovingThreshold
constexpr int ReductionOffset = 503, ReductionScale = 1024, ReductionNotImprovingThreshold = 915;

// Pruning at shallow depth: captures and checks
constexpr int CaptureMaterialLimit = 1650, CaptureSeeMargin = -218;
// quiet moves: continuation history, futility and exchange margins
constexpr int QuietHistoryDepth = 4, QuietFutilityDepth = 7;
constexpr int QuietFutilityBase = 174, QuietFutilityPerDepth = 157, QuietFutilityHistoryLimit = 28254;
constexpr int QuietSeeDepthCap = 18, QuietSeeOffset = 30;

// Singular extension
constexpr int SingularDepth = 7, SingularTtDepthMargin = 3, SingularDoubleMargin = 140;

// Probe of the first capture of a principal-variation node
constexpr int CaptureProbeDepth = 8, CaptureProbeDepthReduction = 4;

// Late-move reduction: conditions
constexpr int LmrDepth = 3, LmrCaptureHistoryLimit = 3678, LmrMovesPerDepth = 4;
constexpr uint64_t LmrTtHitRateLow = 1769472, LmrTtHitRateHigh = 2199552;
// adjustments
constexpr int LmrStableIterationDepth = 11, LmrStableChangeCount = 3;
constexpr int LmrLongMoveList = 13, LmrLongMoveListSlack = 5, LmrCaptureDepth = 11;
constexpr int LmrRootChangeSumPerDepth = 64, LmrFailHighDivisor = 512;
constexpr int LmrStatScoreOffset = 4791, LmrStatScoreDivisor = 14790;
// a reduction below -1 may deepen only the first moves
constexpr int LmrDeeperMoveCount = 5;

// End of the node: the refuting quiet move of the parent is rewarded from here
constexpr int PriorQuietBonusDepth = 3;
// and the PV mark follows the parent or the child from here
constexpr int TtPvDepth = 3;

// Quiescence search: futility margin and the count of captures searched
// without looking at their value
constexpr int QsFutilityMargin = 155, QsFutilityMoveCount = 2;

// Opening variety: the window (percent of the option value) and the pawn count
constexpr int VarietyWindowPercent = 208, VarietyMinPawns = 12;

// Aspiration window: from this iteration depth, initial half-width, and the
// widening after each failure (a quarter plus a constant)
constexpr int AspirationDepth = 4, AspirationDelta = 17, AspirationWidening = 5;

// Iteration-end time decision
constexpr int FallingEvalBase = 318, FallingEvalScale = 6;
constexpr double FallingEvalDivisor = 825.0, FallingEvalMin = 0.5, FallingEvalMax = 1.5;
constexpr int StableBestMoveDepths = 9;
constexpr double StableTimeReduction = 1.92, UnstableTimeReduction = 0.95;
constexpr double TimeReductionBase = 1.47, TimeReductionScale = 2.32;
constexpr double InstabilityScale = 2.0, SingleMoveTime = 500.0, DepthIncreaseTimeShare = 0.58;

// Output: the main thread prints intermediate lines after this many milliseconds
constexpr int ReportDelay = 3000;

// The experience store is written once a search scores beyond this, or the
// game is this many plies long
constexpr int ExperienceDecidedScore = 1872, ExperienceDecidedPly = 500;

// Move ordering. Captures: the victim's value times VictimWeight plus the
// capture history; those that lose more than a share of their score (value *
// GoodCaptureSeeScale / 1024) in the exchange wait until after the quiet moves
constexpr int CaptureVictimWeight = 6, GoodCaptureSeeScale = 69;
// Quiet moves: the butterfly history, the continuation histories (the last
// move's LastMoveWeight times) and near the root the low-ply history,
// weighted depth / LowPlyDepthDivisor up to LowPlyMaxWeight; only those above
// -SortPerDepth * depth are sorted
constexpr int QuietLastMoveWeight = 2, LowPlyDepthDivisor = 3, LowPlyMaxWeight = 4;
constexpr int QuietSortPerDepth = 3000;
// Quiet evasions: the butterfly history and the last move's continuation
// history, this many times
constexpr int EvasionLastMoveWeight = 2;

// Time allocation over a horizon of at most TimeHorizon moves. Without moves
// to go, the optimum is the share OptBase + OptPerPly * sqrt(ply + OptPlyOffset)
// of the time left, at most OptClockShare of the clock, and the maximum
// min(MaxScaleCap, MaxScaleBase + ply / MaxScalePlyDivisor) optima
constexpr int TimeHorizon = 50;
constexpr double TimeOptBase = 0.0084, TimeOptPerPly = 0.0042, TimeOptPlyOffset = 3.0, TimeOptClockShare = 0.2;
constexpr double TimeMaxScaleCap = 7.0, TimeMaxScaleBase = 4.0, TimeMaxScalePlyDivisor = 12.0;
// with moves to go, the optimum is (Base + ply / PlyDivisor) / moves, at most
// ClockShare of the clock, and the maximum min(Cap, Base + PerMove * moves) optima
constexpr double MtgOptBase = 0.8, MtgOptPlyDivisor = 128.0, MtgOptClockShare = 0.8;
constexpr double MtgMaxScaleCap = 6.3, MtgMaxScaleBase = 1.5, MtgMaxScalePerMove = 0.11;
// a reserve of min(base / ReserveDivisor, ReserveBase + base / ReserveBaseDivisor)
// is never planned for, and the maximum stays below MaxClockShare of the clock
constexpr int TimeReserveDivisor = 5, TimeReserveBase = 400, TimeReserveBaseDivisor = 100;
constexpr double TimeMaxClockShare = 0.8;
// pondering adds 1 / PonderDivisor to the optimum
constexpr int TimePonderDivisor = 4;
// The network's tempo: clamp((ln(threads * optimum / TimeDivisor) * LogScale
// + Offset) / Divisor, Min, Max); a search without a clock uses NoClockTempo
constexpr int TempoTimeDivisor = 10, TempoLogScale = 60, TempoOffset = 264, TempoDivisor = 24;
constexpr int TempoMin = 18, TempoMax = 30, NoClockTempo = 28;
// The main thread reads the clock every PollInterval nodes (fewer with a small
// node limit) and stops this many milliseconds before the maximum
constexpr int TimePollInterval = 1024, TimeStopMargin = 10;

// Elo-limited mode: the strength level at "UCI_Elo" points, linear in
// between, from games at 10+0.1 against reference engines (1950 and up) and
// between two settings (below). Levels pick at a depth of level + 1, so they
// differ most while that depth is reached in time; four lines at 10+0.1
// reach about 13 to 15 plies, so above that the weakness of the pick must
// make the difference: it falls by PerLevel up to WeaknessKnee and by
// PerLevelAbove beyond, down to 19 at level 19 (the best line nearly always).
// Depth limit exp(elo * DepthRate) * DepthScale.
constexpr double SkillEloPoints[][2] = {
  {1350, 1.30}, {1650, 3.20}, {1950, 6.08}, {2250, 8.45}, {2350, 10.43}, {2675, 11.00},
  {2850, 11.32}
};
constexpr double HandicapDepthRate = 0.001399511228, HandicapDepthScale = 0.604686101;
constexpr int SkillMaxLevel = 20, SkillMinLines = 4, SkillWeaknessBase = 120, SkillWeaknessPerLevel = 2;
constexpr int SkillWeaknessKnee = 10, SkillWeaknessPerLevelAbove = 9;

} // namespace Params
} // namespace Search
} // namespace Vantrel

#endif // #ifndef SEARCHPARAMS_H_INCLUDED
