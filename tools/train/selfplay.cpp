/*
 * Plays the engine against itself and turns the games into training records. GamePlayer::play()
 * hands a job to its search thread, where Impl::play() makes the random plies, then loops: test
 * for a finished game, search, adjudicate by score, record, move. Records are stored before the
 * result is known and get it after the loop. OpeningDeck deals shuffled opening indices;
 * PositionSet, an open-addressing hash table, tells new positions from repeated ones, and
 * insert_file() feeds it a data file.
 */
#include "selfplay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "bitboard.h"
#include "misc.h"
#include "movegen.h"
#include "pgn.h"
#include "position.h"
#include "search.h"
#include "searchconfig.h"
#include "thread.h"
#include "tt.h"

namespace Vantrel::Train {

namespace {

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

bool insufficient_material(const Position& pos) {
  return   !pos.pieces(PAWN) && !pos.pieces(ROOK) && !pos.pieces(QUEEN)
        && popcount(pos.pieces(KNIGHT) | pos.pieces(BISHOP)) <= 1;
}

// A search thread that runs the job it is given instead of the pool's
// search, so that the whole game is played on its large stack.
class JobThread : public Thread {
public:
  JobThread(TranspositionTable& table, std::atomic_bool& stop,
            const Search::LimitsType& searchLimits, const Search::Config& searchConfig)
    : Thread(0, table, stop, searchLimits, searchConfig) {}
  void search() override { job(); }
  // The job is stored before the thread is woken, and the wait holds the caller until it has run,
  // so a job may capture the caller's locals by reference.
  void run(const std::function<void()>& j) {
    job = j;
    start_searching();
    wait_until_idle();
  }
  // The qualified call bypasses the override above; a plain search() would run the job again from
  // inside itself.
  void search_root() { Thread::search(); }

private:
  std::function<void()> job;
};

} // namespace

struct GamePlayer::Impl {
  SelfPlayOptions options;
  // Full strength, one line, no book, no tree; no limits but the node
  // budget, and so the tempo of a search without a clock
  Search::Config config;
  Search::LimitsType limits;
  PRNG rng;
  TranspositionTable table;
  std::atomic_bool stop{false};
  // Declared last and so destroyed first, while the table, stop flag and limits it was built with
  // still exist.
  std::unique_ptr<JobThread> thread;

  Impl(const SelfPlayOptions& o, uint64_t seed) : options(o), rng(seed ? seed : 1) {
    config.useNNUE = o.network;
    table.resize(size_t(std::max(o.hashMb, 1)));
    thread = std::make_unique<JobThread>(table, stop, limits, config);
    thread->nodeBudget = std::max<uint64_t>(o.nodes, 1);
  }

  // Searches the position as "go nodes" would; the score is the one the
  // engine reports, for the side to move.
  Move search(const Position& pos, const StateInfo* last, Value& score) {
    Search::RootMoves moves;
    for (const ExtMove& m : MoveList<LEGAL>(pos))
        moves.emplace_back(m.move);
    stop = false;
    table.advance_age();
    thread->set_root(pos, last, moves, {}); // No tablebases in self-play
    thread->search_root();
    const Search::RootMove& best = thread->rootMoveList[0];
    score = best.score != -VALUE_INFINITE ? best.score : best.previousScore;
    return best.pv[0];
  }

  std::vector<PackedEntry> play(const std::string& fen);
};

std::vector<PackedEntry> GamePlayer::Impl::play(const std::string& fen) {

  std::vector<PackedEntry> records;
  // A deque leaves its elements in place as it grows at the end, so state pointers handed to the
  // position stay valid.
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(fen.empty() ? StartFen : fen, false, &states.back());
  std::vector<Key> keys{ pos.key() };

  const int plies = options.randomPlies + int(rng.rand<uint64_t>() % 2);
  for (int i = 0; i < plies; ++i)
  {
      MoveList<LEGAL> legal(pos);
      if (!legal.size())
          return records;
      states.emplace_back();
      pos.do_move(legal.begin()[rng.rand<uint64_t>() % legal.size()], states.back());
      keys.push_back(pos.key());
  }
  if (!MoveList<LEGAL>(pos).size())
      return records;

  // A new game: nothing learned in the last one carries over
  table.clear(1);
  thread->reset_histories();

  int whiteResult = 0; // 1 white wins, -1 black wins, 0 draw
  int winStreak = 0, drawStreak = 0, lastWinner = 0;

  for (int ply = 0; ply < options.maxPlies; ++ply)
  {
      // Checkmate is tested before the fifty-move rule, so a mate on the hundredth reversible ply
      // still wins.
      if (!MoveList<LEGAL>(pos).size())
      {
          whiteResult = pos.checkers() ? (pos.side_to_move() == WHITE ? -1 : 1) : 0;
          break;
      }
      // The keys include the start, the random plies and the current position, so a count of 3 is
      // a threefold repetition. Leaving here keeps the result at 0.
      if (pos.rule50_count() >= 100 || insufficient_material(pos)
          || std::count(keys.begin(), keys.end(), pos.key()) >= 3)
          break;

      Value score;
      const Move best = search(pos, &states.back(), score);
      const int whiteScore = pos.side_to_move() == WHITE ? score : -score;
      if (std::abs(score) >= VALUE_MATE_IN_MAX_PLY)
      {
          whiteResult = whiteScore > 0 ? 1 : -1;
          break;
      }

      // Until the game ends, the result field holds 1 for white to move and -1 for black.
      // Multiplied by the final result, a black-to-move record of a black win becomes -1 * -1 = 1.
      if (keep_position(pos, best, score))
          records.push_back(pack(pos, score, pos.side_to_move() == WHITE ? 1 : -1));

      const int cp = whiteScore * 100 / PawnValueEg;
      const int winner = cp >= options.resignCp ? 1 : cp <= -options.resignCp ? -1 : 0;
      // Counts searches in a row, by either side, that name the same winner. Winners 1, 1, -1, 0
      // give streaks 1, 2, 1, 0.
      winStreak = winner && winner == lastWinner ? winStreak + 1 : winner ? 1 : 0;
      lastWinner = winner;
      if (options.resignPlies && winStreak >= options.resignPlies)
      {
          whiteResult = winner;
          break;
      }
      // Random plies count towards the start: with 8 of them and the defaults, ply 72 is the first
      // to count, so a draw comes at ply 81 at the earliest.
      drawStreak = ply + plies >= options.drawFromPly && std::abs(cp) <= options.drawCp ? drawStreak + 1 : 0;
      if (options.drawPlies && drawStreak >= options.drawPlies)
          break;

      states.emplace_back();
      pos.do_move(best, states.back());
      keys.push_back(pos.key());
  }

  // The result field held the side to move (1 white) until the game ended
  for (PackedEntry& e : records)
      e.result = int8_t(e.result * whiteResult);
  return records;
}

void prepare_engine() {

  Search::init_reductions(1);
}

GamePlayer::GamePlayer(const SelfPlayOptions& options, uint64_t seed)
  : impl(std::make_unique<Impl>(options, seed)) {}

GamePlayer::~GamePlayer() = default;

std::vector<PackedEntry> GamePlayer::play(const std::string& fen) {
  std::vector<PackedEntry> records;
  impl->thread->run([&] { records = impl->play(fen); });
  return records;
}

OpeningDeck::OpeningDeck(std::size_t size, uint64_t seed) : order(size) {

  for (std::size_t i = 0; i < size; ++i)
      order[i] = uint32_t(i);
  PRNG rng(seed ^ 0xD1B54A32D192ED03ULL);
  for (std::size_t i = size; i > 1; --i)
      std::swap(order[i - 1], order[rng.rand<uint64_t>() % i]);
}

std::size_t OpeningDeck::next() {
  // The atomic increment gives each caller its own number; no other data depends on it, so relaxed
  // order is enough.
  return order.empty() ? 0 : order[dealt.fetch_add(1, std::memory_order_relaxed) % order.size()];
}

bool PositionSet::insert(const PackedEntry& e) {
  // Keeps the table at most half full, so probing always meets an empty slot and ends. The first
  // insert makes 1024 slots; with 512 taken, the next call doubles them, as 2 * 513 > 1024.
  if (2 * (count + 1) > slots.size())
      grow();
  const uint64_t h = std::max<uint64_t>(position_hash(e), 1); // 0 marks an empty slot
  for (std::size_t i = h & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1))
  {
      if (slots[i] == h)
          return false;
      if (!slots[i])
      {
          slots[i] = h;
          ++count;
          return true;
      }
  }
}

// Doubles the table, at most half full afterwards
void PositionSet::grow() {
  std::vector<uint64_t> old(std::max<std::size_t>(1024, 2 * slots.size()), 0);
  // The size stays a power of two, which the index mask needs. Stored hashes are distinct, so
  // refilling looks only for empty slots.
  old.swap(slots);
  for (uint64_t h : old)
      if (h)
          for (std::size_t i = h & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1))
              if (!slots[i])
              {
                  slots[i] = h;
                  break;
              }
}

bool insert_file(const std::string& path, PositionSet& set, std::size_t& records) {
  records = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file)
  {
      struct stat st;
      return stat(path.c_str(), &st) != 0 && errno == ENOENT;
  }
  std::vector<PackedEntry> block(1 << 16);
  while (file)
  {
      // The last read usually comes up short and sets the end-of-file state, but its gcount()
      // bytes are still handled before the loop condition is tested again.
      file.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size() * sizeof(PackedEntry)));
      const std::streamsize got = file.gcount();
      if (got % std::streamsize(sizeof(PackedEntry)))
          return false;
      for (std::streamsize i = 0; i < got / std::streamsize(sizeof(PackedEntry)); ++i)
          set.insert(block[std::size_t(i)]);
      records += std::size_t(got) / sizeof(PackedEntry);
  }
  return file.eof();
}

} // namespace Vantrel::Train
