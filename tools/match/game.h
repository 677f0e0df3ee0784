// One game between two UCI engines, refereed by the engine's own board
// code: legality, mate, stalemate, repetition, the fifty-move rule and
// insufficient material, the clocks and the adjudication rules; and the
// game written as PGN.
#ifndef MATCH_GAME_H_INCLUDED
#define MATCH_GAME_H_INCLUDED

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "types.h"

namespace Vantrel {

class Position;

namespace Match {

// Scores are from White's view, in centipawns; 0 counts leave a rule off.
struct Adjudication {
  int drawFromMove = 0, drawMoves = 0, drawScore = 0; // from move M, |score| <= Z for W moves each
  int resignMoves = 0, resignScore = 0;               // |score| >= X for one side, Y moves each
  int maxMoves = 0;                                   // a draw after N moves each
};

struct Referee {
  Adjudication adjudication;
  int64_t marginMs = 100;      // a clock may overrun by this much
  int64_t stallMs = 60000;     // the longest wait for a move without a clock (and for a
                               // handshake, but never less than 10 s)
};

enum Failure { NO_FAILURE, TIME_LOSS, ILLEGAL_MOVE, CRASH, STALL, FAILURE_NB };
extern const char* FailureNames[FAILURE_NB];

struct PlayedMove {
  std::string san;
  bool scored = false, mate = false;
  int score = 0;  // mover's view: centipawns, or moves to mate
  int depth = 0;
  int64_t ms = 0;
};

struct GameRecord {
  std::string fen;                    // start position
  std::string white, black;           // engine names
  std::vector<PlayedMove> moves;
  int whitePoints2 = 1;               // White's half points: 0, 1 or 2
  std::string reason;                 // how it ended, for the PGN and the log
  Failure failure = NO_FAILURE;
  Color failedSide = WHITE;           // who failed, when failure is set
  bool notStarted = false;            // the failure was at the start or the handshake

  std::string result() const { return whitePoints2 == 2 ? "1-0" : whitePoints2 == 0 ? "0-1" : "1/2-1/2"; }
};

// Plays a game from `fen` between players[WHITE] and players[BLACK],
// starting an engine that is not running. An engine that fails loses the
// game and is stopped, to be started afresh for the next one.
GameRecord play_game(Engine* players[COLOR_NB], const std::string& fen, const Referee& referee);

// No sequence of legal moves can mate: bare kings, a lone minor piece, or
// bishops alone, all on squares of one colour.
bool insufficient_material(const Position& pos);

// The standard algebraic notation of a legal move, with "+" or "#".
std::string san(Position& pos, Move m);

// The game in PGN, with the score, depth and time of each move as a
// comment ("{+0.31/14 0.210s}").
std::string pgn(const GameRecord& game, int round, const std::string& event,
                const std::string& timeControl);

// The FEN of an opening line: a FEN or an EPD record (four fields, then
// optional counters or "hmvc"/"fmvn" operations); empty, with the reason in
// `error`, when it describes no playable position.
std::string opening_fen(const std::string& line, std::string& error);

} // namespace Match

} // namespace Vantrel

#endif // #ifndef MATCH_GAME_H_INCLUDED
