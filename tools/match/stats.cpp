/*
 * Turns the results counted in a Tally into score intervals and a test verdict. Both interval
 * functions pass their counts, ordered from worst outcome to best, to estimate(), which takes mean
 * and variance from moments(). Sprt::llr() uses moments() as well, and decision() compares its
 * result with the two bounds. Nothing is kept between calls.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vantrel::Match {

namespace {

constexpr double Z95 = 1.959963984540054; // two-sided 95% normal quantile

double expected_score(double eloDiff) { return 1.0 / (1.0 + std::pow(10.0, -eloDiff / 400.0)); }

// Mean and variance of a distribution over evenly spaced outcomes 0 .. 1.
template<size_t N, typename Count>
void moments(const std::array<Count, N>& counts, double& mean, double& variance, Count& total) {
  total = 0;
  double sum = 0;
  for (size_t i = 0; i < N; ++i)
  {
      total += counts[i];
      // Index i stands for the score i / (N - 1), so with five counts index 3 is worth 0.75.
      // Callers must order their counts from loss to win.
      sum += counts[i] * double(i) / (N - 1);
  }
  mean = total ? sum / total : 0.5;
  variance = 0;
  for (size_t i = 0; i < N; ++i)
      variance += counts[i] * std::pow(double(i) / (N - 1) - mean, 2);
  variance = total ? variance / total : 0;
}

template<size_t N>
Estimate estimate(const std::array<int, N>& counts) {
  Estimate e;
  double mean, variance;
  int total;
  moments(counts, mean, variance, total);
  if (!total)
      return e;
  // 10 losses, 20 draws and 10 wins give variance 0.125 and a half width of about 0.11, hence 0.39
  // to 0.61.
  const double halfWidth = Z95 * std::sqrt(variance / total);
  e.score = mean;
  e.low = std::max(0.0, mean - halfWidth);
  e.high = std::min(1.0, mean + halfWidth);
  e.valid = true;
  return e;
}

} // namespace

int Tally::pair_count() const {
  return pairs[0] + pairs[1] + pairs[2] + pairs[3] + pairs[4];
}

void Tally::add_game(int points2) {
  (points2 == 2 ? wins : points2 == 1 ? draws : losses)++;
}

void Tally::add_pair(int points2) {
  pairs[points2]++;
}

double elo(double score) {
  if (score <= 0 || score >= 1)
      return score <= 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return -400.0 * std::log10(1.0 / score - 1.0);
}

Estimate trinomial(const Tally& t) {
  return estimate(std::array<int, 3>{ t.losses, t.draws, t.wins });
}

Estimate pentanomial(const Tally& t) {
  return estimate(t.pairs);
}

double los(const Tally& t) {
  // Draws play no part here; without this exit the division below would be 0 / 0.
  if (!t.wins && !t.losses)
      return 0.5;
  return 0.5 * (1.0 + std::erf((t.wins - t.losses) / std::sqrt(2.0 * (t.wins + t.losses))));
}

double Sprt::lower() const { return std::log(beta / (1 - alpha)); }
double Sprt::upper() const { return std::log((1 - beta) / alpha); }

double Sprt::llr(const Tally& t) const {
  // Outcomes not seen yet count as a thousandth of a pair, so that a run of
  // equal pairs has a variance (one decides nothing, a few decide)
  std::array<double, 5> counts;
  for (size_t i = 0; i < counts.size(); ++i)
      counts[i] = t.pairs[i] ? t.pairs[i] : 1e-3;
  double mean, variance, total;
  moments(counts, mean, variance, total);
  if (!t.pair_count())
      return 0;
  const double s0 = expected_score(elo0), s1 = expected_score(elo1);
  // The sign follows the mean: positive above the midpoint of s0 and s1, negative below it.
  return total * (s1 - s0) * (2 * mean - s0 - s1) / (2 * variance);
}

std::string Sprt::decision(const Tally& t) const {
  const double l = llr(t);
  return l >= upper() ? "H1" : l <= lower() ? "H0" : "";
}

} // namespace Vantrel::Match
