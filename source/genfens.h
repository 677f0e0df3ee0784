// The "genfens" command: random, balanced opening positions for testing
// frameworks that build their opening books from the engine (OpenBench).
#ifndef GENFENS_H_INCLUDED
#define GENFENS_H_INCLUDED

#include <iosfwd>
#include <string>

namespace Vantrel {

// "genfens N seed S book <None|FILE> [plies P] [limit CP]": prints N lines
// "info string genfens <FEN>", the same ones for the same arguments.
// The positions are read in Chess960 notation when chess960 is set; the
// network checked is evalFile.
void genfens(std::istream& args, bool chess960, const std::string& evalFile);

} // namespace Vantrel

#endif // #ifndef GENFENS_H_INCLUDED
