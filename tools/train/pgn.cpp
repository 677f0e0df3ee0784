/*
 * Reads chess games in PGN form one at a time and turns finished ones into training entries. The
 * reader takes a game's tags, sets up its start position and plays the movetext on it, matching
 * each written move against the legal ones and attaching the score found in the comment behind it.
 * A bad game is reported and counted, and reading resumes at the next one. Input is consumed
 * through one function, which keeps the line number and the start-of-line flag that game
 * boundaries depend on. Making entries is a separate step that replays a game already read.
 */
#include "pgn.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>

#include "movegen.h"
#include "position.h"
#include "uci.h"

namespace Vantrel::Train {

namespace {

// Longer words are no chess and only cost memory
constexpr size_t MaxWord = 256;

// Capitals only, since a small 'b' is a file: "bxc3" is a pawn move and "Bxc3" a bishop move.
PieceType piece_of_letter(char c) {
  switch (c) {
  case 'N': return KNIGHT;
  case 'B': return BISHOP;
  case 'R': return ROOK;
  case 'Q': return QUEEN;
  case 'K': return KING;
  default:  return NO_PIECE_TYPE;
  }
}

bool is_result(const std::string& w) {
  return w == "1-0" || w == "0-1" || w == "1/2-1/2" || w == "*";
}

// True for an empty string as well, so callers test for that separately.
bool all_digits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string lower(std::string s) {
  for (char& c : s)
      c = char(std::tolower((unsigned char)c));
  return s;
}

} // namespace


// Picks the one legal move that fits the text instead of building a move from it. Text that is
// malformed, illegal or fits several moves gives MOVE_NONE.
Move san_to_move(const Position& pos, const std::string& text) {

  std::string san = text;
  while (!san.empty() && std::strchr("+#!?", san.back()))
      san.pop_back();

  if (san == "O-O" || san == "0-0" || san == "O-O-O" || san == "0-0-0")
  {
      // Castling is stored as king takes rook, so the side is the rook's
      const bool kingSide = san.size() == 3;
      for (const ExtMove& m : MoveList<LEGAL>(pos))
          if (type_of(m) == CASTLING && (to_sq(m) > from_sq(m)) == kingSide)
              return m;
      return MOVE_NONE;
  }

  PieceType pt = PAWN, promotion = NO_PIECE_TYPE;
  size_t i = 0;
  if (!san.empty() && piece_of_letter(san[0]) != NO_PIECE_TYPE)
      pt = piece_of_letter(san[i++]);

  // Promotion at the end: "=Q" or plain "Q"
  if (pt == PAWN && san.size() >= 2 && piece_of_letter(san.back()) != NO_PIECE_TYPE)
  {
      // Both "e8=Q" and "e8Q" leave "e8". The size test above keeps back() valid once the letter
      // is gone.
      promotion = piece_of_letter(san.back());
      san.pop_back();
      if (san.back() == '=')
          san.pop_back();
  }

  // What is left: [file][rank][x]file rank
  if (san.size() < i + 2)
      return MOVE_NONE;
  const char toFile = san[san.size() - 2], toRank = san[san.size() - 1];
  if (toFile < 'a' || toFile > 'h' || toRank < '1' || toRank > '8')
      return MOVE_NONE;
  const Square to = make_square(File(toFile - 'a'), Rank(toRank - '1'));

  int fromFile = -1, fromRank = -1;
  // Reads what stands between the piece letter and the target square. In "Nbxd2" the 'b' sets the
  // file and the 'x' is accepted because it comes right before "d2". A file must precede a rank,
  // and a full square as in "e2e4" works too.
  for (size_t j = i; j + 2 < san.size(); ++j)
  {
      const char c = san[j];
      if (c >= 'a' && c <= 'h' && fromFile < 0 && fromRank < 0)
          fromFile = c - 'a';
      else if (c >= '1' && c <= '8' && fromRank < 0)
          fromRank = c - '1';
      else if (c != 'x' || j + 3 != san.size())
          return MOVE_NONE;
  }

  Move found = MOVE_NONE;
  for (const ExtMove& m : MoveList<LEGAL>(pos))
  {
      // Castling must be left out: its target is the rook's square, so it could pass for a plain
      // king move there. The promotion pieces have to agree as well, so a pawn reaching the last
      // rank without a named piece finds no match.
      if (   type_of(m) == CASTLING
          || to_sq(m) != to
          || type_of(pos.moved_piece(m)) != pt
          || (fromFile >= 0 && file_of(from_sq(m)) != fromFile)
          || (fromRank >= 0 && rank_of(from_sq(m)) != fromRank)
          || (type_of(m) == PROMOTION ? promotion_type(m) != promotion : promotion != NO_PIECE_TYPE))
          continue;
      if (found != MOVE_NONE)
          return MOVE_NONE; // ambiguous
      found = m;
  }
  return found;
}


// Reads a score from the first word of a comment, up to a space or slash: "+0.35/12 0.5s" gives
// "+0.35". When it returns false, mate and score are untouched.
bool parse_score(const std::string& comment, bool& mate, int& score) {

  size_t i = 0;
  while (i < comment.size() && std::isspace((unsigned char)comment[i]))
      ++i;
  size_t end = i;
  while (end < comment.size() && !std::isspace((unsigned char)comment[end]) && comment[end] != '/')
      ++end;
  std::string w = comment.substr(i, end - i);
  if (w.empty())
      return false;

  // The sign is taken off first, because the whole part of "-0.35" is zero and could not carry it.
  int sign = 1;
  if (w[0] == '+' || w[0] == '-')
  {
      sign = w[0] == '-' ? -1 : 1;
      w.erase(0, 1);
  }
  if (!w.empty() && w[0] == 'M')
  {
      w.erase(0, 1);
      if (w.empty() || w.size() > 4 || !all_digits(w))
          return false;
      // Mate in n moves, as the search would score it
      const int plies = std::max(1, 2 * std::stoi(w) - 1);
      mate = true;
      score = sign * (VALUE_MATE - plies);
      return true;
  }

  // Pawns with at most two decimals
  const size_t dot = w.find('.');
  const std::string whole = w.substr(0, dot), frac = dot == std::string::npos ? "" : w.substr(dot + 1);
  if (whole.empty() || whole.size() > 4 || !all_digits(whole) || !all_digits(frac) || frac.size() > 2
      || (dot != std::string::npos && frac.empty()))
      return false;
  // A single decimal counts tens: "0.5" gives 50, "0.05" gives 5 and "1.25" gives 125. The length
  // limits above keep stoi within range.
  const int cp = std::stoi(whole) * 100 + (frac.empty() ? 0 : std::stoi(frac) * (frac.size() == 1 ? 10 : 1));
  mate = false;
  // Multiplying before dividing keeps the precision; the division then truncates towards zero,
  // alike for both signs.
  score = sign * cp * PawnValueEg / 100;
  return true;
}


// The streams are held by reference and must outlive the reader.
PgnReader::PgnReader(std::istream& input, std::string fileName, std::ostream& err)
  : in(input), name(std::move(fileName)), errors(err) {}

// Characters have to be consumed through here, or line and atLineStart go wrong. The flag tells
// whether the last character taken was a newline, so an indented '[' does not count as being at
// the start of a line.
int PgnReader::get() {
  const int c = in.get();
  if (c == '\n')
      ++line;
  atLineStart = c == '\n';
  return c;
}

int PgnReader::peek() { return in.peek(); }

void PgnReader::skip_line() {
  int c;
  while ((c = get()) != EOF && c != '\n') {}
}

bool PgnReader::skip_space() {
  int c;
  while ((c = peek()) != EOF && std::isspace(c))
      get();
  return c != EOF;
}

// Also counts the game as bad, so it must be called once per rejected game.
void PgnReader::report(int where, const std::string& what) {
  errors << name << ":" << where << ": " << what << ", game skipped\n";
  ++badGames;
}

// Tag pairs '[Name "value"]', one per line. Escapes: \" and \\.
bool PgnReader::read_tags(std::vector<std::pair<std::string, std::string>>& tags) {

  while (skip_space() && peek() == '[')
  {
      const int tagLine = line;
      get();
      std::string tag, value;
      int c;
      while ((c = get()) != EOF && c != '"' && c != ']' && c != '\n' && tag.size() < MaxWord)
          tag += char(c);
      bool closed = false;
      if (c == '"')
      {
          while ((c = get()) != EOF && c != '"' && c != '\n' && value.size() < 4 * MaxWord)
          {
              if (c == '\\' && (peek() == '"' || peek() == '\\'))
                  c = get();
              value += char(c);
          }
          if (c == '"')
          {
              while ((c = peek()) == ' ' || c == '\t')
                  get();
              closed = get() == ']';
          }
      }
      while (!tag.empty() && std::isspace((unsigned char)tag.back()))
          tag.pop_back();
      if (!closed || tag.empty())
      {
          // The rest of the tag section and the movetext belong to the bad game
          report(tagLine, "malformed tag");
          // If the newline has already been taken, another skip would swallow the following line.
          if (c != '\n')
              skip_line();
          // The remaining tags must go first: skip_to_next_game stops at a '[' that starts a line
          // and would take them for a new game.
          while (skip_space() && peek() == '[')
              skip_line();
          skip_to_next_game();
          return false;
      }
      skip_line(); // anything after the tag on its line
      tags.emplace_back(tag, value);
  }
  return true;
}

// Passes over the rest of a game: to just after its result, or to the tag
// section of the next game.
void PgnReader::skip_to_next_game() {

  std::string w;
  int c;
  while ((c = peek()) != EOF)
  {
      if (c == '[' && atLineStart)
          return;
      get();
      // Comments are passed over whole, so that a "1-0" or a '[' inside one does not end the
      // skipping early.
      if (c == '{')
          while ((c = get()) != EOF && c != '}') {}
      else if (std::isspace(c))
      {
          if (is_result(w))
              return;
          w.clear();
      }
      else if (w.size() < MaxWord)
          w += char(c);
  }
}

// Plays the main line on pos and collects its moves. GAME_BAD has been reported here already,
// while GAME_TRUNCATED is left for the caller to report.
PgnReader::Movetext PgnReader::read_movetext(PgnGame& game, Position& pos) {

  // do_move is handed a reference to each entry, and a deque does not move its entries as it
  // grows. They end with this call, so pos must not be used for play afterwards.
  std::deque<StateInfo> states;
  int depth = 0; // of variations
  while (true)
  {
      if (!skip_space())
          return GAME_TRUNCATED;

      int c = peek();
      // The bracket is only peeked at, so the next call finds the following game's tags complete.
      if (c == '[' && atLineStart)
          return GAME_TRUNCATED;

      const int wordLine = line;
      if (c == '{')
      {
          get();
          std::string comment;
          // A tag at the start of a line means the comment was never closed
          // and the next game has begun
          while ((c = peek()) != EOF && c != '}' && !(c == '[' && atLineStart))
          {
              get();
              // Long comments are cut in memory but still read to their end.
              if (comment.size() < 4 * MaxWord)
                  comment += char(c);
          }
          if (c != '}')
              return GAME_TRUNCATED;
          get();
          // A comment counts only in the main line and after a move. The first one with a readable
          // score wins; later ones do not replace it.
          if (!depth && !game.moves.empty() && !game.moves.back().scored)
          {
              PgnMove& m = game.moves.back();
              m.scored = parse_score(comment, m.mate, m.score);
          }
          continue;
      }
      if (c == ';')
      {
          skip_line();
          continue;
      }
      if (c == '(' || c == ')')
      {
          get();
          depth += c == '(' ? 1 : -1;
          if (depth < 0)
          {
              report(wordLine, "unbalanced ')'");
              return GAME_BAD;
          }
          continue;
      }

      std::string w;
      while ((c = peek()) != EOF && !std::isspace(c) && !std::strchr("{}();[", c))
      {
          get();
          if (w.size() <= MaxWord)
              w += char(c);
      }
      if (w.empty())
      {
          get(); // a stray '}' or '[' inside the movetext
          report(wordLine, "unexpected '" + std::string(1, char(c)) + "'");
          return GAME_BAD;
      }

      if (is_result(w))
      {
          if (depth)
          {
              report(wordLine, "result inside a variation");
              return GAME_BAD;
          }
          if (w == "*")
              return GAME_UNFINISHED;
          game.whiteResult = w == "1-0" ? 1 : w == "0-1" ? -1 : 0;
          return GAME_OK;
      }
      if (depth || w[0] == '$')
          continue;

      // A move number ("12." or "12...") may be glued to the move
      size_t digits = 0;
      // "12.Nf3" has two digits and its first other character at index 3, which leaves "Nf3". A
      // lone "12." has nothing after the dots and is passed over.
      while (digits < w.size() && std::isdigit((unsigned char)w[digits]))
          ++digits;
      const size_t san = w.find_first_not_of('.', digits);
      if (san == std::string::npos || (digits && san == digits))
          continue; // only a move number, or only dots
      w.erase(0, san);

      const Move m = san_to_move(pos, w);
      if (m == MOVE_NONE)
      {
          report(wordLine, "no legal move '" + w + "' in " + pos.fen());
          return GAME_BAD;
      }
      game.moves.push_back(PgnMove{ m });
      states.emplace_back();
      pos.do_move(m, states.back());
  }
}

// Goes on until a game with a result has been read, and returns false at the end of the input.
// Rejected games overwrite game as well, so its content counts only after true.
bool PgnReader::next(PgnGame& game) {

  while (skip_space())
  {
      const int gameLine = line;
      std::vector<std::pair<std::string, std::string>> tags;
      if (!read_tags(tags))
          continue;

      game = PgnGame();
      game.fen = UCI::StartFEN;
      for (const auto& [tag, value] : tags)
          if (tag == "FEN")
              game.fen = value;
          else if (tag == "Variant")
              game.chess960 =   lower(value).find("960") != std::string::npos
                             || lower(value).find("fischer") != std::string::npos;

      // Checked after all tags are read, because Variant may follow FEN and changes which
      // positions are accepted.
      const std::string error = Position::fen_error(game.fen, game.chess960);
      if (!error.empty())
      {
          report(gameLine, "unplayable start position (" + error + ")");
          skip_to_next_game();
          continue;
      }

      StateInfo st;
      Position pos;
      pos.set(game.fen, game.chess960, &st);
      switch (read_movetext(game, pos))
      {
      case GAME_OK:
          return true;
      // The '*' has been consumed, so the reader already stands behind this game and needs no
      // skipping. It is not counted as bad.
      case GAME_UNFINISHED:
          ++unfinishedGames;
          break;
      case GAME_TRUNCATED:
          report(gameLine, "no result before " + (peek() == EOF ? std::string("the end of the file")
                                                                 : "line " + std::to_string(line)));
          break;
      case GAME_BAD:
          skip_to_next_game();
          break;
      }
  }
  return false;
}


// Replays the moves without checking them again, so it relies on a game that next has accepted.
std::vector<PackedEntry> game_records(const PgnGame& game) {

  std::vector<PackedEntry> records;
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(game.fen, game.chess960, &states.back());

  for (const PgnMove& m : game.moves)
  {
      // Stops at the first mate score: this position and all later ones are left out, even if a
      // later score is an ordinary one.
      if (m.scored && m.mate)
          break; // the game is decided: nothing more to learn from it
      if (m.scored && keep_position(pos, m.move, m.score))
      {
          // Turned to the side to move, while the score goes in as written: after a White win,
          // positions with Black to move get -1.
          const int result = pos.side_to_move() == WHITE ? game.whiteResult : -game.whiteResult;
          records.push_back(pack(pos, m.score, result));
      }
      states.emplace_back();
      pos.do_move(m.move, states.back());
  }
  return records;
}

} // namespace Vantrel::Train
