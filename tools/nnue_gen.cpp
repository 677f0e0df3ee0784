// nnue_gen: writes a valid network file with pseudo-random weights.
// Usage: nnue_gen <output file> [seed] [description]
#include <fstream>
#include <iostream>
#include <string>

#include "network/nnue_generator.h"

int main(int argc, char* argv[]) {

  if (argc < 2)
  {
      std::cerr << "Usage: nnue_gen <output file> [seed] [description]" << std::endl;
      return 1;
  }

  const std::string path = argv[1];
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 1;
  const std::string description = argc > 3 ? argv[3] : "random network, seed " + std::to_string(seed);

  std::ofstream file(path, std::ios::binary);
  if (!file || !Vantrel::Eval::NNUE::write_random_network(file, seed, description))
  {
      std::cerr << "Could not write " << path << std::endl;
      return 1;
  }
  file.close();
  if (!file)
  {
      std::cerr << "Could not write " << path << std::endl;
      return 1;
  }
  return 0;
}
