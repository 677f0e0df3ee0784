// Hand-written knowledge for material configurations where the general
// evaluation is unreliable: evaluation functions that replace the whole
// evaluation and scaling functions that shrink the endgame score.
#ifndef ENDGAME_H_INCLUDED
#define ENDGAME_H_INCLUDED

#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "position.h"
#include "types.h"

namespace Vantrel {

enum EndgameCode {

  EVALUATION_FUNCTIONS,
  KNNK,  // KNN vs K
  KNNKP, // KNN vs KP
  KXK,   // Generic "mate lone king" eval
  KBNK,  // KBN vs K
  KPK,   // KP vs K
  KRKP,  // KR vs KP
  KRKB,  // KR vs KB
  KRKN,  // KR vs KN
  KQKP,  // KQ vs KP
  KQKR,  // KQ vs KR

  SCALING_FUNCTIONS,
  KBPsK,   // KB and pawns vs K
  KQKRPs,  // KQ vs KR and pawns
  KRPKR,   // KRP vs KR
  KRPKB,   // KRP vs KB
  KRPPKRP, // KRPP vs KRP
  KPsK,    // K and pawns vs K
  KBPKB,   // KBP vs KB
  KBPPKB,  // KBPP vs KB
  KBPKN,   // KBP vs KN
  KPKP     // KP vs KP
};

// Endgame functions can be of two types depending on whether they return a
// Value or a ScaleFactor.
template<EndgameCode E> using
eg_type = typename std::conditional<(E < SCALING_FUNCTIONS), Value, ScaleFactor>::type;

template<typename T>
struct EndgameBase {

  explicit EndgameBase(Color c) : strongSide(c), weakSide(~c) {}
  virtual ~EndgameBase() = default;
  virtual T operator()(const Position&) const = 0;

  const Color strongSide, weakSide;
};

template<EndgameCode E, typename T = eg_type<E>>
struct Endgame : public EndgameBase<T> {

  explicit Endgame(Color c) : EndgameBase<T>(c) {}
  T operator()(const Position&) const override;
};

// The registry: material key -> endgame object, one map per result type.
namespace Endgames {

template<typename T> using Ptr = std::unique_ptr<EndgameBase<T>>;
template<typename T> using Map = std::unordered_map<Key, Ptr<T>>;

extern std::pair<Map<Value>, Map<ScaleFactor>> maps;

void init();

template<typename T>
Map<T>& map() {
  return std::get<std::is_same<T, ScaleFactor>::value>(maps);
}

template<EndgameCode E, typename T = eg_type<E>>
void add(const std::string& code) {

  StateInfo st;
  map<T>()[Position().set(code, WHITE, &st).material_key()] = Ptr<T>(new Endgame<E>(WHITE));
  map<T>()[Position().set(code, BLACK, &st).material_key()] = Ptr<T>(new Endgame<E>(BLACK));
}

template<typename T>
const EndgameBase<T>* probe(Key key) {
  auto it = map<T>().find(key);
  return it != map<T>().end() ? it->second.get() : nullptr;
}

} // namespace Endgames

// King and pawn against king, decided exactly: the engine ships the solved
// table, so the start-up does not solve it again.
namespace Bitbases {

constexpr unsigned KPKWords = 3072;
extern const uint64_t KPKTable[KPKWords];

bool probe(Square wksq, Square wpsq, Square bksq, Color us);

// The retrograde solution the table was made from, in the table's layout; the
// tests check the two are the same.
std::vector<uint64_t> solve();

} // namespace Bitbases

} // namespace Vantrel

#endif // #ifndef ENDGAME_H_INCLUDED
