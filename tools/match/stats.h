// The arithmetic of a match result: the score and its logistic Elo with a
// 95% interval, from single games (trinomial) and from game pairs played
// from the same opening with the colours swapped (pentanomial), the
// likelihood of superiority and the generalised sequential probability
// ratio test on the pairs.
#ifndef MATCH_STATS_H_INCLUDED
#define MATCH_STATS_H_INCLUDED

#include <array>
#include <string>

namespace Vantrel::Match {

// Results from the first engine's view.
struct Tally {
  int wins = 0, losses = 0, draws = 0;
  // Pairs by the first engine's points in both games: 0, 0.5, 1, 1.5, 2
  std::array<int, 5> pairs{};

  int games() const { return wins + losses + draws; }
  int pair_count() const;
  void add_game(int points2); // 2 a win, 1 a draw, 0 a loss
  void add_pair(int points2); // 0 to 4 half points over both games
};

// Elo difference of a score fraction; infinite for 0 and 1.
double elo(double score);

// A score fraction with the bounds of its 95% interval and their Elo.
struct Estimate {
  double score = 0.5, low = 0.5, high = 0.5;
  double elo() const { return Match::elo(score); }
  double elo_low() const { return Match::elo(low); }
  double elo_high() const { return Match::elo(high); }
  bool valid = false; // false without games (or pairs)
};

Estimate trinomial(const Tally& t);
Estimate pentanomial(const Tally& t);

// Probability that the first engine is the stronger, from wins and losses;
// 0.5 when there are none.
double los(const Tally& t);

struct Sprt {
  double elo0 = 0, elo1 = 5, alpha = 0.05, beta = 0.05;
  double lower() const; // log(beta / (1 - alpha)): accept H0 at or below
  double upper() const; // log((1 - beta) / alpha): accept H1 at or above
  // Log-likelihood ratio of H1 (elo1) against H0 (elo0) from the pairs,
  // by the normal approximation of the pentanomial distribution; 0 without
  // pairs.
  double llr(const Tally& t) const;
  // "H1", "H0" or "" while undecided
  std::string decision(const Tally& t) const;
};

} // namespace Vantrel::Match

#endif // #ifndef MATCH_STATS_H_INCLUDED
