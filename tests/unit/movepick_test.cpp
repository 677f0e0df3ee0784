#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "movegen.h"
#include "movepick.h"
#include "position.h"
#include "uci.h"

using namespace Vantrel;

namespace {

// The statistics a picker reads, zeroed like a fresh thread's
struct Histories {
  ButterflyHistory butterfly;
  LowPlyHistory lowPly;
  CapturePieceToHistory captures;
  ContinuationHistory continuation;
  const PieceToHistory* cont[6];

  Histories() {
    butterfly.fill(0);
    lowPly.fill(0);
    captures.fill(0);
    for (auto& bySquare : continuation.data)
        for (PieceToHistory& t : bySquare.data)
            t.fill(0);

    // Entries 2 and 4 are never read
    for (int i : { 0, 1, 3, 5 })
        cont[i] = &continuation[NO_PIECE][SQ_A1];
    cont[2] = cont[4] = nullptr;
  }
  PieceToHistory& prev(int i) { return continuation[W_PAWN][SQ_A3 + i]; }
};

std::unique_ptr<Histories> fresh_histories() { return std::make_unique<Histories>(); }

struct PickerTest : ::testing::Test {
  void setup(const std::string& fen) { pos.set(fen, false, &si); }

  std::vector<Move> drain(MovePicker& mp, bool skipQuiets = false) {
    std::vector<Move> out;
    for (Move m; (m = mp.next_move(skipQuiets)) != MOVE_NONE; )
        out.push_back(m);
    return out;
  }

  std::vector<Move> main_sequence(Move ttm, Depth d, const Move* killers, Move counter,
                                  int ply = 5, bool skipQuiets = false) {
    MovePicker mp(pos, ttm, d, &h->butterfly, &h->lowPly, &h->captures,
                  h->cont, counter, killers, ply);
    return drain(mp, skipQuiets);
  }

  std::vector<Move> qsearch_sequence(Move ttm, Depth d, Square recapture) {
    MovePicker mp(pos, ttm, d, &h->butterfly, &h->captures, h->cont, recapture);
    return drain(mp);
  }

  std::string names(const std::vector<Move>& ms) {
    std::string s;
    for (Move m : ms)
        s += UCI::move(m, false) + " ";
    return s;
  }

  size_t index_of(const std::vector<Move>& ms, Move m) {
    return size_t(std::find(ms.begin(), ms.end(), m) - ms.begin());
  }

  Position pos;
  StateInfo si;
  std::unique_ptr<Histories> h = fresh_histories();
};

// White: Kg1 Qd1 Nc3 pawn e4. Black: Kg8, pawns c6 d5. exd5 wins the pawn;
// Nxd5 and Qxd5 lose their piece to cxd5.
const std::string Exchange = "6k1/8/2p5/3p4/4P3/2N5/8/3Q2K1 w - - 0 1";

const Move ExD5 = make_move(SQ_E4, SQ_D5), NxD5 = make_move(SQ_C3, SQ_D5), QxD5 = make_move(SQ_D1, SQ_D5);
const Move KH1 = make_move(SQ_G1, SQ_H1), QD3 = make_move(SQ_D1, SQ_D3), NB5 = make_move(SQ_C3, SQ_B5);
const Move QD2 = make_move(SQ_D1, SQ_D2);

} // namespace

TEST_F(PickerTest, MainStagesInOrderEachMoveOnce) {

  setup(Exchange);
  const Move killers[2] = { KH1, QD3 };
  std::vector<Move> seq = main_sequence(QD2, 6, killers, NB5);

  // Every pseudo-legal move exactly once
  MoveList<NON_EVASIONS> all(pos);
  ASSERT_EQ(seq.size(), all.size()) << names(seq);
  for (const ExtMove& m : all)
      EXPECT_EQ(std::count(seq.begin(), seq.end(), m.move), 1) << UCI::move(m, false);

  // TT move, the good capture, killers, counter move, quiets, losing captures
  const std::vector<Move> head = { QD2, ExD5, KH1, QD3, NB5 };
  EXPECT_TRUE(std::equal(head.begin(), head.end(), seq.begin())) << names(seq);
  EXPECT_EQ(seq[seq.size() - 2], NxD5) << names(seq);
  EXPECT_EQ(seq[seq.size() - 1], QxD5) << names(seq);
}

TEST_F(PickerTest, SlightlyLosingCaptureStillComesBeforeKillers) {

  // Bxf5 gxf5 loses 44, less than 69/1024 of six knights
  setup("6k1/8/6p1/5n2/8/3B4/8/6K1 w - - 0 1");
  const Move BxF5 = make_move(SQ_D3, SQ_F5), Killer = make_move(SQ_G1, SQ_F2);
  const Move killers[2] = { Killer, MOVE_NONE };
  std::vector<Move> seq = main_sequence(MOVE_NONE, 3, killers, MOVE_NONE);
  ASSERT_GE(seq.size(), 2u);
  EXPECT_EQ(seq[0], BxF5) << names(seq);
  EXPECT_EQ(seq[1], Killer) << names(seq);
}

TEST_F(PickerTest, DuplicatesAreOfferedOnce) {

  setup(Exchange);
  struct Case { const char* name; Move tt; Move k0, k1, counter; std::vector<Move> head; };
  const Case cases[] = {
    { "killer equal to the TT move", KH1, KH1, QD3, NB5, { KH1, ExD5, QD3, NB5 } },
    { "counter move equal to the first killer", MOVE_NONE, KH1, QD3, KH1, { ExD5, KH1, QD3 } },
    { "counter move equal to the second killer", MOVE_NONE, KH1, QD3, QD3, { ExD5, KH1, QD3 } },
    { "capture as a killer is left to the capture stages", MOVE_NONE, NxD5, QD3, MOVE_NONE, { ExD5, QD3 } },
    { "a killer that is not pseudo-legal is skipped", MOVE_NONE, make_move(SQ_A1, SQ_A2), QD3, MOVE_NONE, { ExD5, QD3 } },
    { "a TT move that is not pseudo-legal is never returned",
      make_move(SQ_A1, SQ_A8), KH1, QD3, MOVE_NONE, { ExD5, KH1, QD3 } },
  };

  const size_t total = MoveList<NON_EVASIONS>(pos).size();
  for (const Case& c : cases)
  {
      const Move killers[2] = { c.k0, c.k1 };
      std::vector<Move> seq = main_sequence(c.tt, 6, killers, c.counter);
      EXPECT_EQ(seq.size(), total) << c.name << ": " << names(seq);
      EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), seq.begin())) << c.name << ": " << names(seq);
      for (Move m : { KH1, QD3, NB5, NxD5, QxD5 })
          EXPECT_EQ(std::count(seq.begin(), seq.end(), m), 1) << c.name << ": " << UCI::move(m, false);
      EXPECT_EQ(std::count(seq.begin(), seq.end(), make_move(SQ_A1, SQ_A8)), 0);
  }
}

TEST_F(PickerTest, SkipQuietsGoesFromRefutationsToBadCaptures) {

  setup(Exchange);
  const Move killers[2] = { KH1, QD3 };
  EXPECT_EQ(main_sequence(QD2, 6, killers, NB5, 5, true),
            (std::vector<Move>{ QD2, ExD5, KH1, QD3, NB5, NxD5, QxD5 }));

  // Switched on in the middle of the quiet moves
  MovePicker mp(pos, MOVE_NONE, 6, &h->butterfly, &h->lowPly, &h->captures, h->cont, NB5, killers, 5);
  std::vector<Move> seq;
  for (int i = 0; i < 5; ++i) // exd5, two killers, counter, first quiet
      seq.push_back(mp.next_move(false));
  EXPECT_EQ(mp.current_stage(), MovePicker::Quiets);
  EXPECT_EQ(mp.next_move(true), NxD5);
  EXPECT_EQ(mp.next_move(true), QxD5);
  EXPECT_EQ(mp.next_move(true), MOVE_NONE);
}

TEST_F(PickerTest, QuietScoresCombineTheHistories) {

  setup(Exchange);
  const Piece Q = W_QUEEN, K = W_KING, N = W_KNIGHT;
  const Move QA4 = make_move(SQ_D1, SQ_A4), KF2 = make_move(SQ_G1, SQ_F2), NE2 = make_move(SQ_C3, SQ_E2),
             QB3 = make_move(SQ_D1, SQ_B3), NA4 = make_move(SQ_C3, SQ_A4);

  h->butterfly[WHITE][from_to(QA4)] = 1000;                     // 1000
  h->prev(0)[K][SQ_F2] = 600;                                    // 2 x 600
  h->prev(1)[N][SQ_E2] = 1100;                                   // 1100
  h->prev(3)[Q][SQ_B3] = 700; h->prev(5)[Q][SQ_B3] = 350;        // 1050
  h->lowPly[2][from_to(NA4)] = 300;                              // 3 x 300 at ply 2, depth 9
  h->butterfly[WHITE][from_to(make_move(SQ_D1, SQ_C2))] = -30000; // below any limit

  for (int i : { 0, 1, 3, 5 })
      h->cont[i] = &h->prev(i);

  const Move none[2] = { MOVE_NONE, MOVE_NONE };
  std::vector<Move> seq = main_sequence(MOVE_NONE, 9, none, MOVE_NONE, 2);
  const std::vector<Move> expected = { ExD5, KF2, NE2, QB3, QA4, NA4 };
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seq.begin())) << names(seq);

  // Past ply 3 the low-ply history no longer counts
  seq = main_sequence(MOVE_NONE, 9, none, MOVE_NONE, 4);
  EXPECT_GT(index_of(seq, NA4), 5u) << names(seq);

  // The quiet move below the limit comes after every sorted one
  EXPECT_EQ(seq[seq.size() - 3], make_move(SQ_D1, SQ_C2)) << names(seq);
}

TEST(PartialInsertionSort, SortsOnlyEntriesAtOrAboveTheLimit) {

  struct Case { std::vector<int> in; int limit; std::vector<int> sortedHead; };
  const Case cases[] = {
    { { 5, 1, 9, 3 }, -100, { 9, 5, 3, 1 } },
    { { -500, 20, -9000, 10, 30 }, -3000, { 30, 20, 10, -500 } },
    { { -9000, 20, 10 }, -3000, { 20, 10 } }, // the first entry is not held back
    { { 7 }, 0, { 7 } },
    { {}, 0, {} },
  };

  for (const Case& c : cases)
  {
      std::vector<ExtMove> v;
      for (int x : c.in)
          v.push_back({ Move(x & 0xFFF), x });
      partial_insertion_sort(v.data(), v.data() + v.size(), c.limit);
      for (size_t i = 0; i < c.sortedHead.size(); ++i)
          EXPECT_EQ(v[i].value, c.sortedHead[i]) << "case of " << c.in.size() << " entries, index " << i;
      // Nothing lost
      std::vector<int> out;
      for (const ExtMove& m : v)
          out.push_back(m.value);
      std::vector<int> a = c.in;
      std::sort(a.begin(), a.end());
      std::sort(out.begin(), out.end());
      EXPECT_EQ(a, out);
  }
}

TEST_F(PickerTest, EvasionsPutCapturesFirst) {

  // The rook on e4 checks; dxe4 and Nxe4 capture it
  setup("6k1/8/8/8/4r3/2NP4/8/4K3 w - - 0 1");
  const Move DxE4 = make_move(SQ_D3, SQ_E4), NxE4 = make_move(SQ_C3, SQ_E4),
             KF2 = make_move(SQ_E1, SQ_F2), NE2 = make_move(SQ_C3, SQ_E2);
  h->butterfly[WHITE][from_to(KF2)] = 13000;
  h->butterfly[WHITE][from_to(NE2)] = 100;

  const Move none[2] = { MOVE_NONE, MOVE_NONE };
  std::vector<Move> seq = main_sequence(MOVE_NONE, 5, none, MOVE_NONE);
  ASSERT_EQ(seq.size(), MoveList<EVASIONS>(pos).size());
  ASSERT_GE(seq.size(), 4u);
  // Pawn takes before knight takes: the lesser attacker first
  EXPECT_EQ(seq[0], DxE4) << names(seq);
  EXPECT_EQ(seq[1], NxE4) << names(seq);
  EXPECT_EQ(seq[2], KF2) << names(seq);
  EXPECT_EQ(seq[3], NE2) << names(seq);

  // A TT move is returned first, and only once
  seq = main_sequence(NE2, 5, none, MOVE_NONE);
  EXPECT_EQ(seq[0], NE2);
  EXPECT_EQ(std::count(seq.begin(), seq.end(), NE2), 1);
}

TEST_F(PickerTest, QuiescenceDepthDecidesChecksAndRecaptures) {

  // Captures on b5 and d5; Re1+ is the quiet check
  setup("4k3/8/8/1p1p4/8/2N5/8/3R3K w - - 0 1");
  const Move NxB5 = make_move(SQ_C3, SQ_B5), NxD5q = make_move(SQ_C3, SQ_D5), RxD5 = make_move(SQ_D1, SQ_D5);
  std::vector<Move> checks;
  for (const ExtMove& m : MoveList<QUIET_CHECKS>(pos))
      checks.push_back(m);
  ASSERT_FALSE(checks.empty());

  auto sorted = [](std::vector<Move> v) { std::sort(v.begin(), v.end()); return v; };
  const std::vector<Move> allCaptures = sorted({ NxB5, NxD5q, RxD5 });

  // Depth 0: captures, then the quiet checks in generation order
  std::vector<Move> seq = qsearch_sequence(MOVE_NONE, 0, SQ_D5);
  ASSERT_EQ(seq.size(), 3 + checks.size()) << names(seq);
  EXPECT_EQ(sorted({ seq.begin(), seq.begin() + 3 }), allCaptures) << names(seq);
  EXPECT_TRUE(std::equal(checks.begin(), checks.end(), seq.begin() + 3)) << names(seq);

  // Depth -1 and -4: captures only
  for (Depth d : { -1, -4 })
      EXPECT_EQ(sorted(qsearch_sequence(MOVE_NONE, d, SQ_D5)), allCaptures) << d;

  // Depth -5: only recaptures, and a TT move elsewhere is not tried
  EXPECT_EQ(sorted(qsearch_sequence(NxB5, -5, SQ_D5)), sorted({ NxD5q, RxD5 }));
  EXPECT_EQ(qsearch_sequence(MOVE_NONE, -7, SQ_B5), (std::vector<Move>{ NxB5 }));

  // A TT recapture is tried first, once
  seq = qsearch_sequence(RxD5, -5, SQ_D5);
  EXPECT_EQ(seq, (std::vector<Move>{ RxD5, NxD5q }));

  // At depth -4 a TT capture anywhere is tried
  seq = qsearch_sequence(NxB5, -4, SQ_D5);
  ASSERT_EQ(seq.size(), 3u);
  EXPECT_EQ(seq[0], NxB5);
}

TEST_F(PickerTest, ProbCutReturnsCapturesReachingTheThreshold) {

  setup(Exchange);
  struct Case { Move tt; int threshold; std::vector<Move> expected; };
  const Case cases[] = {
    { MOVE_NONE, 0, { ExD5 } },
    { MOVE_NONE, 126, { ExD5 } }, // exd5 cxd5 Nxd5 wins a pawn
    { MOVE_NONE, 127, {} },
    { MOVE_NONE, -700, { ExD5, NxD5 } },
    { QD2, 0, { ExD5 } },      // a quiet TT move is not a ProbCut move
    { NxD5, 0, { ExD5 } },     // nor one that fails the exchange test
    { NxD5, -700, { NxD5, ExD5 } },
  };
  for (const Case& c : cases)
  {
      MovePicker mp(pos, c.tt, Value(c.threshold), &h->captures);
      EXPECT_EQ(drain(mp), c.expected) << "threshold " << c.threshold << ", TT " << UCI::move(c.tt, false);
  }
}
