/*
 * Plays one game between two engines and writes it down. play_game() keeps its own Position as the
 * referee: each turn it tests for the end of the game, sends the whole move list and a go command,
 * reads until bestmove, checks the move against the legal ones and plays it. The scores read on
 * the way feed the adjudication and the move comments. The finished GameRecord goes to pgn(),
 * while opening_fen() prepares the start positions beforehand. An engine that fails is stopped, so
 * that the next game starts it afresh.
 */
#include "game.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <sstream>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "uci.h"

namespace Vantrel::Match {

// Indexed by Failure, so the order must follow that enum.
const char* FailureNames[FAILURE_NB] = { "none", "time", "illegal", "crash", "stall" };

namespace {

// Far above ordinary scores, so a mate outweighs them: mate in 3 counts as 99997, and being mated
// in 3 as -99997.
constexpr int MateCp = 100000; // a mate score as centipawns, for the adjudication

// The last score and depth of the principal line (the first, under MultiPV)
struct SearchInfo {
  bool scored = false, mate = false;
  int score = 0, depth = 0;

  // Takes over a line's score and depth together, or leaves the earlier ones alone. Lines without
  // a score, such as those with just a node count, therefore don't erase what is known.
  void read(const std::string& line) {
    std::istringstream is(line);
    std::string token;
    int d = -1, pv = 1, value = 0;
    bool hasScore = false, isMate = false;
    is >> token; // "info"
    while (is >> token)
    {
        if (token == "depth")
            is >> d;
        else if (token == "multipv")
            is >> pv;
        else if (token == "score")
        {
            std::string kind;
            is >> kind >> value;
            // The stream is tested as well, so a score word without a readable number after it
            // isn't taken as 0.
            hasScore = bool(is) && (kind == "cp" || kind == "mate");
            isMate = kind == "mate";
        }
        else if (token == "pv" || token == "string")
            break;
    }
    // pv stays 1 when the line has no multipv, so an engine that reports a single line is read
    // too.
    if (pv != 1 || !hasScore)
        return;
    scored = true;
    mate = isMate;
    score = value;
    depth = std::max(d, 0);
  }
};

// The clock of one player; without a base the move has no time limit
struct PlayerClock {
  int64_t leftMs, incMs;
  bool timed() const { return leftMs > 0 || incMs > 0; }
};

std::string go_command(const EngineConfig& mover, const PlayerClock clocks[COLOR_NB], Color us) {
  std::string go = "go";
  if (clocks[us].timed())
      go +=  " wtime " + std::to_string(clocks[WHITE].leftMs) + " btime " + std::to_string(clocks[BLACK].leftMs)
           + " winc " + std::to_string(clocks[WHITE].incMs) + " binc " + std::to_string(clocks[BLACK].incMs);
  if (mover.nodes)
      go += " nodes " + std::to_string(mover.nodes);
  if (mover.depth)
      go += " depth " + std::to_string(mover.depth);
  if (go == "go")
      go += " infinite"; // not reached: a match always has a limit
  return go;
}

// Sets the four fields that describe a failure in one place; the opponent gets both half points.
void lose(GameRecord& game, Color side, Failure failure, const std::string& reason) {
  game.failure = failure;
  game.failedSide = side;
  game.whitePoints2 = side == WHITE ? 0 : 2;
  game.reason = reason;
}

} // namespace


// Draws with a lone minor piece at most on the board, or with bishops that all stand on one
// colour, however many and whoever owns them. Two knights, or bishop and knight, are played on.
bool insufficient_material(const Position& pos) {
  if (pos.pieces(PAWN, ROOK) || pos.pieces(QUEEN))
      return false;
  const Bitboard minors = pos.pieces(KNIGHT, BISHOP);
  if (popcount(minors) <= 1)
      return true;
  const Bitboard bishops = pos.pieces(BISHOP);
  return minors == bishops && (!(bishops & DarkSquares) || !(bishops & ~DarkSquares));
}


// Needs a legal move, with pos as it stands before the move. The move is made and taken back to
// find check or mate, so pos is changed for a moment and then restored.
std::string san(Position& pos, Move m) {

  std::string text;
  const Square from = from_sq(m), to = to_sq(m);
  const PieceType pt = type_of(pos.moved_piece(m));

  if (type_of(m) == CASTLING)
      text = to > from ? "O-O" : "O-O-O";
  else
  {
      if (pt != PAWN)
      {
          text += " PNBRQK"[pt];
          // Name the origin's file, else its rank, else both, when another
          // piece of the kind can go to the same square
          bool clash = false, sameFile = false, sameRank = false;
          for (const ExtMove& other : MoveList<LEGAL>(pos))
              if (   other.move != m && to_sq(other) == to && type_of(other) != CASTLING
                  && type_of(pos.moved_piece(other)) == pt)
              {
                  clash = true;
                  sameFile |= file_of(from_sq(other)) == file_of(from);
                  sameRank |= rank_of(from_sq(other)) == rank_of(from);
              }
          // With knights on b1 and f3 that can both reach d2, the files differ and the move reads
          // "Nbd2". With knights on f1 and f3 the file doesn't tell them apart, so the rank is
          // used: "N1d2". If other pieces share the file and the rank, both are written.
          if (clash && (!sameFile || sameRank))
              text += char('a' + file_of(from));
          if (clash && sameFile)
              text += char('1' + rank_of(from));
      }
      if (pos.capture(m))
      {
          // A pawn capture names the file it came from, as in "exd5".
          if (pt == PAWN)
              text += char('a' + file_of(from));
          text += 'x';
      }
      text += UCI::square(to);
      if (type_of(m) == PROMOTION)
          text += std::string("=") + " PNBRQK"[promotion_type(m)];
  }

  StateInfo st;
  pos.do_move(m, st);
  // After do_move the side to move is the opponent: in check with a legal reply is "+", without
  // one "#".
  if (pos.checkers())
      text += MoveList<LEGAL>(pos).size() ? "+" : "#";
  pos.undo_move(m);
  return text;
}


// Returns a result on every path, with failures recorded in it rather than thrown. The players
// stay running after a normal end, ready for the next game. A player that fails is stopped, and
// the other is left alone.
GameRecord play_game(Engine* players[COLOR_NB], const std::string& fen, const Referee& referee) {

  GameRecord game;
  game.fen = fen;
  game.white = players[WHITE]->config.name;
  game.black = players[BLACK]->config.name;
  // Loading a network may take a while on a busy machine
  const auto handshake = std::chrono::milliseconds(std::max<int64_t>(referee.stallMs, 10000));

  // An engine kept from the last game is reused and a stopped one is started. The sync() at the
  // end waits until the engine is ready and drops lines left over from before.
  for (Color c : { WHITE, BLACK })
  {
      Engine& e = *players[c];
      if ((!e.running() && !e.start(handshake)) || !e.send("ucinewgame") || !e.sync(handshake))
      {
          e.stop();
          lose(game, c, CRASH, std::string(c == WHITE ? "White" : "Black") + " did not start or answer");
          game.notStarted = true;
          return game;
      }
  }

  // The position keeps pointers to its earlier states, so they must not move. A deque leaves its
  // elements in place when it grows at the end, which a vector would not.
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(fen, false, &states.back());
  // The opening is sent as a setup and the moves of this game are added to it, so the engine gets
  // the full history for seeing repetitions.
  const std::string setup = fen == UCI::StartFEN ? "position startpos" : "position fen " + fen;
  std::string moves;
  PlayerClock clocks[COLOR_NB];
  for (Color c : { WHITE, BLACK })
      clocks[c] = { players[c]->config.baseMs, players[c]->config.incMs };

  const Adjudication& adj = referee.adjudication;
  int drawStreak = 0, resignStreak = 0, resignSign = 0;

  while (true)
  {
      // The rules first: mate and stalemate, then the draws
      const bool noMoves = !MoveList<LEGAL>(pos).size();
      const Color us = pos.side_to_move();
      const std::string side = us == WHITE ? "White" : "Black";
      // Mate comes before the draw rules, so a mating move that also brings the fifty-move count
      // to 100 still wins.
      if (noMoves && pos.checkers())
      {
          game.whitePoints2 = us == WHITE ? 0 : 2;
          game.reason = std::string(us == WHITE ? "Black" : "White") + " mates";
          return game;
      }
      // From here on the exits of this block are draws, so the half point is set once for them.
      // lose() and the adjudication overwrite it.
      game.whitePoints2 = 1;
      if (noMoves)
          return game.reason = "Stalemate", game;
      if (pos.state()->repetition < 0)
          return game.reason = "Draw by threefold repetition", game;
      if (pos.rule50_count() >= 100)
          return game.reason = "Draw by the fifty-move rule", game;
      if (insufficient_material(pos))
          return game.reason = "Draw by insufficient material", game;
      // The limit counts moves of each side, so it is doubled for plies. Moves before the opening
      // position aren't included, and zero means no limit.
      if (adj.maxMoves && int(game.moves.size()) >= 2 * adj.maxMoves)
          return game.reason = "Draw by the move limit", game;

      Engine& e = *players[us];
      const std::string go = go_command(e.config, clocks, us);
      // The moves string starts with a space, so "position startpos" becomes "position startpos
      // moves e2e4 e7e5".
      if (!e.send(setup + (moves.empty() ? "" : " moves" + moves)) || !e.send(go))
      {
          e.stop();
          lose(game, us, CRASH, side + " crashed");
          return game;
      }
      const auto start = Clock::now();
      const bool timed = clocks[us].timed();
      // The margin goes on top of the clock to allow for delays outside the engine. Without a
      // clock the stall limit is what ends the wait.
      const auto deadline = start + std::chrono::milliseconds(timed ? clocks[us].leftMs + referee.marginMs
                                                                    : referee.stallMs);
      SearchInfo info;
      std::string line;
      Engine::Read r;
      while ((r = e.read_line(line, deadline)) == Engine::LINE && !starts_with_word(line, "bestmove"))
          if (starts_with_word(line, "info"))
              info.read(line);
      const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

      if (r == Engine::CLOSED)
      {
          e.stop();
          lose(game, us, CRASH, side + " crashed");
          return game;
      }
      if (r == Engine::TIMEOUT)
      {
          e.stop();
          if (timed)
              lose(game, us, TIME_LOSS, side + " loses on time");
          else
              lose(game, us, STALL, side + " stalls");
          return game;
      }
      // read_line() can return a bestmove that arrived just as the deadline passed, so the
      // measured time is checked again here.
      if (timed && ms > clocks[us].leftMs + referee.marginMs)
      {
          e.stop();
          lose(game, us, TIME_LOSS, side + " loses on time");
          return game;
      }

      // Exactly the notation of the legal moves: e1g1 castling, lower-case promotions
      std::istringstream is(line);
      std::string word, text;
      is >> word >> text;
      // A missing move, a null move or other notation matches none of the legal moves and loses
      // the game too.
      Move m = MOVE_NONE;
      for (const ExtMove& legal : MoveList<LEGAL>(pos))
          if (UCI::move(legal, false) == text)
              m = legal;
      if (m == MOVE_NONE)
      {
          e.stop();
          lose(game, us, ILLEGAL_MOVE, side + " makes an illegal move: " + text);
          return game;
      }

      if (timed)
          clocks[us].leftMs = std::max<int64_t>(clocks[us].leftMs - ms, 0) + clocks[us].incMs;

      PlayedMove played;
      // san() needs the position before the move, so it is called ahead of do_move() below.
      played.san = san(pos, m);
      played.scored = info.scored;
      played.mate = info.mate;
      played.score = info.score;
      played.depth = info.depth;
      played.ms = ms;
      game.moves.push_back(played);
      // Also taken before the move is made, so a White move and Black's reply get the same number.
      const int fullMove = 1 + pos.game_ply() / 2;
      moves += " " + text;
      states.emplace_back();
      pos.do_move(m, states.back());

      // Adjudication on the scores reported, in White's view
      if (!info.scored)
      {
          // A move without a score breaks both streaks, since adjudication needs the agreement of
          // both engines without a gap.
          drawStreak = resignStreak = 0;
          continue;
      }
      // The engine reports from its own side. Black's -620 becomes +620 for White, in line with a
      // +600 that White reported the move before.
      int white = info.mate ? (info.score > 0 ? MateCp - info.score : -MateCp - info.score) : info.score;
      if (us == BLACK)
          white = -white;
      // Both streaks count plies, so movecount=8 needs 16 moves in a row, 8 by each side. Moves
      // before drawFromMove hold the draw streak at zero.
      drawStreak = fullMove >= adj.drawFromMove && std::abs(white) <= adj.drawScore ? drawStreak + 1 : 0;
      const int sign = white > 0 ? 1 : -1;
      // A large score for the other side starts a new streak at 1 instead of adding to the old
      // one, and a score below the limit sets it to 0.
      resignStreak = std::abs(white) >= adj.resignScore ? (sign == resignSign ? resignStreak + 1 : 1) : 0;
      resignSign = sign;
      if (adj.drawMoves && drawStreak >= 2 * adj.drawMoves)
          return game.whitePoints2 = 1, game.reason = "Draw by adjudication", game;
      if (adj.resignMoves && resignStreak >= 2 * adj.resignMoves)
      {
          game.whitePoints2 = sign > 0 ? 2 : 0;
          game.reason = std::string(sign > 0 ? "White" : "Black") + " wins by adjudication";
          return game;
      }
  }
}


// Builds the complete text of one game, tags, moves and result, without touching a file, so the
// caller decides when to write it.
std::string pgn(const GameRecord& game, int round, const std::string& event, const std::string& timeControl) {

  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(date, sizeof(date), "%Y.%m.%d", &tm);

  std::ostringstream out;
  auto tag = [&](const char* name, const std::string& value) {
      out << "[" << name << " \"" << value << "\"]\n";
  };
  tag("Event", event);
  tag("Site", "?");
  tag("Date", date);
  tag("Round", std::to_string(round));
  tag("White", game.white);
  tag("Black", game.black);
  tag("Result", game.result());
  // The position is left out for the usual start, which is what a reader assumes without these
  // tags.
  if (game.fen != UCI::StartFEN)
  {
      tag("FEN", game.fen);
      tag("SetUp", "1");
  }
  tag("PlyCount", std::to_string(game.moves.size()));
  tag("Termination", game.reason);
  tag("TimeControl", timeControl);
  out << "\n";

  // Move numbers from the start position's counters
  std::istringstream fields(game.fen);
  std::string skip, stm;
  int fullMove = 1;
  // The sixth FEN field is the move number. A ply of 1 for Black to move makes the numbering start
  // halfway: with move 5 the first entry is "5..." and White's next one "6.".
  fields >> skip >> stm >> skip >> skip >> skip >> fullMove;
  int ply = stm == "b" ? 1 : 0;
  std::string line;
  // Collects words into lines of at most 79 characters. A comment is passed as one word although
  // it holds a space, so it isn't split.
  auto put = [&](const std::string& word) {
      if (!line.empty() && line.size() + 1 + word.size() > 79)
      {
          out << line << "\n";
          line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
  };
  for (size_t i = 0; i < game.moves.size(); ++i, ++ply)
  {
      const PlayedMove& m = game.moves[i];
      const int number = fullMove + ply / 2;
      if (ply % 2 == 0)
          put(std::to_string(number) + ".");
      else if (i == 0)
          put(std::to_string(number) + "...");
      put(m.san);
      char comment[64];
      // Examples are "{0.250s}" without a score, "{+M3/12 0.250s}" for a mate and "{+0.35/12
      // 0.250s}" for 35 centipawns at depth 12. Scores are from the mover's side, as the engine
      // gave them.
      if (!m.scored)
          std::snprintf(comment, sizeof(comment), "{%.3fs}", m.ms / 1000.0);
      else if (m.mate)
          std::snprintf(comment, sizeof(comment), "{%sM%d/%d %.3fs}", m.score > 0 ? "+" : "-",
                        std::abs(m.score), m.depth, m.ms / 1000.0);
      else
          std::snprintf(comment, sizeof(comment), "{%+.2f/%d %.3fs}", m.score / 100.0, m.depth, m.ms / 1000.0);
      put(comment);
  }
  put(game.result());
  out << line << "\n\n";
  return out.str();
}


// Turns a FEN or EPD line into a full six-field FEN. On failure it returns an empty string and
// leaves the reason in error; on success error is empty.
std::string opening_fen(const std::string& line, std::string& error) {

  std::istringstream is(line);
  std::string field, fen;
  for (int i = 0; i < 4 && is >> field; ++i)
      fen += (i ? " " : "") + field;

  // Counters as two plain numbers, or as EPD operations
  std::string halfmove = "0", fullmove = "1", word;
  std::vector<std::string> rest;
  while (is >> word)
      rest.push_back(word);
  auto number = [](const std::string& s) {
      return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  // "3 10" after the four fields is read as the two counters. "hmvc 3; fmvn 10;" gives the same
  // through the loop below, which drops the semicolons and passes over other operations. Counters
  // not found stay at 0 and 1.
  if (rest.size() >= 2 && number(rest[0]) && number(rest[1]))
      halfmove = rest[0], fullmove = rest[1];
  else
      for (size_t i = 0; i + 1 < rest.size(); ++i)
      {
          std::string value = rest[i + 1];
          if (!value.empty() && value.back() == ';')
              value.pop_back();
          if (rest[i] == "hmvc" && number(value))
              halfmove = value;
          else if (rest[i] == "fmvn" && number(value))
              fullmove = value;
      }
  fen += " " + halfmove + " " + fullmove;

  // A line with fewer than four fields gets its counters too, and the decision on it is left to
  // this check.
  error = Position::fen_error(fen, false);
  return error.empty() ? fen : "";
}

} // namespace Vantrel::Match
