// Mini-batch training of the float network: loss on the win probability,
// Adam with sparse transformer updates, the batch split across threads.
#ifndef TRAINER_H_INCLUDED
#define TRAINER_H_INCLUDED

#include <cstdint>
#include <vector>

#include "float_network.h"

namespace Vantrel::Train {

struct TrainOptions {
  int threads = 1;
  float learningRate = 1e-3f;
  // Weight of the search score against the game result in the target.
  float lambda = 1.0f;
  // Engine units per unit of the sigmoid's argument: 361 turns a pawn
  // (208) into the classical 100 centipawns ~ 64 % expectation.
  float scale = 361.0f;
  // Plain gradient descent instead of Adam: a step then shows the gradient
  // itself, which the tests compare with numerical differences.
  bool sgd = false;
  // Train the king-independent factor rows alongside the feature rows.
  bool factorise = true;
};

// Adam moves every parameter by about the learning rate per step whatever its
// size, so the parts kept in network units (PSQT rows, output layer: values
// in the hundreds) get proportionally larger steps.
constexpr float NetworkUnitLrScale = 50.0f;

// The target win probability of a sample and the loss of a prediction.
float target_of(const Sample& s, const TrainOptions& o);
float loss_of(const FloatNetwork& net, const Sample& s, const TrainOptions& o);

// Mean loss over samples, on all threads.
double mean_loss(const FloatNetwork& net, const std::vector<Sample>& samples,
                 const TrainOptions& o);

class Trainer {
public:
  Trainer(FloatNetwork& net, const TrainOptions& options);

  // One optimiser step on a batch; returns the batch's mean loss before the step.
  double step(const Sample* const* batch, int size);

  void set_learning_rate(float lr) { opts.learningRate = lr; }
  const TrainOptions& options() const { return opts; }

private:
  struct Adam {
    FloatArray m, v;
    explicit Adam(std::size_t n = 0) : m(n), v(n) {}
  };

  // A transformer row used by a sample's perspective (slot: sample x 2 + colour).
  struct RowUse {
    uint32_t feature, slot;
  };

  // What one thread gathers from its share of the batch.
  struct ThreadGradients {
    std::vector<FloatStack> stacks;
    std::vector<float> ftBiases;
    std::vector<uint32_t> touched; // transformer rows this thread owns in this batch
    // The uses of transformer rows in this thread's samples, by the thread
    // that owns the row, in the batch's order.
    std::vector<std::vector<RowUse>> usesBy;
    double loss = 0;
  };

  void backward_range(int thread, const Sample* const* batch, int begin, int end);
  void update_rows(int thread, const Sample* const* batch);
  void update_factors(int thread);
  // Asks for the memory a transformer row's optimiser step will read.
  void prefetch_step(std::size_t row) const;
  void update_dense();

  // One Adam step on a transformer (or factor) row and its PSQT row.
  void step_row(FloatArray& weights, FloatArray& weightGrad, Adam& weightState,
                FloatArray& psqtRows, FloatArray& psqtRowGrad, Adam& psqtRowState,
                std::size_t row);

  void adam(float* param, float* grad, Adam& state, std::size_t offset, std::size_t count,
            float lr, float lo, float hi) const;

  FloatNetwork& net;
  TrainOptions opts;
  uint64_t steps = 0;
  float invBatch = 1;
  float beta1Power = 1, beta2Power = 1;

  Adam ftWeightState, psqtState, ftBiasState, stackState, factorState, psqtFactorState;

  // Per sample: gradient of the loss by each perspective's accumulation and by
  // the network value (for the PSQT rows).
  FloatArray accGrad;
  std::vector<float> valueGrad;
  std::vector<uint8_t> denseActive;

  // Row gradients of the transformer, valid only for the rows touched in
  // the current batch (stamped with the step number).
  FloatArray ftWeightGrad;
  FloatArray psqtGrad;
  std::vector<uint64_t> rowStamp;
  // The same for the factor rows: the sum of their feature rows' gradients.
  FloatArray factorGrad;
  FloatArray psqtFactorGrad;
  std::vector<uint64_t> factorStamp;

  std::vector<ThreadGradients> perThread;
};

} // namespace Vantrel::Train

#endif // #ifndef TRAINER_H_INCLUDED
