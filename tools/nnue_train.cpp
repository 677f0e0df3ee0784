// nnue_train: trains the engine's network on positions written by datagen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bitboard.h"
#include "engine_check.h"
#include "init.h"
#include "misc.h"
#include "position.h"
#include "tool_args.h"
#include "trainer.h"

using namespace Vantrel;
using namespace Vantrel::Train;

namespace {

// Trains a float network on packed position records and writes the result as a network file after
// each epoch. The records are split into a training part and validation positions. Training
// records are drawn through a shuffled index, expanded into samples one batch at a time and passed
// to a Trainer that works on the same network object that is later validated and saved. One seeded
// generator drives both the shuffling and the mirroring, so the order of its draws is part of what
// makes a run repeatable. A last step compares the float network with the engine's evaluation.
struct Args {
  std::vector<std::string> data;
  std::string out, init, resume, checkpoint, valData;
  int epochs = 10, batch = 16384, threads = 4;
  uint64_t epochSize = 0, check = 20000;
  float lr = 1e-3f, lrDecay = 0.75f, lambda = 1.0f, scale = 361.0f, val = 0.02f;
  bool factorise = true, mirror = true;
  uint64_t seed = 1;
};

const char* Usage =
  "Usage: nnue_train --data FILE [--data FILE ...] --out NET.nnue [options]\n"
  "  --init NET.nnue      start from a network file instead of random weights\n"
  "  --resume CKPT        start from a float checkpoint\n"
  "  --checkpoint CKPT    write the float model here after every epoch\n"
  "  --epochs N (10)  --epoch-size N (all)  --batch N (16384)  --threads N (4)\n"
  "  --lr X (0.001)  --lr-decay X (0.75 per epoch)  --lambda X (1.0)\n"
  "  --scale X (361)  --val X (0.02, the last part of the data)  --seed N (1)\n"
  "  --val-data FILE      validate on this file instead (all of it is held out)\n"
  "  --check N (20000 validation positions compared with the engine at the end)\n"
  "  --factorise 0|1 (1)  train king-independent factor rows as well\n"
  "  --mirror 0|1 (1)     reflect half of the training positions left to right";

void parse(int argc, char* argv[], Args& a) {

  ToolArgs args(Usage);
  args.option("--data", a.data).option("--out", a.out).option("--init", a.init)
      .option("--resume", a.resume).option("--checkpoint", a.checkpoint)
      .option("--epochs", a.epochs).option("--epoch-size", a.epochSize)
      .option("--batch", a.batch, 1).option("--threads", a.threads, 1)
      .option("--lr", a.lr).option("--lr-decay", a.lrDecay).option("--lambda", a.lambda)
      .option("--scale", a.scale).option("--val", a.val).option("--val-data", a.valData)
      .option("--seed", a.seed, 1).option("--check", a.check)
      .option("--factorise", a.factorise).option("--mirror", a.mirror);
  args.parse(argc, argv);
  if (a.data.empty() || a.out.empty())
      args.fail("--data and --out are required");
}

// Expands records into samples on all threads; invalid records are dropped.
// Where mirror is given, record i is reflected when mirror[i] is set.
std::vector<Sample> expand(const PackedEntry* entries, std::size_t count, int threads,
                           const uint8_t* mirror = nullptr) {

  std::vector<Sample> samples(count);
  // One byte per record rather than vector<bool>, whose packed bits would make neighbouring
  // threads write to the same memory.
  std::vector<uint8_t> ok(count);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
          // The slices meet without gap or overlap even when the division is uneven: 10 records on
          // 4 threads give 0-1, 2-4, 5-6 and 7-9.
          for (std::size_t i = count * t / threads; i < count * (t + 1) / threads; ++i)
              ok[i] = make_sample(entries[i], samples[i], mirror && mirror[i]);
      });
  for (std::thread& w : workers)
      w.join();
  std::size_t n = 0;
  // Closes the gaps in place and keeps the order. n never passes i, so no unread sample is
  // overwritten: with ok = 1, 0, 1 the third sample moves to slot 1 and two remain.
  for (std::size_t i = 0; i < count; ++i)
      if (ok[i])
          samples[n++] = samples[i];
  samples.resize(n);
  return samples;
}

bool write_net(const FloatNetwork& net, const std::string& path, const std::string& description) {
  std::ofstream file(path, std::ios::binary);
  const bool ok = file && net.write_network(file, description);
  // Closed before the final test because buffered data may only reach the disk here, and a failure
  // then shows in the stream state.
  file.close();
  return ok && file;
}

} // namespace

int main(int argc, char* argv[]) {

  Args args;
  parse(argc, argv, args);

  init_tables();

  std::vector<PackedEntry> entries;
  for (const std::string& path : args.data)
      if (!read_file(path, entries))
      {
          std::cerr << "Could not read " << path << " (missing, or not a whole number of records)" << std::endl;
          return 1;
      }

  // Games are written whole, so the tail of the data is mostly games the
  // training part never saw.
  std::vector<PackedEntry> valEntries;
  std::size_t trainCount = entries.size();
  if (!args.valData.empty())
  {
      if (!read_file(args.valData, valEntries))
      {
          std::cerr << "Could not read " << args.valData << std::endl;
          return 1;
      }
  }
  else
  {
      // The product is truncated: 10 records with --val 0.25 hold out 2 and leave 8. The min keeps
      // a fraction above 1 from wrapping the unsigned count; training then has nothing left and
      // stops below.
      trainCount -= std::min(entries.size(), std::size_t(double(entries.size()) * args.val));
      valEntries.assign(entries.begin() + std::ptrdiff_t(trainCount), entries.end());
  }
  const std::size_t seen = drop_seen_positions(valEntries, entries.data(), trainCount);
  const std::vector<Sample> valSamples = expand(valEntries.data(), valEntries.size(), args.threads);
  std::cout << "data: " << entries.size() << " positions, " << trainCount << " for training, "
            << valSamples.size() << " for validation (" << seen
            << " left out: their positions are among the training ones)" << std::endl;
  if (trainCount == 0)
  {
      std::cerr << "No training positions" << std::endl;
      return 1;
  }

  FloatNetwork net;
  // A checkpoint takes precedence: with both --resume and --init given, the network file is not
  // read.
  if (!args.resume.empty())
  {
      if (!net.load(args.resume))
      {
          std::cerr << "Could not read checkpoint " << args.resume << std::endl;
          return 1;
      }
  }
  else if (!args.init.empty())
  {
      std::ifstream file(args.init, std::ios::binary);
      if (!net.read_network(file))
      {
          std::cerr << "Could not read network " << args.init << std::endl;
          return 1;
      }
  }
  else
      net.init_random(args.seed);

  TrainOptions opts;
  opts.threads = args.threads;
  opts.learningRate = args.lr;
  opts.lambda = args.lambda;
  opts.scale = args.scale;
  opts.factorise = args.factorise;
  Trainer trainer(net, opts);

  // Shuffling moves these indices and leaves the records in place. They cover only the first
  // trainCount entries, so the held-out tail is never drawn.
  std::vector<uint32_t> order(trainCount);
  std::iota(order.begin(), order.end(), 0u);
  PRNG rng(args.seed);
  const std::size_t epochSize = args.epochSize ? args.epochSize : trainCount;
  // The cursor outlives an epoch, so short epochs continue through the same shuffle. With 100
  // records and --epoch-size 40, the third epoch takes the remaining 20, reshuffles and takes 20
  // more.
  std::size_t cursor = trainCount; // forces a shuffle before the first batch

  std::cout << "epoch 0  val loss " << mean_loss(net, valSamples, opts) << std::endl;

  float lr = args.lr;
  // The first epoch runs at the full rate: 0.001, then 0.00075, then 0.0005625 with the defaults.
  // A resumed run starts again from --lr.
  for (int epoch = 1; epoch <= args.epochs; ++epoch, lr *= args.lrDecay)
  {
      trainer.set_learning_rate(lr);
      const auto start = std::chrono::steady_clock::now();
      double lossSum = 0;
      std::size_t done = 0;
      std::vector<const Sample*> batchPtrs;
      std::vector<PackedEntry> batchEntries;
      std::vector<uint8_t> batchMirror;

      while (done < epochSize)
      {
          // The last batch is cut to fit: 40000 positions in batches of 16384 end with one of
          // 7232.
          const std::size_t n = std::min<std::size_t>(std::size_t(args.batch), epochSize - done);
          batchEntries.clear();
          batchMirror.clear();
          for (std::size_t i = 0; i < n; ++i)
          {
              if (cursor >= trainCount)
              {
                  // Fisher-Yates with the engine's generator, reproducible by seed
                  for (std::size_t k = trainCount - 1; k > 0; --k)
                      std::swap(order[k], order[rng.rand<uint64_t>() % (k + 1)]);
                  cursor = 0;
              }
              batchEntries.push_back(entries[order[cursor++]]);
              // With mirroring off the && skips the draw, so the same seed gives different later
              // shuffles with and without --mirror.
              batchMirror.push_back(args.mirror && (rng.rand<uint64_t>() & 1));
          }
          const std::vector<Sample> batch = expand(batchEntries.data(), n, args.threads, batchMirror.data());
          // The pointers refer to this iteration's batch and dangle once it is destroyed, so they
          // are rebuilt each time.
          batchPtrs.clear();
          for (const Sample& s : batch)
              batchPtrs.push_back(&s);
          // Weighted by the number of samples, so that a short batch counts for less in the
          // epoch's loss.
          lossSum += trainer.step(batchPtrs.data(), int(batchPtrs.size())) * double(batchPtrs.size());
          // Counts the records drawn, not the samples kept, so the epoch ends even if records are
          // dropped as invalid.
          done += n;
      }

      // Must precede the validation, the checkpoint and the network file, so that all three use
      // the folded weights.
      net.fold_factors();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double valLoss = mean_loss(net, valSamples, opts);
      char line[256];
      std::snprintf(line, sizeof(line),
                    "epoch %d  lr %.6f  train loss %.6f  val loss %.6f  %.0f positions/s  %.1f s",
                    epoch, double(lr), lossSum / double(done), valLoss, double(done) / seconds, seconds);
      std::cout << line << std::endl;

      // A failed checkpoint is only reported and training goes on, whereas a failed network file
      // below ends the run.
      if (!args.checkpoint.empty() && !net.save(args.checkpoint))
          std::cerr << "Could not write checkpoint " << args.checkpoint << std::endl;
      // The same path is overwritten every epoch, so it holds the latest network, not the one with
      // the lowest validation loss.
      if (!write_net(net, args.out, "trained by nnue_train, epoch " + std::to_string(epoch)))
      {
          std::cerr << "Could not write " << args.out << std::endl;
          return 1;
      }
  }

  // Skipped with --check 0. It takes the packed validation records, not the expanded samples.
  if (args.check)
  {
      const CheckResult r = compare_with_engine(net, valEntries, args.check);
      if (!r.loaded)
      {
          std::cerr << "The engine rejected the quantised network" << std::endl;
          return 1;
      }
      std::cout << "engine check: " << r.count << " positions, mean |float - engine| "
                << r.meanAbsDiff << ", max " << r.maxAbsDiff << " (network units; mean |value| "
                << r.meanAbsFloat << ")" << std::endl;
  }
  return 0;
}
