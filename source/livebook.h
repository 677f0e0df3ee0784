// The live book: before a search the main thread may ask an opening-book
// service over HTTP for a move of the root position and play it unsearched;
// out of book it may report its own move back.
#ifndef LIVEBOOK_H_INCLUDED
#define LIVEBOOK_H_INCLUDED

#include <atomic>
#include <cstddef>
#include <string>

#include "types.h"

namespace Vantrel {

class MainThread;
class Position;

namespace Search {

struct Config;

// An answer larger than this ends the transfer, which makes it a miss
constexpr size_t LiveBookMaxAnswer = 64 * 1024;

// The libcurl write callback: appends the bytes to the std::string behind
// `text`; returns 0 (ending the transfer) when the text would outgrow
// LiveBookMaxAnswer or memory runs out.
size_t cURL_WriteFunc(void* data, size_t size, size_t count, void* text);

// What the service answered, read against the root position. `answered` is
// set when the text holds "move:"; `move` is MOVE_NONE unless the text after
// the leading "move:" names a legal move.
struct BookAnswer {
  bool answered = false;
  Move move = MOVE_NONE;
};
BookAnswer read_book_answer(const Position& pos, std::string text);

// Set-up of the shared handle, run by Search::init
void livebook_init();

// "Live Book Timeout": the transfer time-out in milliseconds. 0 is the
// smallest time-out, 1 ms, not none (which is what libcurl would make of it).
void livebook_set_timeout(int ms);

// The book's state in one game, held by the main thread. Only that thread's
// search reads and changes it; the command loop resets or sets it while the
// main thread is idle.
class LiveBook {
public:
  // New game, and a new pool: the retry counter returns to "Live Book
  // Retry", the count of answers to 0
  void new_game(const Config& config);

  // "Live Book Retry" set: the counter takes the value at once, also in the
  // middle of a game
  void set_retry(int retry) { retriesLeft = retry; }

  // Asks the service for a move of the main thread's root position, one of
  // its root moves, and returns it; on a miss, or when no probe may be made,
  // MOVE_NONE. A stop, or the ponderhit of a ponder search, ends the request
  // as a miss. Runs while no other thread searches. stopRequested is the
  // GUI's stop.
  Move probe(MainThread& mainThread, const std::atomic_bool& stopRequested);

  // Sends the searched move of the root position to the service, once per
  // run of misses, when the configuration asks for it. Runs after
  // "bestmove"; the request goes out on a thread of its own and nothing
  // waits for it.
  void contribute(const Position& root, Move best, const Config& config) const;

private:
  // A probe is made while it is not 0. It falls by one after every search
  // without a book move and returns to "Live Book Retry" on a hit.
  int retriesLeft = 0;

  // Book answers received in this game, limited by "Live Book Depth"
  int answers = 0;
};

} // namespace Search

} // namespace Vantrel

#endif // #ifndef LIVEBOOK_H_INCLUDED
