#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "misc.h"

namespace Vantrel {

namespace {

const std::string Version = "17";
const std::string Author = "the Ostrevan developers";

std::mutex logMutex; // Guards the log file, which both directions write

// A stream buffer that forwards to the console buffer and copies every
// character into the log, prefixing each line with its direction.
struct Tie : public std::streambuf {

  Tie(std::streambuf* b, std::streambuf* l) : buf(b), logBuf(l) {}

  int sync() override {
    { std::lock_guard<std::mutex> lock(logMutex); logBuf->pubsync(); }
    return buf->pubsync();
  }
  int overflow(int c) override { return log(buf->sputc(char(c)), "<< "); }
  int underflow() override { return buf->sgetc(); }
  int uflow() override { return log(buf->sbumpc(), ">> "); }

  std::streambuf *buf, *logBuf;

  // The command thread reads while search threads write: the last
  // character is shared by both directions, like the file
  int log(int c, const char* prefix) {

    static int last = '\n';
    std::lock_guard<std::mutex> lock(logMutex);

    if (last == '\n')
        logBuf->sputn(prefix, 3);

    return last = logBuf->sputc(char(c));
  }
};

class Logger {

  Logger() : in(std::cin.rdbuf(), file.rdbuf()), out(std::cout.rdbuf(), file.rdbuf()) {}
  ~Logger() { start(""); }

  std::ofstream file;
  Tie in, out;

public:
  static void start(const std::string& fname) {

    static Logger l;

    if (!fname.empty() && !l.file.is_open())
    {
        l.file.open(fname, std::ifstream::out);

        // Logging stays off: the session itself is sound without it
        if (!l.file.is_open())
        {
            std::cerr << "Unable to open debug log file " << fname << std::endl;
            sync_cout << "info string ERROR: Unable to open debug log file " << fname
                      << ", the debug log stays off" << sync_endl;
            return;
        }

        std::cin.rdbuf(&l.in);
        std::cout.rdbuf(&l.out);
    }
    else if (fname.empty() && l.file.is_open())
    {
        std::cout.rdbuf(l.out.buf);
        std::cin.rdbuf(l.in.buf);
        l.file.close();
    }
  }
};

} // namespace

std::string engine_info(bool to_uci) {
  return "Ostrevan " + Version + (to_uci ? "\nid author " : " by ") + Author;
}

std::string compiler_info() {

  #define STRINGIFY2(x) #x
  #define STRINGIFY(x) STRINGIFY2(x)
  #define VER_STRING(major, minor, patch) STRINGIFY(major) "." STRINGIFY(minor) "." STRINGIFY(patch)

  std::string compiler = "\nCompiled by ";

  #if defined(__clang__)
     compiler += "clang++ ";
     compiler += VER_STRING(__clang_major__, __clang_minor__, __clang_patchlevel__);
  #elif defined(__GNUC__)
     compiler += "g++ (GNUC) ";
     compiler += VER_STRING(__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
  #else
     compiler += "Unknown compiler";
  #endif

  #if defined(__APPLE__)
     compiler += " on Apple";
  #elif defined(__linux__)
     compiler += " on Linux";
  #elif defined(__unix__)
     compiler += " on Unix";
  #else
     compiler += " on unknown system";
  #endif

  compiler += "\nCompilation settings include: ";
  compiler += (sizeof(void*) == 8 ? " 64bit" : " 32bit");
  #if defined(__AVX512F__)
    compiler += " AVX512";
  #endif
  #if defined(__AVX512VNNI__)
    compiler += " VNNI";
  #endif
  #if defined(__BMI2__)
    compiler += " BMI2";
  #endif
  #if defined(__AVX2__)
    compiler += " AVX2";
  #endif
  #if defined(__SSE4_1__)
    compiler += " SSE41";
  #endif
  #if defined(__SSSE3__)
    compiler += " SSSE3";
  #endif
  #if defined(__SSE2__)
    compiler += " SSE2";
  #endif
  #if defined(__POPCNT__)
    compiler += " POPCNT";
  #endif
  #if defined(__ARM_NEON)
    compiler += " NEON";
  #endif
  #if !defined(NDEBUG)
    compiler += " DEBUG";
  #endif

  compiler += "\n__VERSION__ macro expands to: ";
  #ifdef __VERSION__
     compiler += __VERSION__;
  #else
     compiler += "(undefined macro)";
  #endif
  compiler += "\n";

  return compiler;
}

std::ostream& operator<<(std::ostream& os, SyncCout sc) {

  static std::mutex m;

  if (sc == IO_LOCK)
      m.lock();

  if (sc == IO_UNLOCK)
      m.unlock();

  return os;
}

void start_logger(const std::string& fname) { Logger::start(fname); }

void* std_aligned_alloc(size_t alignment, size_t size) {
  // aligned_alloc wants the size to be a multiple of the alignment
  size = (size + alignment - 1) / alignment * alignment;
  return aligned_alloc(alignment, size);
}

void std_aligned_free(void* ptr) {
  free(ptr);
}

// Whole 2 MiB pages marked for transparent huge pages, from the aligned
// allocator (released by std_aligned_free): the network's input layer is
// read at random places, and huge pages spare most address translation misses.
void* huge_page_alloc(size_t size) {

  constexpr size_t HugePage = 2 * 1024 * 1024;
  size = (size + HugePage - 1) / HugePage * HugePage;
  void* mem = std_aligned_alloc(HugePage, size);
#if defined(MADV_HUGEPAGE)
  if (mem)
      madvise(mem, size, MADV_HUGEPAGE);
#endif
  return mem;
}

// Large blocks are mapped directly: a size the machine cannot give fails
// with a null pointer, whatever the allocator would do, and so does one
// beyond memory and swap, which a kernel that overcommits would grant and
// then fail on first use.
void* aligned_large_alloc(size_t size) {

  // The data starts on a 2 MiB boundary and is marked for transparent huge
  // pages, as the hash table is read at random places. The mapping's start
  // and length are kept just below the data.
  constexpr size_t HugePage = 2 * 1024 * 1024;
  struct sysinfo info;
  if (   size > SIZE_MAX - 2 * HugePage
      || (sysinfo(&info) == 0 && size / info.mem_unit > info.totalram + info.totalswap))
      return nullptr;

  const size_t total = HugePage + (size + HugePage - 1) / HugePage * HugePage;
  void* mem = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED)
      return nullptr;

  const uintptr_t start = reinterpret_cast<uintptr_t>(mem);
  char* data = reinterpret_cast<char*>((start + 2 * sizeof(size_t) + HugePage - 1) / HugePage * HugePage);
  if (data + size > static_cast<char*>(mem) + total)   // the mapping was not aligned enough
      data = static_cast<char*>(mem) + 4096;
#if defined(MADV_HUGEPAGE)
  madvise(data, size, MADV_HUGEPAGE);
#endif
  reinterpret_cast<size_t*>(data)[-2] = start;
  reinterpret_cast<size_t*>(data)[-1] = total;
  return data;
}

void aligned_large_free(void* mem) {

  if (!mem)
      return;

  const size_t* header = static_cast<size_t*>(mem);
  munmap(reinterpret_cast<void*>(header[-2]), header[-1]);
}

void clear_anonymous(void* mem, size_t size) {

  char* begin = static_cast<char*>(mem);
  char* const end = begin + size;
#if defined(__linux__) && defined(MADV_DONTNEED)
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  char* first = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page);
  char* last = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(end) / page * page);
  if (first >= last)
  {
      std::memset(mem, 0, size);
      return;
  }

  // The partial pages at both ends may hold other data: written
  std::memset(begin, 0, size_t(first - begin));
  std::memset(last, 0, size_t(end - last));

  // Whole pages by runs of the same residency, a bounded number at a time
  constexpr size_t Batch = 1024;
  unsigned char resident[Batch];
  for (char* p = first; p < last; )
  {
      const size_t pages = std::min<size_t>(Batch, size_t(last - p) / page);
      if (mincore(p, pages * page, resident))
      {
          std::memset(p, 0, size_t(last - p)); // unknown residency: written
          return;
      }
      for (size_t i = 0; i < pages; )
      {
          size_t j = i;
          while (j < pages && (resident[j] & 1) == (resident[i] & 1))
              ++j;
          if (resident[i] & 1)
              std::memset(p + i * page, 0, (j - i) * page);
          else if (madvise(p + i * page, (j - i) * page, MADV_DONTNEED))
              std::memset(p + i * page, 0, (j - i) * page);
          i = j;
      }
      p += pages * page;
  }
#else
  std::memset(begin, 0, size_t(end - begin));
#endif
}

namespace CommandLine {

std::string argv0;
std::string binaryDirectory;
std::string workingDirectory;

void init(const char* arg0) {

  argv0 = arg0;

  char buff[40000];
  char* cwd = getcwd(buff, 40000);
  workingDirectory = cwd ? cwd : "";

  binaryDirectory = argv0;
  size_t pos = binaryDirectory.find_last_of("\\/");
  if (pos == std::string::npos)
      binaryDirectory = "./";
  else
      binaryDirectory.resize(pos + 1);

  // "./" stands for the working directory
  if (binaryDirectory.find("./") == 0)
      binaryDirectory.replace(0, 1, workingDirectory);
}

} // namespace CommandLine

namespace Utility {

std::string myFolder;

// The folder of the executable file itself: a command found through PATH
// has no folder in argv[0], and a relative one would follow the working
// directory. argv[0] serves where /proc is missing.
void init(const char* arg0) {

  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe));
  std::string s = n > 0 && size_t(n) < sizeof(exe) ? std::string(exe, size_t(n)) : arg0;
  size_t pos = s.find_last_of('/');
  myFolder = pos == std::string::npos ? "" : s.substr(0, pos);
}

std::string map_path(const std::string& path) {

  if (!path.empty() && !myFolder.empty() && path.find('/') == std::string::npos)
      return myFolder + "/" + path;

  return path;
}

} // namespace Utility

} // namespace Vantrel
