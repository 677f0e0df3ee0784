// The "genfens" command: random, balanced opening positions for testing
// frameworks that build their opening books from the engine (OpenBench).
#ifndef GENFENS_H_INCLUDED
#define GENFENS_H_INCLUDED

#include <iosfwd>

#include "searchconfig.h"

namespace Vantrel {

// "genfens N seed S book <None|FILE> [plies P] [limit CP]": prints N lines
// "info string genfens <FEN>", the same ones for the same arguments.
// The positions are read in Chess960 notation when the configuration's
// "UCI_Chess960" is set; they are balanced by its evaluation ("Use NNUE",
// "EvalFile").
void genfens(std::istream& args, const Search::Config& config);

} // namespace Vantrel

#endif // #ifndef GENFENS_H_INCLUDED
