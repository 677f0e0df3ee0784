// Input features, buckets and the arithmetic kernels of the network: the
// vector code of this build must match the plain integer code bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "misc.h"
#include "position.h"
#include "network/evaluate_nnue.h"
#include "network/features_half_ka_v2.h"
#include "network/nnue_feature_transformer.h"
#include "network/nnue_layers.h"

using namespace Vantrel;
using namespace Vantrel::Eval::NNUE;
using Features::HalfKAv2;
using Features::IndexList;
using Features::IndexType;

namespace {

struct FreeDeleter { void operator()(void* p) const { std_aligned_free(p); } };

template<typename T>
std::unique_ptr<T, FreeDeleter> zeroed(std::size_t alignment) {
  void* mem = std_aligned_alloc(alignment, sizeof(T));
  std::memset(mem, 0, sizeof(T));
  return std::unique_ptr<T, FreeDeleter>(static_cast<T*>(mem));
}

} // namespace

TEST(NnueFeatures, IndexFollowsKingSquarePieceAndSquare) {
  struct Case { Color perspective; Square s; Piece pc; Square ksq; IndexType expected; };
  const Case cases[] = {
    { WHITE, SQ_E2, W_PAWN,  SQ_E1, 4 * 704 + 12 + 0 },
    { WHITE, SQ_E7, B_PAWN,  SQ_E1, 4 * 704 + 52 + 64 },
    { WHITE, SQ_E1, W_KING,  SQ_E1, 4 * 704 + 4 + 640 },
    { WHITE, SQ_E8, B_KING,  SQ_E1, 4 * 704 + 60 + 640 },
    { WHITE, SQ_H8, B_QUEEN, SQ_H8, 63 * 704 + 63 + 576 },
    // Black mirrors the ranks and sees its own pieces in the even blocks
    { BLACK, SQ_E2, W_PAWN,  SQ_E8, 4 * 704 + 52 + 64 },
    { BLACK, SQ_E7, B_PAWN,  SQ_E8, 4 * 704 + 12 + 0 },
    { BLACK, SQ_A1, W_ROOK,  SQ_G8, 6 * 704 + 56 + 448 },
    { BLACK, SQ_A8, B_ROOK,  SQ_G1, 62 * 704 + 0 + 384 },
    { BLACK, SQ_D4, B_KNIGHT, SQ_A1, 56 * 704 + 35 + 128 },
  };
  for (const Case& c : cases)
      EXPECT_EQ(HalfKAv2::make_index(c.perspective, c.s, c.pc, c.ksq), c.expected)
          << "perspective " << c.perspective << " square " << c.s << " piece " << c.pc;

  // Each perspective uses all 45056 indices exactly once, kings shared
  std::vector<int> seen(HalfKAv2::Dimensions);
  for (Square k = SQ_A1; k <= SQ_H8; ++k)
      for (Square s = SQ_A1; s <= SQ_H8; ++s)
          for (Piece pc : { W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
                            B_PAWN, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN })
              seen[HalfKAv2::make_index(BLACK, s, pc, k)]++;
  for (int count : seen)
      ASSERT_EQ(count, 1);
}

// A capture with promotion changes three pieces: the pawn leaves, the
// captured piece leaves, the new piece arrives.
TEST(NnueFeatures, ChangedIndicesOfACapturePromotion) {
  StateInfo st{};
  st.dirtyPiece.dirty_num = 3;
  st.dirtyPiece.piece[0] = W_PAWN;  st.dirtyPiece.from[0] = SQ_B7; st.dirtyPiece.to[0] = SQ_NONE;
  st.dirtyPiece.piece[1] = B_ROOK;  st.dirtyPiece.from[1] = SQ_A8; st.dirtyPiece.to[1] = SQ_NONE;
  st.dirtyPiece.piece[2] = W_QUEEN; st.dirtyPiece.from[2] = SQ_NONE; st.dirtyPiece.to[2] = SQ_A8;

  for (Color p : { WHITE, BLACK })
  {
      const Square ksq = p == WHITE ? SQ_G1 : SQ_E8;
      IndexList removed, added;
      HalfKAv2::append_changed_indices(ksq, &st, p, removed, added);
      ASSERT_EQ(removed.size, 2);
      ASSERT_EQ(added.size, 1);
      EXPECT_EQ(removed.values[0], HalfKAv2::make_index(p, SQ_B7, W_PAWN, ksq));
      EXPECT_EQ(removed.values[1], HalfKAv2::make_index(p, SQ_A8, B_ROOK, ksq));
      EXPECT_EQ(added.values[0], HalfKAv2::make_index(p, SQ_A8, W_QUEEN, ksq));
  }

  // A null move changes nothing
  st.dirtyPiece.dirty_num = 0;
  IndexList removed, added;
  HalfKAv2::append_changed_indices(SQ_G1, &st, WHITE, removed, added);
  EXPECT_EQ(removed.size + added.size, 0);
}

TEST(NnueFeatures, BucketIsOnePerFourPieces) {
  const std::pair<int, int> cases[] = { { 2, 0 }, { 3, 0 }, { 4, 0 }, { 5, 1 }, { 8, 1 },
                                        { 9, 2 }, { 16, 3 }, { 17, 4 }, { 28, 6 }, { 29, 7 },
                                        { 32, 7 }, { 40, 7 } };
  for (auto [pieces, bucket] : cases)
      EXPECT_EQ(bucket_of(pieces), bucket) << pieces << " pieces";
}

TEST(NnueKernels, TransformClampsLikeThePlainCode) {
  PRNG rng(1234);
  alignas(64) int16_t us[512], them[512];
  const int16_t edges[] = { -32768, -129, -128, -1, 0, 1, 126, 127, 128, 255, 256, 32767 };
  for (int j = 0; j < 512; ++j)
  {
      us[j] = j < 12 ? edges[j] : rng.rand<int16_t>();
      them[j] = int16_t(rng.rand<uint64_t>() % 400) - 100;
  }
  alignas(64) uint8_t vec[1024], ref[1024];
  Layers::transform(us, them, vec);
  Layers::Scalar::transform(us, them, ref);
  EXPECT_EQ(std::memcmp(vec, ref, sizeof(vec)), 0);
  const uint8_t expected[] = { 0, 0, 0, 0, 0, 1, 126, 127, 127, 127, 127, 127 };
  EXPECT_EQ(std::memcmp(ref, expected, sizeof(expected)), 0);
  EXPECT_EQ(ref[512], uint8_t(std::clamp<int>(them[0], 0, 127)));
}

// Full-range weights and inputs, and the extreme corners where the 16-bit
// pair sums are largest. Weights of at most 64 in magnitude let the vector
// code add two groups' products in 16 bits: modes 5 and 6 take that path, at
// its limit in mode 6.
TEST(NnueKernels, DenseLayersMatchThePlainCode) {
  auto stack = zeroed<LayerStack>(64);
  PRNG rng(99);
  alignas(64) uint8_t input[1024];

  for (int round = 0; round < 280; ++round)
  {
      const int mode = round % 7;
      for (int o = 0; o < L1Outputs; ++o)
      {
          stack->l1Biases[o] = int32_t(rng.rand<uint64_t>() % (1 << 20)) - (1 << 19);
          for (int i = 0; i < L1Inputs; ++i)
              stack->l1Weights[o][i] = mode == 1 ? int8_t(-128)
                                     : mode == 2 ? int8_t(127)
                                     : mode == 5 ? int8_t(int(rng.rand<uint64_t>() % 129) - 64)
                                     : mode == 6 ? int8_t((o + i / 8) % 3 ? 64 : -64)
                                     : rng.rand<int8_t>();
      }
      for (int o = 0; o < L2Outputs; ++o)
      {
          stack->l2Biases[o] = int32_t(rng.rand<uint64_t>() % 20000) - 10000;
          for (int i = 0; i < L2RowStride; ++i)
              stack->l2Weights[o][i] = rng.rand<int8_t>();
      }
      stack->outBias = int32_t(rng.rand<uint64_t>() % 20000) - 10000;
      for (int i = 0; i < L2Outputs; ++i)
          stack->outWeights[i] = rng.rand<int8_t>();
      for (int i = 0; i < L1Inputs; ++i)
          input[i] = mode == 3 ? uint8_t(rng.rand<uint64_t>() % 4)
                   : mode == 0 || mode == 5 ? uint8_t(rng.rand<uint64_t>() % 128) : 127;
      // Mostly zero like clipped accumulations: whole groups of four and
      // single bytes, in both halves and at both ends
      if (mode == 4 || (mode == 5 && round % 2))
          for (int i = 0; i < L1Inputs; ++i)
              if (rng.rand<uint64_t>() % 8 || (i / 4) % 3 == 0)
                  input[i] = 0;
      Layers::prepare(*stack);
      ASSERT_EQ(stack->l1GroupsShareSums, mode >= 5) << "round " << round;

      ASSERT_EQ(Layers::propagate(*stack, input), Layers::Scalar::propagate(*stack, input))
          << "round " << round;
  }

  // The plain code itself: all inputs 127 against all weights 1 gives
  // 1024 x 127 >> 6 = 2032, clipped to 127, in every output.
  std::memset(stack.get(), 0, sizeof(LayerStack));
  std::memset(input, 127, sizeof(input));
  for (int o = 0; o < L1Outputs; ++o)
      std::memset(stack->l1Weights[o], 1, L1Inputs);
  stack->l2Weights[0][0] = 1; // 127 >> 6 = 1 in output 0 of layer 2
  stack->l2Weights[0][16] = 100; // outside the used half, ignored
  stack->outWeights[0] = 5;
  stack->outBias = -3;
  Layers::prepare(*stack);
  EXPECT_EQ(Layers::Scalar::propagate(*stack, input), 5 * 1 - 3);
  EXPECT_EQ(Layers::propagate(*stack, input), 5 * 1 - 3);
}

// Few groups of four inputs that are not zero: the vector code takes them
// several at a time and the rest one by one, so every count up to a few
// more than that, at both ends of the input and in both halves.
TEST(NnueKernels, DenseLayersWithFewNonZeroGroups) {
  auto stack = zeroed<LayerStack>(64);
  PRNG rng(5);
  for (int o = 0; o < L1Outputs; ++o)
  {
      stack->l1Biases[o] = int32_t(rng.rand<uint64_t>() % 2000) - 1000;
      for (int i = 0; i < L1Inputs; ++i)
          stack->l1Weights[o][i] = rng.rand<int8_t>();
  }
  for (int o = 0; o < L2Outputs; ++o)
      for (int i = 0; i < L2RowStride; ++i)
          stack->l2Weights[o][i] = rng.rand<int8_t>();
  for (int i = 0; i < L2Outputs; ++i)
      stack->outWeights[i] = rng.rand<int8_t>();
  Layers::prepare(*stack);

  const std::vector<std::vector<int>> cases = {
    {}, { 0 }, { 255 }, { 0, 255 }, { 127, 128, 129 }, { 0, 1, 2, 3 }, { 3, 64, 130, 200, 255 },
    { 1, 2, 3, 4, 5, 6, 7 }, { 0, 31, 32, 63, 64, 95, 96, 127, 128 },
  };
  alignas(64) uint8_t input[1024];
  for (const std::vector<int>& groups : cases)
      for (int byte = 0; byte < 4; ++byte)
      {
          std::memset(input, 0, sizeof(input));
          for (int g : groups)
              input[4 * g + byte] = uint8_t(1 + rng.rand<uint64_t>() % 127);
          ASSERT_EQ(Layers::propagate(*stack, input), Layers::Scalar::propagate(*stack, input))
              << groups.size() << " groups, byte " << byte;
      }
}

// Rows with extreme values make the 16-bit sums wrap around; both codes must
// wrap the same way.
TEST(NnueKernels, AccumulatorRowsMatchThePlainCode) {
  auto ft = zeroed<FeatureTransformer>(4096);
  PRNG rng(7);
  std::vector<IndexType> rows;
  for (int k = 0; k < 40; ++k)
      rows.push_back(IndexType(rng.rand<uint64_t>() % InputDimensions));
  for (int j = 0; j < 512; ++j)
      ft->biases[j] = rng.rand<int16_t>();
  for (IndexType r : rows)
  {
      for (int j = 0; j < 512; ++j)
          ft->weights[r][j] = rng.rand<int16_t>();
      for (int k = 0; k < 8; ++k)
          ft->psqtWeights[r][k] = rng.rand<int32_t>();
  }

  for (int round = 0; round < 50; ++round)
  {
      IndexList active, removed, added;
      for (int k = 0; k < 1 + round % 32; ++k)
          active.push_back(rows[rng.rand<uint64_t>() % rows.size()]);
      for (int k = 0; k < round % 4; ++k)
          removed.push_back(rows[rng.rand<uint64_t>() % rows.size()]);
      for (int k = 0; k < 1 + round % 3; ++k)
          added.push_back(rows[rng.rand<uint64_t>() % rows.size()]);

      alignas(64) int16_t acc[2][512], upd[2][512];
      int32_t psqt[2][8], psqtUpd[2][8];
      refresh_rows(*ft, active, acc[0], psqt[0]);
      Scalar::refresh_rows(*ft, active, acc[1], psqt[1]);
      ASSERT_EQ(std::memcmp(acc[0], acc[1], sizeof(acc[0])), 0) << "refresh, round " << round;
      ASSERT_EQ(std::memcmp(psqt[0], psqt[1], sizeof(psqt[0])), 0);

      update_rows(*ft, removed, added, acc[0], psqt[0], upd[0], psqtUpd[0]);
      Scalar::update_rows(*ft, removed, added, acc[1], psqt[1], upd[1], psqtUpd[1]);
      ASSERT_EQ(std::memcmp(upd[0], upd[1], sizeof(upd[0])), 0) << "update, round " << round;
      ASSERT_EQ(std::memcmp(psqtUpd[0], psqtUpd[1], sizeof(psqtUpd[0])), 0);

      // Removing what was added gets back to the start, wrap-around included
      update_rows(*ft, added, removed, upd[0], psqtUpd[0], upd[1], psqtUpd[1]);
      ASSERT_EQ(std::memcmp(upd[1], acc[0], sizeof(acc[0])), 0);
      ASSERT_EQ(std::memcmp(psqtUpd[1], psqt[0], sizeof(psqt[0])), 0);
  }

  // Plain code on one row: bias + weight, wrapping at 16 bits
  ft->biases[0] = 32767;
  ft->weights[rows[0]][0] = 1;
  ft->psqtWeights[rows[0]][3] = -5;
  IndexList one;
  one.push_back(rows[0]);
  alignas(64) int16_t acc[512];
  int32_t psqt[8];
  Scalar::refresh_rows(*ft, one, acc, psqt);
  EXPECT_EQ(acc[0], -32768);
  EXPECT_EQ(psqt[3], -5);
}
