// Games in PGN, as match runners write them, read with the engine's own board
// code and turned into training records.
//
// The score of a move is the first word of the comment after it, in the
// mover's view, as match runners write it: "{+0.31/14 0.210s}" (pawns),
// "{-M5/12 0.1s}" (mate). Anything else in the movetext (move numbers, NAGs,
// variations, other comments) is passed over.
#ifndef PGN_H_INCLUDED
#define PGN_H_INCLUDED

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "train_data.h"
#include "types.h"

namespace Vantrel {

class Position;

namespace Train {

// One ply of a game with the score its mover reported, if any.
struct PgnMove {
  Move move;
  bool scored = false, mate = false;
  int score = 0; // engine units (208 per pawn), mover's view; mates beyond 10000
};

struct PgnGame {
  std::string fen;       // start position
  bool chess960 = false;
  int whiteResult = 0;   // 1, 0, -1
  std::vector<PgnMove> moves;
};

// The legal move that a SAN text names ("Nbd7", "exd8=Q+", "O-O"), or
// MOVE_NONE when it names none or more than one.
Move san_to_move(const Position& pos, const std::string& san);

// The score word of a comment ("+0.31/14", "-M5", "+1.5"); false when the
// comment does not start with one.
bool parse_score(const std::string& comment, bool& mate, int& score);

// Reads game after game. A game that cannot be read (bad tag, illegal or
// unreadable move, no result before the next game or the end of the file,
// an unplayable start position) is reported to `errors` as
// "file:line: reason" and skipped; games without a result ("*") are skipped
// silently.
class PgnReader {
public:
  PgnReader(std::istream& in, std::string name, std::ostream& errors);

  // The next readable game; false at the end of the input.
  bool next(PgnGame& game);

  size_t malformed() const { return badGames; }
  size_t unfinished() const { return unfinishedGames; }

private:
  int get();
  int peek();
  void skip_line();
  bool skip_space(); // false at the end of input
  void report(int line, const std::string& what);
  bool read_tags(std::vector<std::pair<std::string, std::string>>& tags);
  enum Movetext { GAME_OK, GAME_BAD, GAME_UNFINISHED, GAME_TRUNCATED };
  Movetext read_movetext(PgnGame& game, Position& pos);
  void skip_to_next_game();

  std::istream& in;
  std::string name;
  std::ostream& errors;
  int line = 1;
  bool atLineStart = true;
  size_t badGames = 0, unfinishedGames = 0;
};

// The records of a game, with the filters of datagen: no position in check,
// none whose played move captures or promotes, none without a score or with
// one beyond the evaluation range, and none from the first mate score on.
std::vector<PackedEntry> game_records(const PgnGame& game);

} // namespace Train

} // namespace Vantrel

#endif // #ifndef PGN_H_INCLUDED
