/*
 * Trains the float network by mini-batches on the squared error between a predicted and a target
 * win probability. A step has three phases, each joined before the next starts: backward passes
 * over shares of the batch, the update of dense layers and transformer rows, then the update of
 * factor rows. The backward passes leave dense gradients per thread, but for the transformer only
 * gradients per sample plus lists of the rows used. The thread owning a row, by index modulo the
 * thread count, sums and applies its gradient later, so the phases need no locks. The step number
 * doubles as the stamp that tells fresh row gradients from old ones.
 */
#include "trainer.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <thread>

namespace Vantrel::Train {

namespace {

constexpr float Beta1 = 0.9f, Beta2 = 0.999f, Epsilon = 1e-8f;

constexpr float Unbounded = std::numeric_limits<float>::infinity();
// Lets a stack be indexed as a flat run of floats, which the casts in update_dense() and the size
// of stackState rely on, so FloatStack must hold nothing but floats.
constexpr std::size_t StackFloats = sizeof(FloatStack) / sizeof(float);

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Runs fn(0) .. fn(n - 1) on n threads, the calling thread taking part 0.
template<typename Fn>
void run_parallel(int n, Fn&& fn) {
  // Each worker gets its own copy of fn, but the lambdas capture by reference, so the copies share
  // the caller's locals; the joins keep those alive long enough. With n = 1 no thread is started.
  std::vector<std::thread> workers;
  for (int t = 1; t < n; ++t)
      workers.emplace_back(fn, t);
  fn(0);
  for (std::thread& w : workers)
      w.join();
}

// Rows asked for ahead of the one being updated.
constexpr std::size_t RowsAhead = 4;

// Slope of a clamp to 0..1 as a yes or no: a value of exactly 0 or 1 counts as clamped and gets no
// gradient.
inline bool passes(float z) { return z > 0.0f && z < 1.0f; }

} // namespace

// With lambda 0.75, score 0 and result 1 this gives 0.75 * 0.5 + 0.25 * 1 = 0.625. At lambda 1 the
// result has no weight.
float target_of(const Sample& s, const TrainOptions& o) {
  return o.lambda * sigmoid(s.score / o.scale) + (1.0f - o.lambda) * s.result;
}

// backward_range() repeats this formula and differentiates it by hand, so a change here needs the
// same change there.
float loss_of(const FloatNetwork& net, const Sample& s, const TrainOptions& o) {
  const float p = sigmoid(s.evalFactor * net.evaluate(s) / o.scale);
  const float d = p - target_of(s, o);
  return d * d;
}

double mean_loss(const FloatNetwork& net, const std::vector<Sample>& samples,
                 const TrainOptions& o) {

  // Also avoids dividing by zero at the end.
  if (samples.empty())
      return 0;
  const int n = std::max(1, o.threads);
  std::vector<double> sums(std::size_t(n), 0.0);
  run_parallel(n, [&](int t) {
      // Neighbouring shares meet without gap or overlap even when the division is uneven: 10
      // samples on 3 threads split at 0, 3, 6 and 10.
      const std::size_t begin = samples.size() * std::size_t(t) / std::size_t(n);
      const std::size_t end = samples.size() * std::size_t(t + 1) / std::size_t(n);
      double sum = 0;
      for (std::size_t i = begin; i < end; ++i)
          sum += loss_of(net, samples[i], o);
      // Written once per thread, to its own element, so the sums need no lock.
      sums[std::size_t(t)] = sum;
  });
  double total = 0;
  for (double s : sums)
      total += s;
  return total / double(samples.size());
}

Trainer::Trainer(FloatNetwork& network, const TrainOptions& options)
  : net(network), opts(options),
    ftWeightState(net.ftWeights.size()), psqtState(net.psqt.size()),
    ftBiasState(net.ftBiases.size()), stackState(net.stacks.size() * StackFloats),
    ftWeightGrad(net.ftWeights.size()), psqtGrad(net.psqt.size()),
    rowStamp(std::size_t(InputDimensions), 0) {

  // Without factorising these arrays stay empty, and step() must not call update_factors().
  if (opts.factorise)
  {
      factorState = Adam(net.factor.size());
      psqtFactorState = Adam(net.psqtFactor.size());
      factorGrad.resize(net.factor.size());
      psqtFactorGrad.resize(net.psqtFactor.size());
      factorStamp.assign(std::size_t(FactorRows), 0);
  }

  // The count serves as divisor and modulus below, so it has to be at least 1.
  opts.threads = std::max(1, opts.threads);
  perThread.resize(std::size_t(opts.threads));
  for (ThreadGradients& g : perThread)
  {
      g.stacks.resize(LayerStacks);
      g.ftBiases.resize(HalfDims);
      g.usesBy.resize(std::size_t(opts.threads));
  }
}

double Trainer::step(const Sample* const* batch, int size) {

  // An empty batch leaves the step number and the Adam powers as they were.
  if (size <= 0)
      return 0;

  // Must come before any row work: stamps start at 0 and the first step is 1, so no row looks
  // already cleared.
  ++steps;
  invBatch = 1.0f / float(size);
  // Advanced before the update, because adam() divides by 1 - beta1Power, which would be 0 while
  // the power is still 1.
  beta1Power *= Beta1;
  beta2Power *= Beta2;

  // The buffers only grow. After a smaller batch the tail keeps old values, which is harmless
  // because only indices below size are read.
  if (valueGrad.size() < std::size_t(size))
  {
      accGrad.resize(std::size_t(size) * 2 * HalfDims);
      valueGrad.resize(std::size_t(size));
      denseActive.resize(std::size_t(size));
  }

  const int n = opts.threads;
  run_parallel(n, [&](int t) {
      ThreadGradients& g = perThread[std::size_t(t)];
      // The buffers are reused between steps, and thread 0's still hold the sum that
      // update_dense() made of all threads.
      std::memset(static_cast<void*>(g.stacks.data()), 0, sizeof(FloatStack) * g.stacks.size());
      std::fill(g.ftBiases.begin(), g.ftBiases.end(), 0.0f);
      g.loss = 0;
      backward_range(t, batch, size * t / n, size * (t + 1) / n);
  });

  double loss = 0;
  for (const ThreadGradients& g : perThread)
      loss += g.loss;

  // The rows are shared out by index, so no two threads write the same one;
  // meanwhile this thread steps the small dense part.
  run_parallel(n, [&](int t) {
      // The dense step uses the threads' stacks and ftBiases, the row step their usesBy and
      // touched lists, so the two share no gradient buffer while running side by side.
      if (t == 0)
          update_dense();
      update_rows(t, batch);
  });
  // Reads the row gradients of every thread, so only after all are complete
  if (opts.factorise)
      run_parallel(n, [&](int t) { update_factors(t); });

  return loss / size;
}

// Runs each sample forward, then carries the gradient back from the value through both hidden
// layers to the accumulators. It stops there: update_rows() spreads accGrad and valueGrad over the
// transformer rows.
void Trainer::backward_range(int thread, const Sample* const* batch, int begin, int end) {

  ThreadGradients& g = perThread[std::size_t(thread)];
  FloatNetwork::Trace t;
  const uint32_t n = uint32_t(opts.threads);
  for (std::vector<RowUse>& uses : g.usesBy)
      uses.clear();

  for (int idx = begin; idx < end; ++idx)
  {
      const Sample& s = *batch[idx];
      // The sample's transformer rows, for the thread that updates each
      for (Color p : { WHITE, BLACK })
          for (int i = 0; i < s.featureCount; ++i)
          {
              const uint32_t f = s.features[p][i];
              // With 4 threads, row 10 goes to the list of thread 2. Sample 5 gets slot 10 or 11
              // depending on the colour, which update_rows() splits again by / 2 and % 2.
              g.usesBy[f % n].push_back({ f, uint32_t(idx) * 2 + uint32_t(p) });
          }

      const float v = net.forward(s, t);
      const float p = sigmoid(s.evalFactor * v / opts.scale);
      // The square contributes 2 * diff and the sigmoid p * (1 - p) * evalFactor / scale. For p
      // 0.5, target 0.25, factor 1, scale 361 and a batch of 1, dv is 0.125 / 361, about 0.00035.
      const float diff = p - target_of(s, opts);
      g.loss += double(diff) * diff;

      // d loss / d value, averaged over the batch
      const float dv = 2.0f * diff * p * (1.0f - p) * s.evalFactor / opts.scale * invBatch;
      // Stored for shortcut samples too, since their PSQT rows still learn from it. Their accGrad
      // is not written, and denseActive tells update_rows() to leave it alone.
      valueGrad[std::size_t(idx)] = dv;
      denseActive[std::size_t(idx)] = !t.shortcut;
      if (t.shortcut)
          continue;

      // Weights are read from net.grid, while update_dense() applies the resulting gradient to
      // net.stacks.
      const FloatStack& st = net.grid[s.bucket];
      FloatStack& gs = g.stacks[s.bucket];

      gs.outBias += dv;
      float dz2[L2Outputs];
      for (int k = 0; k < L2Outputs; ++k)
      {
          gs.outWeights[k] += dv * t.h2[k];
          dz2[k] = passes(t.z2[k]) ? dv * st.outWeights[k] : 0.0f;
      }

      float dz1[L1Outputs] = {};
      for (int k = 0; k < L2Outputs; ++k)
      {
          // A zero here, as from a clamped output, would add nothing to any sum below.
          if (dz2[k] == 0.0f)
              continue;
          gs.l2Biases[k] += dz2[k];
          for (int j = 0; j < L1Outputs; ++j)
          {
              gs.l2Weights[k][j] += dz2[k] * t.h1[j];
              dz1[j] += dz2[k] * st.l2Weights[k][j];
          }
      }

      float* ag = &accGrad[std::size_t(idx) * 2 * HalfDims];
      // accGrad is laid out by colour to match the slots, whereas dx has the side to move's half
      // first, so the halves are swapped when black moves.
      float* agUs = ag + HalfDims * int(s.sideToMove);
      float* agThem = ag + HalfDims * int(~s.sideToMove);

      float dx[L1Inputs] = {};
      for (int j = 0; j < L1Outputs; ++j)
      {
          if (!passes(t.z1[j]))
              continue;
          const float d = dz1[j];
          gs.l1Biases[j] += d;
          const float* w = st.l1Weights[j];
          float* gw = gs.l1Weights[j];
          for (int i = 0; i < L1Inputs; ++i)
          {
              gw[i] += d * t.input[i];
              dx[i] += d * w[i];
          }
      }

      // The transformer's clamp passes gradient only strictly inside 0..1
      const Color us = s.sideToMove, them = ~us;
      for (int i = 0; i < HalfDims; ++i)
      {
          // Assigned even when zero, because accGrad is not cleared between batches. The bias
          // gradient takes both halves, as both perspectives share the biases.
          agUs[i] = passes(t.acc[us][i]) ? dx[i] : 0.0f;
          agThem[i] = passes(t.acc[them][i]) ? dx[HalfDims + i] : 0.0f;
          g.ftBiases[i] += agUs[i] + agThem[i];
      }
  }
}

// param and grad already point at the first element to change; offset applies only to the moments
// in state. The result is clamped to lo..hi, also in plain gradient descent.
void Trainer::adam(float* param, float* grad, Adam& state, std::size_t offset, std::size_t count,
                   float lr, float lo, float hi) const {

  if (opts.sgd)
  {
      for (std::size_t i = 0; i < count; ++i)
          param[i] = std::min(std::max(param[i] - lr * grad[i], lo), hi);
      return;
  }

  // Folds both bias corrections into the rate. On the first step this is lr * sqrt(0.001) / 0.1,
  // about 0.316 * lr, and with m = 0.1 * g and v = 0.001 * g * g the parameter moves by about lr.
  // The powers count every step, while the moments of an untouched row stand still.
  const float stepSize = lr * std::sqrt(1.0f - beta2Power) / (1.0f - beta1Power);
  float* m = state.m.data() + offset;
  float* v = state.v.data() + offset;
  for (std::size_t i = 0; i < count; ++i)
  {
      const float g = grad[i];
      m[i] = Beta1 * m[i] + (1.0f - Beta1) * g;
      v[i] = Beta2 * v[i] + (1.0f - Beta2) * g * g;
      const float p = param[i] - stepSize * m[i] / (std::sqrt(v[i]) + Epsilon);
      param[i] = std::min(std::max(p, lo), hi);
  }
}

void Trainer::update_dense() {

  // Thread 0's buffers take the sum of all threads' gradients
  ThreadGradients& sum = perThread[0];
  float* total = reinterpret_cast<float*>(sum.stacks.data());
  for (std::size_t t = 1; t < perThread.size(); ++t)
  {
      const float* part = reinterpret_cast<const float*>(perThread[t].stacks.data());
      for (std::size_t i = 0; i < LayerStacks * StackFloats; ++i)
          total[i] += part[i];
      for (int j = 0; j < HalfDims; ++j)
          sum.ftBiases[std::size_t(j)] += perThread[t].ftBiases[std::size_t(j)];
  }

  const float lr = opts.learningRate;
  adam(net.ftBiases.data(), sum.ftBiases.data(), ftBiasState, 0, std::size_t(HalfDims), lr,
       -FtWeightLimit, FtWeightLimit);

  // Offsets are in bytes, as offsetof gives them, and are turned into float indices below; count
  // is in floats.
  struct Part { std::size_t offset, count; float lr, lo, hi; };
  const Part parts[] = {
    { offsetof(FloatStack, l1Weights), std::size_t(L1Outputs) * L1Inputs, lr, HiddenWeightMin, HiddenWeightMax },
    { offsetof(FloatStack, l1Biases), L1Outputs, lr, -Unbounded, Unbounded },
    { offsetof(FloatStack, l2Weights), std::size_t(L2Outputs) * L1Outputs, lr, HiddenWeightMin, HiddenWeightMax },
    { offsetof(FloatStack, l2Biases), L2Outputs, lr, -Unbounded, Unbounded },
    { offsetof(FloatStack, outWeights), L2Outputs, lr * NetworkUnitLrScale, OutputWeightMin, OutputWeightMax },
    { offsetof(FloatStack, outBias), 1, lr * NetworkUnitLrScale, -Unbounded, Unbounded },
  };

  float* params = reinterpret_cast<float*>(net.stacks.data());
  for (std::size_t b = 0; b < LayerStacks; ++b)
      for (const Part& part : parts)
      {
          // One index serves parameters, gradient and Adam state, since all three have the same
          // flat layout.
          const std::size_t at = b * StackFloats + part.offset / sizeof(float);
          adam(params + at, total + at, stackState, at, part.count, part.lr, part.lo, part.hi);
      }
  net.snap_dense();
}

void Trainer::update_rows(int thread, const Sample* const* batch) {

  ThreadGradients& g = perThread[std::size_t(thread)];
  std::vector<uint32_t>& touched = g.touched;
  // Cleared here rather than after use, because update_factors() still reads the list later in the
  // same step.
  touched.clear();

  // This thread's rows in the batch, in the order of the batch: the lists
  // the backward pass made of them, sample range by sample range, so that
  // the gradient rows (scattered over the whole transformer) can be fetched
  // ahead of their turn
  for (const ThreadGradients& from : perThread)
  {
      const std::vector<RowUse>& uses = from.usesBy[std::size_t(thread)];
      for (std::size_t u = 0; u < uses.size(); ++u)
      {
          if (u + RowsAhead < uses.size())
          {
              const std::size_t ahead = uses[u + RowsAhead].feature;
              prefetch_row(&ftWeightGrad[ahead * HalfDims]);
              __builtin_prefetch(&psqtGrad[ahead * PSQTBuckets]);
          }
          const uint32_t f = uses[u].feature;
          const std::size_t idx = uses[u].slot / 2;
          const Color p = Color(uses[u].slot % 2);
          const Sample& s = *batch[idx];
          // The value is the side to move's PSQT sum minus the other one
          const float gp = p == s.sideToMove ? valueGrad[idx] : -valueGrad[idx];
          const float* ag = &accGrad[std::size_t(uses[u].slot) * HalfDims];
          float* row = &ftWeightGrad[std::size_t(f) * HalfDims];
          float* prow = &psqtGrad[std::size_t(f) * PSQTBuckets];
          // First use of the row in this step: it is listed once and its old gradient wiped, so
          // the cost of clearing follows the rows used, not the size of the transformer.
          if (rowStamp[f] != steps)
          {
              rowStamp[f] = steps;
              touched.push_back(f);
              std::memset(row, 0, sizeof(float) * HalfDims);
              std::memset(prow, 0, sizeof(float) * PSQTBuckets);
          }
          prow[s.bucket] += gp;
          if (denseActive[idx])
              for (int j = 0; j < HalfDims; ++j)
                  row[j] += ag[j];
      }
  }

  // Starts only when all uses are summed, so a row shared by many samples still gets a single
  // optimiser step.
  for (std::size_t k = 0; k < touched.size(); ++k)
  {
      if (k + RowsAhead < touched.size())
          prefetch_step(touched[k + RowsAhead]);
      const uint32_t f = touched[k];
      step_row(net.ftWeights, ftWeightGrad, ftWeightState, net.psqt, psqtGrad, psqtState, f);
      net.snap_row(f);
  }
}

void Trainer::prefetch_step(std::size_t row) const {
  const std::size_t w = row * HalfDims;
  prefetch_row(&net.ftWeights[w]);
  prefetch_row(&ftWeightGrad[w]);
  // Plain gradient descent never reads the moments, so fetching them would be wasted.
  if (!opts.sgd)
  {
      prefetch_row(&ftWeightState.m[w]);
      prefetch_row(&ftWeightState.v[w]);
  }
}

void Trainer::step_row(FloatArray& weights, FloatArray& weightGrad, Adam& weightState,
                       FloatArray& psqtRows, FloatArray& psqtRowGrad, Adam& psqtRowState,
                       std::size_t row) {
  const std::size_t w = row * HalfDims, q = row * PSQTBuckets;
  adam(&weights[w], &weightGrad[w], weightState, w, std::size_t(HalfDims), opts.learningRate,
       -FtWeightLimit, FtWeightLimit);
  // PSQT values are in network units, hence the larger rate and no bounds.
  adam(&psqtRows[q], &psqtRowGrad[q], psqtRowState, q, std::size_t(PSQTBuckets),
       opts.learningRate * NetworkUnitLrScale, -Unbounded, Unbounded);
}

// Several feature rows can share a factor row, and those may belong to different threads. Each
// thread therefore scans all touched lists and keeps the factor rows it owns by r % n. A feature
// row is in one list only, so it is counted once. This relies on adam() leaving the gradients it
// is given unchanged.
void Trainer::update_factors(int thread) {

  const uint32_t n = uint32_t(opts.threads);
  std::vector<uint32_t> mine;
  for (const ThreadGradients& g : perThread)
      for (uint32_t f : g.touched)
      {
          const std::size_t r = factor_of(f);
          if (r % n != uint32_t(thread))
              continue;
          float* row = &factorGrad[r * HalfDims];
          float* prow = &psqtFactorGrad[r * PSQTBuckets];
          if (factorStamp[r] != steps)
          {
              factorStamp[r] = steps;
              mine.push_back(uint32_t(r));
              std::memset(row, 0, sizeof(float) * HalfDims);
              std::memset(prow, 0, sizeof(float) * PSQTBuckets);
          }
          const float* src = &ftWeightGrad[std::size_t(f) * HalfDims];
          const float* psrc = &psqtGrad[std::size_t(f) * PSQTBuckets];
          for (int j = 0; j < HalfDims; ++j)
              row[j] += src[j];
          for (int b = 0; b < PSQTBuckets; ++b)
              prow[b] += psrc[b];
      }

  // Stepped after the scan, when the sums are complete.
  for (uint32_t r : mine)
      step_row(net.factor, factorGrad, factorState, net.psqtFactor, psqtFactorGrad, psqtFactorState, r);
}

} // namespace Vantrel::Train
