// Shared helpers of the tablebase tests and tools: the signatures of the
// table files in a directory and random legal positions of a signature.
#ifndef TABLEBASE_HELPERS_H_INCLUDED
#define TABLEBASE_HELPERS_H_INCLUDED

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bitboard.h"
#include "position.h"

namespace TablebaseTest {

using namespace Vantrel;

#ifdef TESTDATA_DIR
inline const std::string TableDir = std::string(TESTDATA_DIR) + "/syzygy";
#endif

// One line of the probe oracle known.txt: values another program read from
// the tables
struct KnownPosition {
  std::string fen;
  int wdl, dtz;
};

#ifdef TESTDATA_DIR
inline std::vector<KnownPosition> known_positions() {
  std::ifstream in(TableDir + "/known.txt");
  std::vector<KnownPosition> known;
  std::string line;
  while (std::getline(in, line))
      if (!line.empty() && line[0] != '#')
          known.push_back({ line.substr(0, line.find(';')),
                            std::stoi(line.substr(line.find(";wdl ") + 5)),
                            std::stoi(line.substr(line.find(";dtz ") + 5)) });
  return known;
}
#endif

// The signatures ("KRvKP") of the WDL files in `dir`, sorted
inline std::vector<std::string> signatures(const std::string& dir) {
  std::vector<std::string> codes;
  if (DIR* d = opendir(dir.c_str()))
  {
      while (dirent* e = readdir(d))
      {
          std::string name = e->d_name;
          if (name.size() > 5 && name.compare(name.size() - 5, 5, ".rtbw") == 0)
              codes.push_back(name.substr(0, name.size() - 5));
      }
      closedir(d);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

// A random legal position with the material of `code` (either side may
// hold the first-named pieces, either side may move), as a FEN
inline std::string random_fen(const std::string& code, std::mt19937_64& rng) {

  for (;;)
  {
      char board[64];
      std::fill(board, board + 64, ' ');
      bool swap = rng() & 1;
      bool ok = true;
      Color side = WHITE;

      for (char ch : code)
      {
          if (ch == 'v')
          {
              side = BLACK;
              continue;
          }
          bool white = (side == WHITE) != swap;
          int sq;
          do
              sq = int(rng() % 64);
          while (board[sq] != ' ' || (ch == 'P' && (sq < 8 || sq >= 56)));
          board[sq] = white ? ch : char(tolower(ch));
      }

      std::string fen;
      for (int r = 7; r >= 0; --r)
      {
          int empty = 0;
          for (int f = 0; f < 8; ++f)
          {
              char c = board[8 * r + f];
              if (c == ' ')
                  ++empty;
              else
              {
                  if (empty)
                      fen += char('0' + empty);
                  empty = 0;
                  fen += c;
              }
          }
          if (empty)
              fen += char('0' + empty);
          if (r)
              fen += '/';
      }
      fen += (rng() & 1) ? " w - - 0 1" : " b - - 0 1";

      // The side that just moved may not be in check
      StateInfo st;
      Position pos;
      pos.set(fen, false, &st);
      Color them = ~pos.side_to_move();
      if (pos.attackers_to(pos.square<KING>(them)) & pos.pieces(pos.side_to_move()))
          ok = false;

      if (ok)
          return fen;
  }
}

} // namespace TablebaseTest

#endif // #ifndef TABLEBASE_HELPERS_H_INCLUDED
