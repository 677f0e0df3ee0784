// Generated networks and in-memory streams shared by the network tests.
#ifndef NNUE_TEST_UTIL_H_INCLUDED
#define NNUE_TEST_UTIL_H_INCLUDED

#include <istream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>

#include "network/evaluate_nnue.h"
#include "network/nnue_generator.h"

namespace NnueTest {

// A generated network file, made once per seed and kept for the whole run.
inline const std::string& generated_network(uint64_t seed, const std::string& description = "test net") {
  static std::map<std::pair<uint64_t, std::string>, std::string> cache;
  auto key = std::make_pair(seed, description);
  auto it = cache.find(key);
  if (it == cache.end())
  {
      std::ostringstream out;
      Vantrel::Eval::NNUE::write_random_network(out, seed, description);
      it = cache.emplace(key, out.str()).first;
  }
  return it->second;
}

// Reads from a byte range without copying it.
class ViewBuf : public std::streambuf {
public:
  ViewBuf(const char* data, std::size_t size) {
    char* p = const_cast<char*>(data);
    setg(p, p, p + size);
  }
};

inline bool load_bytes(const char* data, std::size_t size, const std::string& name = "test.nnue") {
  ViewBuf buf(data, size);
  std::istream stream(&buf);
  return Vantrel::Eval::NNUE::load_eval(name, stream);
}

inline bool load_bytes(const std::string& bytes, const std::string& name = "test.nnue") {
  return load_bytes(bytes.data(), bytes.size(), name);
}

} // namespace NnueTest

#endif // #ifndef NNUE_TEST_UTIL_H_INCLUDED
