#include "evaluate.h"

namespace Vantrel::Eval {

bool useNNUE = false;

} // namespace Vantrel::Eval
