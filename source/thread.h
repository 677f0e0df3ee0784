// Search threads and the thread pool.
#ifndef THREAD_H_INCLUDED
#define THREAD_H_INCLUDED

#include <atomic>
#include <cstdint>

#include "position.h"

namespace Vantrel {

// Minimal form until the pool lands: the node counter that do_move feeds.
class Thread {
public:
  std::atomic<uint64_t> nodeCount{0};
};

} // namespace Vantrel

#endif // #ifndef THREAD_H_INCLUDED
