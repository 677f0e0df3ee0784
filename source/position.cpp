#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "bitboard.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "uci.h"

namespace Vantrel {

namespace Zobrist {

Key psq[PIECE_NB][SQUARE_NB];
Key enpassant[FILE_NB];
Key castling[CASTLING_RIGHT_NB];
Key side, noPawns;

} // namespace Zobrist

Key cuckoo[CuckooSize];
Move cuckooMove[CuckooSize];

namespace {

const std::string PieceToChar(" PNBRQK  pnbrqk");

constexpr Piece Pieces[] = { W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
                             B_PAWN, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING };

} // namespace


// Draws the board, the FEN, the key and the checkers (the "d" command).
std::ostream& operator<<(std::ostream& os, const Position& pos) {

  os << "\n +---+---+---+---+---+---+---+---+\n";

  for (Rank r = RANK_8; r >= RANK_1; --r)
  {
      for (File f = FILE_A; f <= FILE_H; ++f)
          os << " | " << PieceToChar[pos.piece_on(make_square(f, r))];

      os << " | " << (1 + r) << "\n +---+---+---+---+---+---+---+---+\n";
  }

  os << "   a   b   c   d   e   f   g   h\n"
     << "\nFen: " << pos.fen() << "\nKey: " << std::hex << std::uppercase
     << std::setfill('0') << std::setw(16) << pos.key()
     << std::setfill(' ') << std::dec << std::nouppercase << "\nCheckers: ";

  for (Bitboard b = pos.checkers(); b; )
      os << UCI::square(pop_lsb(b)) << " ";

  return os;
}


// Fills the key tables from one fixed seed, then the cuckoo tables of all
// reversible piece moves.
void Position::init() {

  PRNG rng(1070372);

  for (Piece pc : Pieces)
      for (Square s = SQ_A1; s <= SQ_H8; ++s)
          Zobrist::psq[pc][s] = rng.rand<Key>();

  for (File f = FILE_A; f <= FILE_H; ++f)
      Zobrist::enpassant[f] = rng.rand<Key>();

  for (int cr = NO_CASTLING; cr <= ANY_CASTLING; ++cr)
      Zobrist::castling[cr] = rng.rand<Key>();

  Zobrist::side = rng.rand<Key>();
  Zobrist::noPawns = rng.rand<Key>();

  std::fill_n(cuckoo, CuckooSize, Key(0));
  std::fill_n(cuckooMove, CuckooSize, MOVE_NONE);

  for (Piece pc : Pieces)
  {
      if (type_of(pc) == PAWN)
          continue;

      for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1)
          for (Square s2 = Square(s1 + 1); s2 <= SQ_H8; ++s2)
              if (attacks_bb(type_of(pc), s1, 0) & s2)
              {
                  Move move = make_move(s1, s2);
                  Key key = Zobrist::psq[pc][s1] ^ Zobrist::psq[pc][s2] ^ Zobrist::side;
                  int i = H1(key);

                  // Evict the occupant to its other slot until an empty one is found
                  while (true)
                  {
                      std::swap(cuckoo[i], key);
                      std::swap(cuckooMove[i], move);
                      if (move == MOVE_NONE)
                          break;
                      i = (i == H1(key)) ? H2(key) : H1(key);
                  }
              }
  }
}


// Builds the position from FEN text. Lenient by design: unknown characters are
// skipped and missing fields take defaults; fen_error() is the strict check.
Position& Position::set(const std::string& fenStr, bool isChess960, StateInfo* si) {

  unsigned char col = 0, row = 0, token = 0;
  std::istringstream ss(fenStr);

  std::memset(board, 0, sizeof(board));
  std::memset(byTypeBB, 0, sizeof(byTypeBB));
  std::memset(byColorBB, 0, sizeof(byColorBB));
  std::memset(pieceCount, 0, sizeof(pieceCount));
  std::memset(castlingRightsMask, 0, sizeof(castlingRightsMask));
  std::memset(castlingRookSquare, 0, sizeof(castlingRookSquare));
  std::memset(castlingPath, 0, sizeof(castlingPath));
  std::memset(&epPrevious, 0, sizeof(StateInfo));
  std::memset(si, 0, sizeof(StateInfo));
  gamePly = 0;
  sideToMove = WHITE;
  psq = SCORE_ZERO;
  st = si;

  ss >> std::noskipws;

  // 1. Piece placement, from A8 rank by rank; squares off the board are ignored
  int file = FILE_A, rank = RANK_8;
  while ((ss >> token) && !isspace(token))
  {
      size_t idx;
      if (isdigit(token))
          file += token - '0';
      else if (token == '/')
          file = FILE_A, --rank;
      else if ((idx = PieceToChar.find(token)) != std::string::npos)
      {
          if (file <= FILE_H && rank >= RANK_1)
              put_piece(Piece(idx), make_square(File(file), Rank(rank)));
          ++file;
      }
  }

  // 2. Active color, then the separator
  ss >> token;
  sideToMove = (token == 'w' ? WHITE : BLACK);
  ss >> token;

  // 3. Castling availability: KQkq (outermost rook), or the rook files in
  // Shredder notation.
  while ((ss >> token) && !isspace(token))
  {
      Square rsq;
      Color c = islower(token) ? BLACK : WHITE;
      Piece rook = make_piece(c, ROOK);
      Rank r1 = relative_rank(c, RANK_1);

      token = char(toupper(token));

      if (token == 'K' || token == 'Q')
      {
          File f = token == 'K' ? FILE_H : FILE_A;
          const int step = token == 'K' ? -1 : 1;
          while (f >= FILE_A && f <= FILE_H && piece_on(make_square(f, r1)) != rook)
              f = File(f + step);
          if (f < FILE_A || f > FILE_H)
              continue;
          rsq = make_square(f, r1);
      }
      else if (token >= 'A' && token <= 'H')
          rsq = make_square(File(token - 'A'), r1);
      else
          continue;

      // A right needs its king and rook in place; one without them could
      // only produce a move that corrupts the board. In standard chess they
      // stand on their home squares: any other castling move would print as
      // a plain king step.
      if (   count<KING>(c) == 1
          && rank_of(square<KING>(c)) == r1
          && piece_on(rsq) == rook
          && (   isChess960
              || (   file_of(square<KING>(c)) == FILE_E
                  && (file_of(rsq) == FILE_A || file_of(rsq) == FILE_H))))
          set_castling_right(c, rsq);
  }

  // 4. The state is computed before the en passant field is read, so the key
  // always carries the en passant key of file A (epSquare is still 0 here).
  set_state(st);

  // 5. En passant square, kept only if a capture is really possible
  bool enpassant = false;

  if (   ((ss >> col) && (col >= 'a' && col <= 'h'))
      && ((ss >> row) && (row == (sideToMove == WHITE ? '6' : '3'))))
  {
      Color us = sideToMove, them = ~us;
      Square ep = make_square(File(col - 'a'), Rank(row - '1'));
      Square pawnSq = ep - pawn_push(us);

      enpassant =   (pawn_attacks_bb(them, ep) & pieces(us, PAWN))
                 && (pieces(them, PAWN) & pawnSq)
                 && !(pieces() & (ep | (ep + pawn_push(us))))
                 && (   file_of(square<KING>(us)) == file_of(ep)
                     || !(blockers_for_king(us) & pawnSq));

      if (enpassant)
      {
          st->epSquare = ep;

          // The position before the double step, approximated by lifting the
          // pawn: en passant legality and checks are judged from it.
          StateInfo* prev = &epPrevious;
          st->previous = prev;

          Piece pawn = piece_on(pawnSq);
          remove_piece(pawnSq);
          prev->checkers = attackers_to(square<KING>(them)) & pieces(us);
          prev->kingBlockers[WHITE] = slider_blockers(pieces(BLACK), square<KING>(WHITE), prev->pinners[BLACK]);
          prev->kingBlockers[BLACK] = slider_blockers(pieces(WHITE), square<KING>(BLACK), prev->pinners[WHITE]);
          put_piece(pawn, pawnSq);
      }
  }

  if (!enpassant)
      st->epSquare = SQ_NONE;

  // 6. Halfmove clock and fullmove number; missing numbers read as 0
  int fullmove = 0;
  ss >> std::skipws >> st->halfmoveClock >> fullmove;

  // Kept in range so that an absurd move number cannot overflow
  long long ply = std::max(2LL * (fullmove - 1LL), 0LL) + (sideToMove == BLACK);
  gamePly = int(std::min(ply, 1LL << 30));

  chess960 = isChess960;
  st->accumulator.status[WHITE] = st->accumulator.status[BLACK] = Eval::NNUE::INIT;

  assert(pos_is_ok());

  return *this;
}


// Why a FEN cannot describe a playable position, or "" if it can. The text is
// read field by field exactly where set() will read it, and only once the
// placement is known to be sane is a scratch position set up for the check
// test, so that no input can reach set() in a state it cannot handle.
std::string Position::fen_error(const std::string& fenStr, bool isChess960) {

  const size_t n = fenStr.size();
  auto blank = [&](size_t i) { return isspace((unsigned char)fenStr[i]) != 0; };
  auto rankError = [](int r) { return "rank " + std::to_string(r + 1) + " does not add up to 8 files"; };

  size_t i = 0;
  int file = FILE_A, rank = RANK_8;
  int kings[COLOR_NB] = {}, pawns[COLOR_NB] = {}, pieceTotal[COLOR_NB] = {};
  bool pawnOnEdge = false;

  if (i >= n || blank(i))
      return "the piece placement is empty";

  for ( ; i < n && !blank(i); ++i)
  {
      char c = fenStr[i];
      size_t idx;

      if (c == '/')
      {
          if (file != 8)
              return rankError(rank);
          if (--rank < RANK_1)
              return "more than 8 ranks in the piece placement";
          file = FILE_A;
      }
      else if (c >= '1' && c <= '8')
      {
          if ((file += c - '0') > 8)
              return rankError(rank);
      }
      else if (c != ' ' && (idx = PieceToChar.find(c)) != std::string::npos)
      {
          if (file >= 8)
              return rankError(rank);

          Piece pc = Piece(idx);
          Color col = color_of(pc);
          ++pieceTotal[col];
          kings[col] += type_of(pc) == KING;
          pawns[col] += type_of(pc) == PAWN;
          pawnOnEdge |= type_of(pc) == PAWN && (rank == RANK_1 || rank == RANK_8);
          ++file;
      }
      else
          return "unexpected character in the piece placement";
  }

  if (rank != RANK_1)
      return "the piece placement does not have 8 ranks";
  if (file != 8)
      return rankError(rank);

  // Side to move: one letter between single blanks
  if (i + 1 >= n)
      return "missing side to move field";
  if ((fenStr[i + 1] != 'w' && fenStr[i + 1] != 'b') || (i + 2 < n && !blank(i + 2)))
      return "unreadable side to move field";
  i += 3;

  // Castling and en passant fields are optional, but when present they are
  // read character by character, so they must be separated by single blanks.
  if (i < n)
  {
      if (blank(i))
          return "fields must be separated by single blanks";

      for ( ; i < n && !blank(i); ++i)
      {
          char c = fenStr[i];
          if (!(   c == '-' || c == 'K' || c == 'Q' || c == 'k' || c == 'q'
                || (c >= 'A' && c <= 'H') || (c >= 'a' && c <= 'h')))
              return "unreadable castling field";
      }
      ++i;
  }

  if (i < n)
  {
      if (blank(i))
          return "fields must be separated by single blanks";

      size_t start = i;
      while (i < n && !blank(i))
          ++i;

      std::string ep = fenStr.substr(start, i - start);
      if (!(   ep == "-"
            || (   ep.size() == 2
                && ep[0] >= 'a' && ep[0] <= 'h'
                && ep[1] >= '1' && ep[1] <= '8')))
          return "unreadable en passant field";
  }

  // Move counters: optional, whole non-negative numbers
  for (int field = 0; field < 3; ++field)
  {
      while (i < n && blank(i))
          ++i;
      if (i >= n)
          break;
      if (field == 2)
          return "unexpected text after the move counters";

      size_t start = i;
      while (i < n && !blank(i))
      {
          if (!isdigit((unsigned char)fenStr[i]))
              return field == 0 ? "unreadable halfmove clock" : "unreadable fullmove number";
          ++i;
      }
      // The evaluation is scaled by the halfmove clock: one far beyond any
      // real game would overflow it
      if (i - start > (field == 0 ? 3u : 9u))
          return field == 0 ? "halfmove clock out of range" : "fullmove number out of range";
  }

  // The material
  for (Color c : { WHITE, BLACK })
  {
      const std::string side = c == WHITE ? "white" : "black";
      if (kings[c] != 1)
          return side + " must have exactly one king";
      if (pieceTotal[c] > 16)
          return "more than 16 " + side + " pieces";
      if (pawns[c] > 8)
          return "more than 8 " + side + " pawns";
  }

  if (pawnOnEdge)
      return "pawn on the first or last rank";

  // Now the text is known to be safe for set()
  StateInfo si;
  Position scratch;
  scratch.set(fenStr, isChess960, &si);

  Color them = ~scratch.side_to_move();
  if (scratch.attackers_to(scratch.square<KING>(them)) & scratch.pieces(~them))
      return "the side not to move is in check";

  return "";
}


// Sets castling rights given the colour and the rook's origin square.
void Position::set_castling_right(Color c, Square rfrom) {

  Square kfrom = square<KING>(c);
  CastlingRights cr = c & (kfrom < rfrom ? KING_SIDE : QUEEN_SIDE);

  st->castlingRights |= cr;
  castlingRightsMask[kfrom] |= cr;
  castlingRightsMask[rfrom] |= cr;
  castlingRookSquare[cr] = rfrom;

  Square kto = relative_square(c, cr & KING_SIDE ? SQ_G1 : SQ_C1);
  Square rto = relative_square(c, cr & KING_SIDE ? SQ_F1 : SQ_D1);

  castlingPath[cr] = (between_bb(rfrom, rto) | between_bb(kfrom, kto))
                    & ~(kfrom | rfrom);
}


// Fills the blockers, pinners and check squares of a record.
void Position::set_check_info(StateInfo* si) const {

  si->kingBlockers[WHITE] = slider_blockers(pieces(BLACK), square<KING>(WHITE), si->pinners[BLACK]);
  si->kingBlockers[BLACK] = slider_blockers(pieces(WHITE), square<KING>(BLACK), si->pinners[WHITE]);

  Square ksq = square<KING>(~sideToMove);

  si->checkSquares[PAWN]   = pawn_attacks_bb(~sideToMove, ksq);
  si->checkSquares[KNIGHT] = attacks_bb<KNIGHT>(ksq, pieces());
  si->checkSquares[BISHOP] = attacks_bb<BISHOP>(ksq, pieces());
  si->checkSquares[ROOK]   = attacks_bb<ROOK>(ksq, pieces());
  si->checkSquares[QUEEN]  = si->checkSquares[BISHOP] | si->checkSquares[ROOK];
  si->checkSquares[KING]   = 0;
}


// Computes the keys, material and check data of a position from scratch;
// the incremental updates of do_move must always agree with it.
void Position::set_state(StateInfo* si) const {

  si->key = si->materialKey = 0;
  si->pawnKey = Zobrist::noPawns;
  si->nonPawnMaterial[WHITE] = si->nonPawnMaterial[BLACK] = VALUE_ZERO;
  si->checkers = attackers_to(square<KING>(sideToMove)) & pieces(~sideToMove);

  set_check_info(si);

  for (Bitboard b = pieces(); b; )
  {
      Square s = pop_lsb(b);
      Piece pc = piece_on(s);
      si->key ^= Zobrist::psq[pc][s];

      if (type_of(pc) == PAWN)
          si->pawnKey ^= Zobrist::psq[pc][s];

      else if (type_of(pc) != KING)
          si->nonPawnMaterial[color_of(pc)] += PieceValue[MG][pc];
  }

  if (si->epSquare != SQ_NONE)
      si->key ^= Zobrist::enpassant[file_of(si->epSquare)];

  if (sideToMove == BLACK)
      si->key ^= Zobrist::side;

  si->key ^= Zobrist::castling[si->castlingRights];

  for (Piece pc : Pieces)
      for (int cnt = 0; cnt < pieceCount[pc]; ++cnt)
          si->materialKey ^= Zobrist::psq[pc][cnt];
}


// Builds a position for an endgame code such as "KBPKN", only to obtain its
// material key; the strong side gets colour c.
Position& Position::set(const std::string& code, Color c, StateInfo* si) {

  assert(code[0] == 'K');

  size_t weakStart = code.find('K', 1);
  assert(weakStart != std::string::npos);

  std::string sides[] = { code.substr(weakStart),                                  // Weak
                          code.substr(0, std::min(code.find('v'), weakStart)) };   // Strong

  assert(sides[0].length() > 0 && sides[0].length() < 8);
  assert(sides[1].length() > 0 && sides[1].length() < 8);

  std::transform(sides[c].begin(), sides[c].end(), sides[c].begin(),
                 [](char ch) { return char(tolower(ch)); });

  std::string fenStr = "8/" + sides[0] + char(8 - sides[0].length() + '0') + "/8/8/8/8/"
                           + sides[1] + char(8 - sides[1].length() + '0') + "/8 w - - 0 10";

  return set(fenStr, false, si);
}


// The FEN text of the position. Chess960 castling is written with the files
// of the rooks (Shredder notation).
std::string Position::fen() const {

  int emptyCnt;
  std::ostringstream ss;

  for (Rank r = RANK_8; r >= RANK_1; --r)
  {
      for (File f = FILE_A; f <= FILE_H; ++f)
      {
          for (emptyCnt = 0; f <= FILE_H && empty(make_square(f, r)); ++f)
              ++emptyCnt;

          if (emptyCnt)
              ss << emptyCnt;

          if (f <= FILE_H)
              ss << PieceToChar[piece_on(make_square(f, r))];
      }

      if (r > RANK_1)
          ss << '/';
  }

  ss << (sideToMove == WHITE ? " w " : " b ");

  if (can_castle(WHITE_OO))
      ss << (chess960 ? char('A' + file_of(castling_rook_square(WHITE_OO))) : 'K');

  if (can_castle(WHITE_OOO))
      ss << (chess960 ? char('A' + file_of(castling_rook_square(WHITE_OOO))) : 'Q');

  if (can_castle(BLACK_OO))
      ss << (chess960 ? char('a' + file_of(castling_rook_square(BLACK_OO))) : 'k');

  if (can_castle(BLACK_OOO))
      ss << (chess960 ? char('a' + file_of(castling_rook_square(BLACK_OOO))) : 'q');

  if (!can_castle(ANY_CASTLING))
      ss << '-';

  ss << (ep_square() == SQ_NONE ? " - " : " " + UCI::square(ep_square()) + " ")
     << st->halfmoveClock << " " << 1 + (gamePly - (sideToMove == BLACK)) / 2;

  return ss.str();
}


// Pieces of both colours attacking square s, with the squares of `occupied`
// taken as the occupied ones (so that x-rays can be revealed).
Bitboard Position::attackers_to(Square s, Bitboard occupied) const {

  return  (pawn_attacks_bb(BLACK, s)       & pieces(WHITE, PAWN))
        | (pawn_attacks_bb(WHITE, s)       & pieces(BLACK, PAWN))
        | (attacks_bb<KNIGHT>(s)           & pieces(KNIGHT))
        | (attacks_bb<  ROOK>(s, occupied) & pieces(  ROOK, QUEEN))
        | (attacks_bb<BISHOP>(s, occupied) & pieces(BISHOP, QUEEN))
        | (attacks_bb<KING>(s)             & pieces(KING));
}


// The pieces that alone stand between s and a slider of `sliders`; a blocker
// of the same colour as the piece on s makes its slider a pinner.
Bitboard Position::slider_blockers(Bitboard sliders, Square s, Bitboard& pinners) const {

  Bitboard blockers = 0;
  pinners = 0;

  // Snipers are sliders that attack s when the other pieces are removed
  Bitboard snipers = (  (attacks_bb<  ROOK>(s) & pieces(QUEEN, ROOK))
                      | (attacks_bb<BISHOP>(s) & pieces(QUEEN, BISHOP))) & sliders;
  Bitboard occupancy = pieces() ^ snipers;

  while (snipers)
  {
      Square sniperSq = pop_lsb(snipers);
      Bitboard b = between_bb(s, sniperSq) & occupancy;

      if (b && !more_than_one(b))
      {
          blockers |= b;
          if (b & pieces(color_of(piece_on(s))))
              pinners |= sniperSq;
      }
  }
  return blockers;
}


// Whether a pseudo-legal move leaves the own king safe.
bool Position::legal(Move m) const {

  assert(is_ok(m));

  Color us = sideToMove;
  Square from = from_sq(m);
  Square to = to_sq(m);

  assert(color_of(moved_piece(m)) == us);
  assert(piece_on(square<KING>(us)) == make_piece(us, KING));

  // Castling: no square the king crosses or lands on may be attacked, and the
  // castling rook must not be what shields the king from a slider. That can
  // only happen with a rook off the corner: always so in Chess960, and in a
  // standard-mode FEN whose K/Q letter names the first rook from the corner.
  if (type_of(m) == CASTLING)
  {
      to = relative_square(us, to > from ? SQ_G1 : SQ_C1);
      Direction step = to > from ? WEST : EAST;

      for (Square s = to; s != from; s += step)
          if (attackers_to(s) & pieces(~us))
              return false;

      return !(blockers_for_king(us) & to_sq(m));
  }

  if (type_of(piece_on(from)) == KING)
      return !(attackers_to(to, pieces() ^ from) & pieces(~us));

  // For en passant the blockers of the position before the double step count:
  // there the captured pawn was not yet beside the capturing one on the rank.
  Bitboard blockers = type_of(m) == EN_PASSANT ? st->previous->kingBlockers[us]
                                               : st->kingBlockers[us];

  return !(blockers & from) || aligned(from, to, square<KING>(us));
}


// Whether an arbitrary 16-bit value (from the hash table, a killer slot...) is
// a move the generators could produce here.
bool Position::pseudo_legal(const Move m) const {

  Color us = sideToMove;
  Square from = from_sq(m);
  Square to = to_sq(m);
  Piece pc = moved_piece(m);

  // The rare special moves are simply looked up in a generated list
  if (type_of(m) != NORMAL)
      return checkers() ? MoveList<EVASIONS    >(*this).contains(m)
                        : MoveList<NON_EVASIONS>(*this).contains(m);

  if (promotion_type(m) - KNIGHT != NO_PIECE_TYPE)
      return false;

  if (pc == NO_PIECE || color_of(pc) != us)
      return false;

  if (pieces(us) & to)
      return false;

  if (type_of(pc) == PAWN)
  {
      // Promotions have their own move type
      if ((Rank8BB | Rank1BB) & to)
          return false;

      if (   !(pawn_attacks_bb(us, from) & pieces(~us) & to)
          && !((from + pawn_push(us) == to) && empty(to))
          && !(   (from + 2 * pawn_push(us) == to)
               && (relative_rank(us, from) == RANK_2)
               && empty(to)
               && empty(to - pawn_push(us))))
          return false;
  }
  else if (!(attacks_bb(type_of(pc), from, pieces()) & to))
      return false;

  // The evasion rules, since generation in check produces evasions only
  if (checkers())
  {
      if (type_of(pc) != KING)
      {
          if (more_than_one(checkers()))
              return false;

          if (!(between_bb(square<KING>(us), lsb(checkers())) & to))
              return false;
      }
      else if (attackers_to(to, pieces() ^ from) & pieces(~us))
          return false;
  }

  return true;
}


// Whether a pseudo-legal move gives check.
bool Position::gives_check(Move m) const {

  assert(is_ok(m));
  assert(color_of(moved_piece(m)) == sideToMove);

  Square from = from_sq(m);
  Square to = to_sq(m);
  Square ksq = square<KING>(~sideToMove);

  // Direct check
  if (check_squares(type_of(piece_on(from))) & to)
      return true;

  // Discovered check
  if ((blockers_for_king(~sideToMove) & from) && !aligned(from, to, ksq))
      return true;

  switch (type_of(m))
  {
  case NORMAL:
      return false;

  case PROMOTION:
      return attacks_bb(promotion_type(m), to, pieces() ^ from) & ksq;

  // The captured pawn may have blocked a check of ours, or shared the rank
  // with the capturing pawn in front of their king.
  case EN_PASSANT:
      if (st->previous->checkers)
          return true;

      return   rank_of(ksq) == rank_of(from)
            && (st->previous->kingBlockers[~sideToMove] & from);

  default: // CASTLING
  {
      Square rto = relative_square(sideToMove, to > from ? SQ_F1 : SQ_D1);

      return   (attacks_bb<ROOK>(rto) & ksq)
            && (attacks_bb<ROOK>(rto, pieces() ^ from ^ to) & ksq);
  }
  }
}


// Makes a legal move, updating the board, the keys, the material and the
// check data. The caller supplies the new record.
void Position::do_move(Move m, StateInfo& newSt, bool givesCheck) {

  assert(is_ok(m));
  assert(&newSt != st);

  Key k = st->key ^ Zobrist::side;

  // Copy the fields that are updated incrementally; the rest is recomputed
  std::memcpy(&newSt, st, offsetof(StateInfo, key));
  newSt.previous = st;
  st = &newSt;

  ++gamePly;
  ++st->halfmoveClock;
  ++st->pliesSinceNull;

  // The pieces the move changes, for the network's incremental update. They
  // are recorded whichever evaluation is in use: a few stores, and the board
  // need not know which one it is.
  st->accumulator.status[WHITE] = st->accumulator.status[BLACK] = Eval::NNUE::EMPTY;
  DirtyPiece& dp = st->dirtyPiece;
  dp.dirty_num = 1;

  Color us = sideToMove;
  Color them = ~us;
  Square from = from_sq(m);
  Square to = to_sq(m);
  Piece pc = piece_on(from);
  Piece captured = type_of(m) == EN_PASSANT ? make_piece(them, PAWN) : piece_on(to);

  assert(color_of(pc) == us);
  assert(captured == NO_PIECE || color_of(captured) == (type_of(m) != CASTLING ? them : us));
  assert(type_of(captured) != KING);

  if (type_of(m) == CASTLING)
  {
      assert(pc == make_piece(us, KING));
      assert(captured == make_piece(us, ROOK));

      Square rfrom, rto;
      do_castling<true>(us, from, to, rfrom, rto);

      k ^= Zobrist::psq[captured][rfrom] ^ Zobrist::psq[captured][rto];
      captured = NO_PIECE;
  }

  if (captured)
  {
      Square capsq = to;

      if (type_of(captured) == PAWN)
      {
          if (type_of(m) == EN_PASSANT)
          {
              capsq -= pawn_push(us);

              assert(pc == make_piece(us, PAWN));
              assert(to == st->epSquare);
              assert(relative_rank(us, to) == RANK_6);
              assert(piece_on(to) == NO_PIECE);
              assert(piece_on(capsq) == make_piece(them, PAWN));
          }

          st->pawnKey ^= Zobrist::psq[captured][capsq];
      }
      else
          st->nonPawnMaterial[them] -= PieceValue[MG][captured];

      dp.dirty_num = 2;
      dp.piece[1] = captured;
      dp.from[1] = capsq;
      dp.to[1] = SQ_NONE;

      remove_piece(capsq);

      k ^= Zobrist::psq[captured][capsq];
      st->materialKey ^= Zobrist::psq[captured][pieceCount[captured]];

      st->halfmoveClock = 0;
  }

  k ^= Zobrist::psq[pc][from] ^ Zobrist::psq[pc][to];

  if (st->epSquare != SQ_NONE)
  {
      k ^= Zobrist::enpassant[file_of(st->epSquare)];
      st->epSquare = SQ_NONE;
  }

  if (st->castlingRights && (castlingRightsMask[from] | castlingRightsMask[to]))
  {
      k ^= Zobrist::castling[st->castlingRights];
      st->castlingRights &= ~(castlingRightsMask[from] | castlingRightsMask[to]);
      k ^= Zobrist::castling[st->castlingRights];
  }

  // The king and rook of a castling move are already in place
  if (type_of(m) != CASTLING)
  {
      dp.piece[0] = pc;
      dp.from[0] = from;
      dp.to[0] = to;

      move_piece(from, to);
  }

  if (type_of(pc) == PAWN)
  {
      // An en passant square is set only when a capture on it is possible
      if (   (int(to) ^ int(from)) == 16
          && (pawn_attacks_bb(us, to - pawn_push(us)) & pieces(them, PAWN)))
      {
          st->epSquare = to - pawn_push(us);
          k ^= Zobrist::enpassant[file_of(st->epSquare)];
      }

      else if (type_of(m) == PROMOTION)
      {
          Piece promotion = make_piece(us, promotion_type(m));

          assert(relative_rank(us, to) == RANK_8);
          assert(type_of(promotion) >= KNIGHT && type_of(promotion) <= QUEEN);

          remove_piece(to);
          put_piece(promotion, to);

          dp.to[0] = SQ_NONE;
          dp.piece[dp.dirty_num] = promotion;
          dp.from[dp.dirty_num] = SQ_NONE;
          dp.to[dp.dirty_num] = to;
          dp.dirty_num++;

          k ^= Zobrist::psq[pc][to] ^ Zobrist::psq[promotion][to];
          st->pawnKey ^= Zobrist::psq[pc][to];
          st->materialKey ^=  Zobrist::psq[promotion][pieceCount[promotion] - 1]
                            ^ Zobrist::psq[pc][pieceCount[pc]];
          st->nonPawnMaterial[us] += PieceValue[MG][promotion];
      }

      st->pawnKey ^= Zobrist::psq[pc][from] ^ Zobrist::psq[pc][to];
      st->halfmoveClock = 0;
  }

  st->capturedPiece = captured;
  st->key = k;

  st->checkers = givesCheck ? attackers_to(square<KING>(them)) & pieces(us) : 0;

  sideToMove = ~sideToMove;

  set_check_info(st);

  // Distance to the previous occurrence of this position, negated if that
  // one was itself a repetition; only reversible plies can repeat.
  st->repetition = 0;
  int end = std::min(st->halfmoveClock, st->pliesSinceNull);
  if (end >= 4)
  {
      StateInfo* stp = st->previous->previous;
      for (int i = 4; i <= end; i += 2)
      {
          stp = stp->previous->previous;
          if (stp->key == st->key)
          {
              st->repetition = stp->repetition ? -i : i;
              break;
          }
      }
  }

  assert(pos_is_ok());
}


// Takes back the last move made; the keys and counters live in the record
// that is dropped, so only the board needs work.
void Position::undo_move(Move m) {

  assert(is_ok(m));

  sideToMove = ~sideToMove;

  Color us = sideToMove;
  Square from = from_sq(m);
  Square to = to_sq(m);

  assert(empty(from) || type_of(m) == CASTLING);
  assert(type_of(st->capturedPiece) != KING);

  if (type_of(m) == PROMOTION)
  {
      assert(relative_rank(us, to) == RANK_8);

      remove_piece(to);
      put_piece(make_piece(us, PAWN), to);
  }

  if (type_of(m) == CASTLING)
  {
      Square rfrom, rto;
      do_castling<false>(us, from, to, rfrom, rto);
  }
  else
  {
      move_piece(to, from);

      if (st->capturedPiece)
      {
          Square capsq = to;

          if (type_of(m) == EN_PASSANT)
              capsq -= pawn_push(us);

          put_piece(st->capturedPiece, capsq);
      }
  }

  st = st->previous;
  --gamePly;

  assert(pos_is_ok());
}


// Moves king and rook for castling, or back. Both are lifted before either
// is put down, since in Chess960 the squares may overlap.
template<bool Do>
void Position::do_castling(Color us, Square from, Square& to, Square& rfrom, Square& rto) {

  bool kingSide = to > from;
  rfrom = to;
  rto = relative_square(us, kingSide ? SQ_F1 : SQ_D1);
  to = relative_square(us, kingSide ? SQ_G1 : SQ_C1);

  if (Do)
  {
      DirtyPiece& dp = st->dirtyPiece;
      dp.piece[0] = make_piece(us, KING);
      dp.from[0] = from;
      dp.to[0] = to;
      dp.piece[1] = make_piece(us, ROOK);
      dp.from[1] = rfrom;
      dp.to[1] = rto;
      dp.dirty_num = 2;
  }

  remove_piece(Do ? from : to);
  remove_piece(Do ? rfrom : rto);
  put_piece(make_piece(us, KING), Do ? to : from);
  put_piece(make_piece(us, ROOK), Do ? rto : rfrom);
}


// Passes the move; never while in check.
void Position::do_null_move(StateInfo& newSt) {

  assert(!checkers());
  assert(&newSt != st);

  std::memcpy(&newSt, st, offsetof(StateInfo, accumulator));

  newSt.previous = st;
  st = &newSt;

  st->dirtyPiece.dirty_num = 0;
  st->dirtyPiece.piece[0] = NO_PIECE;
  st->accumulator.status[WHITE] = st->accumulator.status[BLACK] = Eval::NNUE::EMPTY;

  if (st->epSquare != SQ_NONE)
  {
      st->key ^= Zobrist::enpassant[file_of(st->epSquare)];
      st->epSquare = SQ_NONE;
  }

  st->key ^= Zobrist::side;
  ++st->halfmoveClock;
  st->pliesSinceNull = 0;

  sideToMove = ~sideToMove;

  set_check_info(st);

  st->repetition = 0;

  assert(pos_is_ok());
}

void Position::undo_null_move() {

  assert(!checkers());

  st = st->previous;
  sideToMove = ~sideToMove;
}


// The key after a move, for prefetching only: special moves, castling and en
// passant changes and the fifty-move fold are ignored.
Key Position::key_after(Move m) const {

  Square from = from_sq(m);
  Square to = to_sq(m);
  Piece pc = piece_on(from);
  Piece captured = piece_on(to);
  Key k = st->key ^ Zobrist::side;

  if (captured)
      k ^= Zobrist::psq[captured][to];

  return k ^ Zobrist::psq[pc][to] ^ Zobrist::psq[pc][from];
}


// Static exchange evaluation: whether the exchange sequence on the
// destination square wins at least `threshold`. Stops as soon as the outcome
// relative to the threshold is known.
bool Position::see_ge(Move m, Value threshold) const {

  assert(is_ok(m));

  if (type_of(m) != NORMAL)
      return VALUE_ZERO >= threshold;

  Square from = from_sq(m), to = to_sq(m);

  int swap = PieceValue[MG][piece_on(to)] - threshold;
  if (swap < 0)
      return false;

  swap = PieceValue[MG][piece_on(from)] - swap;
  if (swap <= 0)
      return true;

  Bitboard occupied = pieces() ^ from ^ to;
  Color stm = color_of(piece_on(from));
  Bitboard attackers = attackers_to(to, occupied);
  Bitboard stmAttackers, bb;
  int res = 1;

  while (true)
  {
      stm = ~stm;
      attackers &= occupied;

      if (!(stmAttackers = attackers & pieces(stm)))
          break;

      // Pinned pieces may not take part while their pinner is still on board
      if (pinners(~stm) & occupied)
      {
          stmAttackers &= ~blockers_for_king(stm);
          if (!stmAttackers)
              break;
      }

      res ^= 1;

      // Take with the least valuable attacker
      PieceType pt = PAWN;
      while (pt < KING && !(bb = stmAttackers & pieces(pt)))
          ++pt;

      // The king may take only if the other side has no attackers left
      if (pt == KING)
          return (attackers & ~pieces(stm)) ? res ^ 1 : res;

      if ((swap = PieceValue[MG][pt] - swap) < res)
          break;

      // The capturing piece leaves: add the sliders that x-ray through it
      occupied ^= lsb(bb);
      if (pt == PAWN || pt == BISHOP || pt == QUEEN)
          attackers |= attacks_bb<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN);
      if (pt == ROOK || pt == QUEEN)
          attackers |= attacks_bb<ROOK>(to, occupied) & pieces(ROOK, QUEEN);
  }

  return bool(res);
}


// Draw by the fifty-move rule (unless it is checkmate) or by a repetition
// after the root, or a repeated repetition before it.
bool Position::is_draw(int ply) const {

  if (st->halfmoveClock > 99 && (!checkers() || MoveList<LEGAL>(*this).size()))
      return true;

  return st->repetition && st->repetition < ply;
}


// Whether any position since the last irreversible or null move occurred before.
bool Position::has_repeated() const {

  StateInfo* stc = st;
  int end = std::min(st->halfmoveClock, st->pliesSinceNull);
  while (end-- >= 4)
  {
      if (stc->repetition)
          return true;

      stc = stc->previous;
  }
  return false;
}


// Whether the side to move can reach an earlier position with one reversible
// move (or a repetition already happened after the root). The cuckoo tables
// turn the key difference into the move that would do it.
bool Position::has_game_cycle(int ply) const {

  int j;
  int end = std::min(st->halfmoveClock, st->pliesSinceNull);

  if (end < 3)
      return false;

  Key originalKey = st->key;
  StateInfo* stp = st->previous;

  for (int i = 3; i <= end; i += 2)
  {
      stp = stp->previous->previous;

      Key moveKey = originalKey ^ stp->key;
      if (   (j = H1(moveKey), cuckoo[j] == moveKey)
          || (j = H2(moveKey), cuckoo[j] == moveKey))
      {
          Move move = cuckooMove[j];
          Square s1 = from_sq(move);
          Square s2 = to_sq(move);

          if (!((between_bb(s1, s2) ^ s2) & pieces()))
          {
              if (ply > i)
                  return true;

              // At or before the root only a repetition of our own move counts,
              // and only when that position was itself a repetition. A key
              // clash can leave both squares empty; such a match is no cycle.
              Piece pc = piece_on(empty(s1) ? s2 : s1);
              if (pc == NO_PIECE || color_of(pc) != side_to_move())
                  continue;

              if (stp->repetition)
                  return true;
          }
      }
  }
  return false;
}


// The search's test of a threatened king: attackers close to it while it has
// few flight squares left.
bool Position::king_danger() const {

  Color us = sideToMove, them = ~us;
  Square ksq = square<KING>(us);
  Bitboard unexamined = attacks_bb<KING>(ksq);
  Bitboard escapes = 0, attackers = 0;

  while (unexamined)
  {
      Square s = pop_lsb(unexamined);
      Bitboard b = attackers_to(s) & pieces(them);

      if (!b)
      {
          if (!(pieces(us) & s))
              escapes |= s;
      }
      // A lone attacker on a ring square still to be examined is counted there
      else if (more_than_one(b))
          attackers |= b;
      else
          attackers |= b & ~unexamined;
  }

  return (more_than_one(attackers) && popcount(escapes) < 2) || (attackers && !escapes);
}


// The FEN of the colour-mirrored twin of the position.
std::string Position::flipped_fen() const {

  std::string f, token;
  std::stringstream ss(fen());

  for (Rank r = RANK_8; r >= RANK_1; --r) // Piece placement
  {
      std::getline(ss, token, r > RANK_1 ? '/' : ' ');
      f.insert(0, token + (f.empty() ? " " : "/"));
  }

  ss >> token; // Active color
  f += (token == "w" ? "B " : "W "); // Will be lowercased later

  ss >> token; // Castling availability
  f += token + " ";

  std::transform(f.begin(), f.end(), f.begin(),
                 [](char c) { return char(islower(c) ? toupper(c) : tolower(c)); });

  ss >> token; // En passant square
  f += (token == "-" ? token : token.replace(1, 1, token[1] == '3' ? "6" : "3"));

  std::getline(ss, token); // Half and full moves
  f += token;

  return f;
}

// Replaces the position by its colour-mirrored twin.
void Position::flip() {

  set(flipped_fen(), is_chess960(), st);

  assert(pos_is_ok());
}


// Consistency check of the whole position against a fresh computation, for
// debugging and tests.
bool Position::pos_is_ok() const {

  if (   (sideToMove != WHITE && sideToMove != BLACK)
      || count<KING>(WHITE) != 1
      || count<KING>(BLACK) != 1
      || piece_on(square<KING>(WHITE)) != W_KING
      || piece_on(square<KING>(BLACK)) != B_KING
      || (   ep_square() != SQ_NONE
          && relative_rank(sideToMove, ep_square()) != RANK_6))
      return false;

  if (attackers_to(square<KING>(~sideToMove)) & pieces(sideToMove))
      return false;

  if (   (pieces(WHITE) & pieces(BLACK))
      || (pieces(WHITE) | pieces(BLACK)) != pieces()
      || popcount(pieces(WHITE)) > 16
      || popcount(pieces(BLACK)) > 16
      || (pieces(PAWN) & (Rank1BB | Rank8BB))
      || pieceCount[W_PAWN] > 8
      || pieceCount[B_PAWN] > 8)
      return false;

  for (PieceType p1 = PAWN; p1 <= KING; ++p1)
      for (PieceType p2 = PAWN; p2 <= KING; ++p2)
          if (p1 != p2 && (pieces(p1) & pieces(p2)))
              return false;

  for (Piece pc : Pieces)
      if (   pieceCount[pc] != popcount(pieces(color_of(pc), type_of(pc)))
          || pieceCount[pc] != int(std::count(board, board + SQUARE_NB, pc)))
          return false;

  if (   pieceCount[make_piece(WHITE, ALL_PIECES)] != popcount(pieces(WHITE))
      || pieceCount[make_piece(BLACK, ALL_PIECES)] != popcount(pieces(BLACK)))
      return false;

  Score psqCheck = SCORE_ZERO;
  for (Bitboard b = pieces(); b; )
  {
      Square s = pop_lsb(b);
      psqCheck += PSQT::psq[piece_on(s)][s];
  }
  if (psqCheck != psq)
      return false;

  for (Color c : { WHITE, BLACK })
      for (CastlingRights cr : { c & KING_SIDE, c & QUEEN_SIDE })
      {
          if (!can_castle(cr))
              continue;

          if (   piece_on(castlingRookSquare[cr]) != make_piece(c, ROOK)
              || castlingRightsMask[castlingRookSquare[cr]] != cr
              || (castlingRightsMask[square<KING>(c)] & cr) != cr)
              return false;
      }

  // The incrementally kept state must equal a fresh computation; the fresh
  // key is built with the en passant square the record holds.
  StateInfo si;
  std::memset(&si, 0, sizeof(StateInfo));
  si.castlingRights = st->castlingRights;
  si.epSquare = st->epSquare;
  set_state(&si);

  if (   si.pawnKey != st->pawnKey
      || si.materialKey != st->materialKey
      || si.nonPawnMaterial[WHITE] != st->nonPawnMaterial[WHITE]
      || si.nonPawnMaterial[BLACK] != st->nonPawnMaterial[BLACK]
      || si.checkers != st->checkers
      || si.kingBlockers[WHITE] != st->kingBlockers[WHITE]
      || si.kingBlockers[BLACK] != st->kingBlockers[BLACK]
      || si.pinners[WHITE] != st->pinners[WHITE]
      || si.pinners[BLACK] != st->pinners[BLACK])
      return false;

  for (PieceType pt = PAWN; pt <= KING; ++pt)
      if (si.checkSquares[pt] != st->checkSquares[pt])
          return false;

  return true;
}

} // namespace Vantrel
