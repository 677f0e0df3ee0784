#include <iostream>

#include "misc.h"

using namespace Vantrel;

int main(int, char* argv[]) {
  std::cout << engine_info() << std::endl;
  CommandLine::init(argv[0]);
  Utility::init(argv[0]);
  return 0;
}
