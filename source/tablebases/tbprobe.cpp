#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bitboard.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "tablebases/tbprobe.h"

namespace Vantrel {

namespace Tablebases {

int MaxCardinality;

} // namespace Tablebases

using namespace Tablebases;

namespace {

constexpr int TBPIECES = 7; // Largest tables the indexing handles

// Scores shown for the five outcomes: a win is just below the mate range
constexpr int WDLToValue[] = { -VALUE_MATE + MAX_PLY + 1, VALUE_DRAW - 2, VALUE_DRAW,
                               VALUE_DRAW + 2, VALUE_MATE - MAX_PLY - 1 };

enum TBType { WDL, DTZ };

// Index tables, filled once by init()
int MapB1H1H7[SQUARE_NB];
int MapA1D1D4[SQUARE_NB];
int MapKK[10][SQUARE_NB];
int Binomial[6][SQUARE_NB];
int MapPawns[SQUARE_NB];
int LeadPawnIdx[6][SQUARE_NB];
int LeadPawnsSize[6][4];

// Distance of a square from the a1-h8 diagonal: > 0 above it, < 0 below
int off_A1H8(Square s) { return int(rank_of(s)) - int(file_of(s)); }

// File fields are little-endian, the compressed stream big-endian; both are
// read byte by byte so the host order does not matter.
uint32_t read_le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
      v = (v << 8) | p[i];
  return v;
}

// The decoding data of one sub-table: one side to move and, with pawns, one
// file of the leading pawn. Pointers point into the mapped file.
struct PairsData {
  uint8_t flags;
  uint8_t maxSymbolBits, minSymbolBits;
  uint32_t blockCount;
  uint64_t blockBytes;
  uint64_t indexSpan;
  const uint8_t* lowestSymbols; // 16-bit values per code length
  const uint8_t* pairTree;      // 3-byte records per symbol
  uint32_t symbolCount;
  const uint8_t* blockLengths;  // 16-bit values per block
  uint32_t blockLengthCount;
  const uint8_t* sparseEntries; // 6-byte records
  uint64_t sparseEntryCount;
  const uint8_t* blockData;
  std::vector<uint64_t> codeBase;
  std::vector<uint8_t> expansionCount;
  Piece pieceOrder[TBPIECES];
  int groupSize[TBPIECES + 1];
  uint64_t groupFactor[TBPIECES + 1];
  uint16_t dtzMapStart[4];
  uint16_t dtzMapSize[4];

  uint64_t table_size() const {
    int n = 0;
    while (groupSize[n])
        ++n;
    return groupFactor[n];
  }
  int left(uint32_t sym) const { return pairTree[3 * sym] | ((pairTree[3 * sym + 1] & 0xF) << 8); }
  int right(uint32_t sym) const { return (pairTree[3 * sym + 1] >> 4) | (pairTree[3 * sym + 2] << 4); }
};

// One table of one material signature; the WDL and the DTZ table of a
// signature are separate objects sharing the signature fields.
template<TBType Type>
struct TBTable {
  using Ret = typename std::conditional<Type == WDL, WDLScore, int>::type;
  static constexpr int Sides = Type == WDL ? 2 : 1;

  std::atomic<bool> mapDone{false};
  std::atomic<bool> damaged{false}; // a probe met data that cannot be right
  std::atomic<bool> lostPages{false}; // the file shrank under the mapping
  const uint8_t* mappedBase = nullptr;
  const uint8_t* dtzMaps = nullptr;
  uint64_t mappedLength = 0;
  std::string path;
  Key primaryKey = 0, swappedKey = 0;
  int totalPieces = 0;
  bool withPawns = false;
  bool hasSingletonPiece = false;
  uint8_t pawnCounts[2] = {};
  Color leadColor = WHITE; // in table colours: the first-named side is White
  int pieceCount[PIECE_NB] = {}; // the signature in table colours
  PairsData subTables[Sides][4];

  TBTable() = default;
  explicit TBTable(const std::string& code);
  explicit TBTable(const TBTable<WDL>& wdl);
  ~TBTable() {
    if (mappedBase)
        munmap(const_cast<uint8_t*>(mappedBase), mappedLength);
  }

  PairsData* get(int stm, int file) { return &subTables[stm % Sides][file]; }
  const uint8_t* end() const { return mappedBase + mappedLength; }

  bool shrunk() const { return lostPages.load(std::memory_order_acquire); }

  // Data that breaks the file's own rules: one line, and the table is gone
  void report_damage() {
    if (!damaged.exchange(true))
        std::cerr << "Corrupted table in file " << path << std::endl;
  }
};

template<>
TBTable<WDL>::TBTable(const std::string& code) {

  StateInfo st;
  Position pos;

  pos.set(code, WHITE, &st);
  primaryKey = pos.material_key();
  totalPieces = popcount(pos.pieces());
  withPawns = pos.pieces(PAWN);

  for (Color c : { WHITE, BLACK })
      for (PieceType pt = KNIGHT; pt < KING; ++pt)
          if (popcount(pos.pieces(c, pt)) == 1)
              hasSingletonPiece = true;

  // The side with fewer pawns leads, when both have some
  int whitePawns = pos.count<PAWN>(WHITE), blackPawns = pos.count<PAWN>(BLACK);
  leadColor = blackPawns && (!whitePawns || blackPawns < whitePawns) ? BLACK : WHITE;
  pawnCounts[0] = uint8_t(leadColor == WHITE ? whitePawns : blackPawns);
  pawnCounts[1] = uint8_t(leadColor == WHITE ? blackPawns : whitePawns);

  for (Bitboard b = pos.pieces(); b; )
      pieceCount[pos.piece_on(pop_lsb(b))]++;

  swappedKey = pos.set(code, BLACK, &st).material_key();
}

template<>
TBTable<DTZ>::TBTable(const TBTable<WDL>& wdl) {

  primaryKey = wdl.primaryKey;
  swappedKey = wdl.swappedKey;
  totalPieces = wdl.totalPieces;
  withPawns = wdl.withPawns;
  hasSingletonPiece = wdl.hasSingletonPiece;
  pawnCounts[0] = wdl.pawnCounts[0];
  pawnCounts[1] = wdl.pawnCounts[1];
  leadColor = wdl.leadColor;
  std::copy(wdl.pieceCount, wdl.pieceCount + PIECE_NB, pieceCount);
}


// A file that shrinks while it is mapped (truncated, or rewritten in place
// by a copy over it) leaves pages of the mapping without data: reading one
// raises SIGBUS. Every read of a mapping happens inside a MappingRead, which
// names the mapping to the handler below. The handler marks the table,
// puts a page of zeros where the lost page was and returns: the read
// completes, the reader sees the mark when it is done and discards what it
// read, and the table counts as damaged. Threads that read the zero page
// later, without a fault of their own, check the same mark after their
// reads, so none of them takes the zeros for table data.
//
// The trap: jumping back to the probe from the handler (siglongjmp) would
// be shorter, but it skips the destructors of everything live in between,
// such as the scratch vector of the header parser or a lock: undefined
// behaviour in C++. Here no frame is skipped; the decoder only has to
// survive arbitrary bytes, which it must do for damaged files anyway.
struct ReadRegion {
  const uint8_t* begin;
  const uint8_t* end;
  std::atomic<bool>* lostPages; // null outside a read
};

// Reached from the signal handler: constant-initialised, so that no lazy
// initialisation runs there
thread_local ReadRegion CurrentRead = { nullptr, nullptr, nullptr };

class MappingRead {
public:
  template<TBType Type>
  explicit MappingRead(TBTable<Type>& e) {
    CurrentRead = { e.mappedBase, e.end(), &e.lostPages };
    // The handler must see the region before the first read of the mapping
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~MappingRead() {
    // And the reads end before the region is withdrawn; the reader's check
    // of the mark comes after this
    std::atomic_signal_fence(std::memory_order_seq_cst);
    CurrentRead.lostPages = nullptr;
  }
  MappingRead(const MappingRead&) = delete;
  MappingRead& operator=(const MappingRead&) = delete;
};

struct sigaction PreviousSigbus;
uintptr_t PageSize;

void on_sigbus(int sig, siginfo_t* info, void*) {

  int savedErrno = errno;
  const ReadRegion& r = CurrentRead;
  auto addr = static_cast<const uint8_t*>(info->si_addr);

  // The mapping starts on a page and its last page is all ours, so the
  // page around the address lies wholly inside it
  if (r.lostPages && info->si_code > 0 && addr >= r.begin && addr < r.end)
  {
      r.lostPages->store(true, std::memory_order_seq_cst);
      // Straight to the kernel: a thread sanitizer that saw the new page
      // would take it for a write racing with the other readers, whose
      // reads of it the mark already voids. Every argument is a long, as
      // the system call reads whole registers.
      long page = long(reinterpret_cast<uintptr_t>(addr) & ~(PageSize - 1));
      if (syscall(SYS_mmap, page, long(PageSize), long(PROT_READ),
                  long(MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED), -1L, 0L) != -1)
      {
          errno = savedErrno;
          return;
      }
  }

  // Not a table read: whoever handled the signal before us takes it. A
  // fault repeats when the handler returns; a sent signal is sent again.
  sigaction(SIGBUS, &PreviousSigbus, nullptr);
  if (info->si_code <= 0)
      raise(sig);
  errno = savedErrno;
}

void install_sigbus_handler() {

  static bool installed = false;
  if (installed)
      return;
  installed = true;

  PageSize = uintptr_t(sysconf(_SC_PAGESIZE));
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &PreviousSigbus);
}


// The registry: both tables of every signature under both material keys,
// Robin Hood hashing on the key's low bits. The last bucket stays empty so
// that every walk ends there at the latest.
class TBTables {

  struct Entry {
    Key key;
    TBTable<WDL>* wdl;
    TBTable<DTZ>* dtz;

    template<TBType Type> TBTable<Type>* get() const {
      return (TBTable<Type>*)(Type == WDL ? (void*)wdl : (void*)dtz);
    }
  };

  static constexpr int Size = 1 << 12;
  Entry hashTable[Size + 1];
  std::deque<TBTable<WDL>> wdlTable;
  std::deque<TBTable<DTZ>> dtzTable;

  void insert(Key key, TBTable<WDL>* wdl, TBTable<DTZ>* dtz) {
    uint32_t homeBucket = key & (Size - 1);
    Entry entry{ key, wdl, dtz };

    for (uint32_t bucket = homeBucket; bucket < Size; ++bucket)
    {
        Key otherKey = hashTable[bucket].key;
        if (otherKey == key || !hashTable[bucket].get<WDL>())
        {
            hashTable[bucket] = entry;
            return;
        }

        // The entry farther from its home bucket keeps the place
        uint32_t otherHomeBucket = otherKey & (Size - 1);
        if (otherHomeBucket > homeBucket)
        {
            std::swap(entry, hashTable[bucket]);
            key = otherKey;
            homeBucket = otherHomeBucket;
        }
    }
    std::cerr << "TB hash table size too low!" << std::endl;
    exit(EXIT_FAILURE);
  }

public:
  template<TBType Type>
  TBTable<Type>* get(Key key) {
    for (const Entry* entry = &hashTable[key & (Size - 1)]; ; ++entry)
        if (entry->key == key || !entry->get<Type>())
            return entry->get<Type>();
  }

  void clear() {
    std::memset(hashTable, 0, sizeof(hashTable));
    wdlTable.clear();
    dtzTable.clear();
  }

  size_t size() const { return wdlTable.size(); }
  void add(const std::vector<PieceType>& pieces);
};

TBTables TBTables;


// Finds a table file on the directory list
class TBFile {
public:
  static std::string Paths;

  // The first regular file of that name on the directory list, opened for
  // reading (its path in `found`); -1 if there is none. Only a regular file
  // can be a table: a FIFO named like one blocks the open or the first read
  // for good, a device or a directory holds no table. Such names are passed
  // over, and reported when `report` is set (once per scan: the scan looks
  // every name up once). The type is checked again on the descriptor,
  // opened without blocking, because the name may change after the stat.
  static int open(const std::string& name, std::string* found, bool report) {
    std::stringstream ss(Paths);
    std::string dir;
    while (std::getline(ss, dir, ':'))
    {
        if (dir.empty())
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (::stat(path.c_str(), &st))
            continue;

        int fd = S_ISREG(st.st_mode) ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        if (fd != -1 && !fstat(fd, &st) && S_ISREG(st.st_mode))
        {
            if (found)
                *found = path;
            return fd;
        }
        if (fd != -1)
            ::close(fd);
        if (report && !S_ISREG(st.st_mode))
            std::cerr << "Unusable tablebase file " << path << ": not a regular file" << std::endl;
    }
    return -1;
  }

  // Maps the opened file read-only and closes the descriptor. A file of the
  // wrong size is reported and treated as missing: a table directory is
  // outside input and must not end the game.
  static bool map(int fd, const std::string& path, const uint8_t** base, uint64_t* length) {
    *base = nullptr;
    *length = 0;

    struct stat statbuf;
    if (fstat(fd, &statbuf) || statbuf.st_size % 64 != 16)
    {
        ::close(fd);
        std::cerr << "Corrupt tablebase file " << path << std::endl;
        return false;
    }

    void* addr = mmap(nullptr, statbuf.st_size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (addr == MAP_FAILED)
    {
        std::cerr << "Could not mmap() " << path << std::endl;
        return false;
    }
    madvise(addr, statbuf.st_size, MADV_RANDOM);

    *base = static_cast<const uint8_t*>(addr);
    *length = uint64_t(statbuf.st_size);
    return true;
  }
};

std::string TBFile::Paths;


void TBTables::add(const std::vector<PieceType>& pieces) {

  std::string code;
  for (PieceType pt : pieces)
      code += "PNBRQK"[pt - 1];

  code.insert(code.find('K', 1), "v");

  int fd = TBFile::open(code + ".rtbw", nullptr, true);
  if (fd == -1)
      return;
  ::close(fd);

  // The DTZ file is only opened by a probe; an unusable one is named now
  if ((fd = TBFile::open(code + ".rtbz", nullptr, true)) != -1)
      ::close(fd);

  MaxCardinality = std::max(int(pieces.size()), MaxCardinality);

  wdlTable.emplace_back(code);
  dtzTable.emplace_back(wdlTable.back());

  insert(wdlTable.back().primaryKey, &wdlTable.back(), &dtzTable.back());
  insert(wdlTable.back().swappedKey, &wdlTable.back(), &dtzTable.back());
}


// Reads the header fields in order; running past the end of the mapping
// only marks the reader as failed.
struct Reader {
  const uint8_t* base;
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;

  const uint8_t* take(uint64_t bytes) {
    if (!ok || bytes > uint64_t(end - p))
    {
        ok = false;
        return base; // Never read: the caller checks ok before use
    }
    const uint8_t* at = p;
    p += bytes;
    return at;
  }
  uint32_t u8() { const uint8_t* at = take(1); return ok ? *at : 0; }
  uint32_t u16() { const uint8_t* at = take(2); return ok ? read_le(at, 2) : 0; }
  uint32_t u32() { const uint8_t* at = take(4); return ok ? read_le(at, 4) : 0; }
  void align(uint64_t to) {
    uint64_t pos = uint64_t(p - base);
    take((to - pos % to) % to);
  }
};


// The piece sequence of a sub-table must order the signature's pieces with
// the leading pawns first (then the other side's pawns), else the index of
// a position would be meaningless.
template<typename T>
bool check_pieces(const T& e, const PairsData* d) {

  for (int i = 0; i < e.withPawns * (e.pawnCounts[0] + e.pawnCounts[1]); ++i)
      if (d->pieceOrder[i] != make_piece(i < e.pawnCounts[0] ? e.leadColor : ~e.leadColor, PAWN))
          return false;

  int count[PIECE_NB] = {};
  for (int i = 0; i < e.totalPieces; ++i)
      count[d->pieceOrder[i]]++;
  return std::equal(count, count + PIECE_NB, e.pieceCount);
}

// Splits the piece sequence of one sub-table into groups and computes the
// multiplier of each group's index. The order pair says where the leading
// group (and with pawns on both sides the other side's pawns) stand among
// the factors. False when the header describes no valid encoding.
template<typename T>
bool set_groups(const T& e, PairsData* d, const int order[2], int file) {

  int n = 0, firstLen = e.withPawns ? 0 : e.hasSingletonPiece ? 3 : 2;
  d->groupSize[n] = 1;

  for (int i = 1; i < e.totalPieces; ++i)
      if (--firstLen > 0 || d->pieceOrder[i] == d->pieceOrder[i - 1])
          d->groupSize[n]++;
      else
          d->groupSize[++n] = 1;

  d->groupSize[++n] = 0;

  bool pp = e.withPawns && e.pawnCounts[1];
  int freeSquares = 64 - d->groupSize[0] - (pp ? d->groupSize[1] : 0);
  int next = pp ? 2 : 1;
  uint64_t factor = 1;
  bool placed[2] = { false, !pp };

  for (int k = 0; next < n || k == order[0] || k == order[1]; ++k)
      if (k == order[0])
      {
          d->groupFactor[0] = factor;
          factor *= e.withPawns          ? LeadPawnsSize[d->groupSize[0]][file]
                  : e.hasSingletonPiece ? 31332 : 462;
          placed[0] = true;
      }
      else if (k == order[1])
      {
          if (!pp)
              return false;
          d->groupFactor[1] = factor;
          factor *= Binomial[d->groupSize[1]][48 - d->groupSize[0]];
          placed[1] = true;
      }
      else
      {
          if (next >= n || d->groupSize[next] > 5)
              return false;
          d->groupFactor[next] = factor;
          factor *= Binomial[d->groupSize[next]][freeSquares];
          freeSquares -= d->groupSize[next];
          ++next;
      }

  d->groupFactor[n] = factor;
  return placed[0] && placed[1];
}

// Number of values each symbol expands to, minus one. A symbol whose pair
// refers to itself, directly or not, or to a symbol that does not exist,
// makes the table unusable.
bool set_symlen(PairsData* d, uint32_t s, std::vector<uint8_t>& state) {

  state[s] = 1; // In progress

  int right = d->right(s);
  if (right == 0xFFF)
  {
      d->expansionCount[s] = 0;
      state[s] = 2;
      return true;
  }

  uint32_t children[] = { uint32_t(d->left(s)), uint32_t(right) };
  for (uint32_t c : children)
  {
      if (c >= d->symbolCount || state[c] == 1)
          return false;
      if (!state[c] && !set_symlen(d, c, state))
          return false;
  }

  int count = d->expansionCount[children[0]] + d->expansionCount[children[1]] + 1;
  if (count > 255)
      return false;

  d->expansionCount[s] = uint8_t(count);
  state[s] = 2;
  return true;
}

// The size block of one sub-table: block geometry and the Huffman code
bool set_sizes(PairsData* d, Reader& r) {

  d->flags = uint8_t(r.u8());

  if (d->flags & 0x80) // One value for the whole sub-table
  {
      d->minSymbolBits = uint8_t(r.u8());
      d->blockCount = d->blockLengthCount = 0;
      d->sparseEntryCount = 0;
      return r.ok;
  }

  uint32_t blockBits = r.u8(), spanBits = r.u8();
  uint32_t padding = r.u8();
  d->blockCount = r.u32();
  d->maxSymbolBits = uint8_t(r.u8());
  d->minSymbolBits = uint8_t(r.u8());

  // Code lengths beyond 32 bits would outrun the 64-bit bit buffer
  if (   !r.ok || blockBits > 30 || spanBits > 40
      || d->minSymbolBits < 1 || d->maxSymbolBits < d->minSymbolBits || d->maxSymbolBits > 32)
      return false;

  d->blockBytes = uint64_t(1) << blockBits;
  d->indexSpan = uint64_t(1) << spanBits;
  d->sparseEntryCount = (d->table_size() + d->indexSpan - 1) / d->indexSpan;
  d->blockLengthCount = d->blockCount + padding;
  if (d->blockLengthCount < d->blockCount)
      return false;

  int codeLengths = d->maxSymbolBits - d->minSymbolBits + 1;
  d->lowestSymbols = r.take(2 * uint64_t(codeLengths));
  if (!r.ok)
      return false;

  // The lowest code of each length, left-aligned in 64 bits
  d->codeBase.assign(codeLengths, 0);
  for (int i = codeLengths - 2; i >= 0; --i)
      d->codeBase[i] = (d->codeBase[i + 1] + read_le(d->lowestSymbols + 2 * i, 2)
                                            - read_le(d->lowestSymbols + 2 * (i + 1), 2)) / 2;
  for (int i = 0; i < codeLengths; ++i)
      d->codeBase[i] <<= 64 - i - d->minSymbolBits;

  d->symbolCount = r.u16();
  d->pairTree = r.take(3 * uint64_t(d->symbolCount));
  if (d->symbolCount & 1)
      r.u8();
  if (!r.ok)
      return false;

  d->expansionCount.assign(d->symbolCount, 0);
  std::vector<uint8_t> state(d->symbolCount, 0);
  for (uint32_t s = 0; s < d->symbolCount; ++s)
      if (!state[s] && !set_symlen(d, s, state))
          return false;

  return true;
}

// DTZ value maps, one set per file whose values go through a map
bool set_dtz_map(TBTable<DTZ>& e, Reader& r, int files) {

  e.dtzMaps = r.p;

  for (int f = 0; f < files; ++f)
  {
      PairsData* d = e.get(0, f);
      if (!(d->flags & 2))
          continue;

      bool wide = d->flags & 16;
      if (wide)
          r.align(2);
      for (int i = 0; i < 4; ++i)
      {
          uint32_t count = wide ? r.u16() : r.u8();
          uint64_t start = uint64_t(r.p - e.dtzMaps) / (wide ? 2 : 1);
          if (start > 0xFFFF)
              return false;
          d->dtzMapStart[i] = uint16_t(start);
          d->dtzMapSize[i] = uint16_t(count);
          r.take(uint64_t(count) * (wide ? 2 : 1));
      }
  }
  r.align(2);
  return r.ok;
}

// Parses the header of a freshly mapped file. Every region is checked
// against the mapping, so that decoding never reads outside it.
template<TBType Type>
bool set(TBTable<Type>& e, const uint8_t* data) {

  Reader r{ e.mappedBase, data, e.end() };
  r.u8(); // Format flags: we know them from the material signature

  const int sides = Type == WDL && e.primaryKey != e.swappedKey ? 2 : 1;
  const int files = e.withPawns ? 4 : 1;
  const bool pp = e.withPawns && e.pawnCounts[1];

  for (int f = 0; f < files; ++f)
  {
      uint32_t b1 = r.u8(), b2 = pp ? r.u8() : 0xFF;
      int order[2][2] = { { int(b1 & 0xF), int(b2 & 0xF) }, { int(b1 >> 4), int(b2 >> 4) } };

      for (int k = 0; k < e.totalPieces; ++k)
      {
          uint32_t b = r.u8();
          for (int s = 0; s < sides; ++s)
              e.get(s, f)->pieceOrder[k] = Piece(s ? b >> 4 : b & 0xF);
      }
      if (!r.ok)
          return false;

      for (int s = 0; s < sides; ++s)
          if (   !check_pieces(e, e.get(s, f))
              || !set_groups(e, e.get(s, f), order[s], f))
              return false;
  }

  r.align(2);

  for (int f = 0; f < files; ++f)
      for (int s = 0; s < sides; ++s)
          if (!set_sizes(e.get(s, f), r))
              return false;

  if constexpr (Type == DTZ)
      if (!set_dtz_map(e, r, files))
          return false;

  for (int f = 0; f < files; ++f)
      for (int s = 0; s < sides; ++s)
      {
          PairsData* d = e.get(s, f);
          d->sparseEntries = r.take(6 * d->sparseEntryCount);
      }

  for (int f = 0; f < files; ++f)
      for (int s = 0; s < sides; ++s)
      {
          PairsData* d = e.get(s, f);
          d->blockLengths = r.take(2 * uint64_t(d->blockLengthCount));
      }

  for (int f = 0; f < files; ++f)
      for (int s = 0; s < sides; ++s)
      {
          PairsData* d = e.get(s, f);
          r.align(64);
          d->blockData = r.take(uint64_t(d->blockCount) * d->blockBytes);
      }

  return r.ok;
}

// The table's file name for the probed position: the side of the table's
// first-named colour first.
std::string file_code(const Position& pos, Key primaryKey) {

  std::string w, b;
  for (PieceType pt = KING; pt >= PAWN; --pt)
  {
      w += std::string(popcount(pos.pieces(WHITE, pt)), "PNBRQK"[pt - 1]);
      b += std::string(popcount(pos.pieces(BLACK, pt)), "PNBRQK"[pt - 1]);
  }
  return pos.material_key() == primaryKey ? w + "v" + b : b + "v" + w;
}

std::mutex MapMutex[2];

// Maps and parses the table on first use; null when it cannot be probed
template<TBType Type>
const uint8_t* mapped(TBTable<Type>& e, const Position& pos) {

  if (e.mapDone.load(std::memory_order_acquire))
      return e.damaged.load(std::memory_order_relaxed) ? nullptr : e.mappedBase;

  std::lock_guard<std::mutex> lock(MapMutex[Type]);

  if (e.mapDone.load(std::memory_order_relaxed))
      return e.damaged.load(std::memory_order_relaxed) ? nullptr : e.mappedBase;

  std::string code = file_code(pos, e.primaryKey);
  int fd = TBFile::open(code + (Type == WDL ? ".rtbw" : ".rtbz"), &e.path, false);

  if (fd != -1 && TBFile::map(fd, e.path, &e.mappedBase, &e.mappedLength))
  {
      constexpr uint8_t Magics[][4] = { { 0x71, 0xE8, 0x23, 0x5D }, { 0xD7, 0x66, 0x0C, 0xA5 } };
      bool ok;
      {
          MappingRead read(e);
          ok = !std::memcmp(e.mappedBase, Magics[Type], 4) && set(e, e.mappedBase + 4);
      }
      if (!ok || e.shrunk())
          e.report_damage();
  }

  e.mapDone.store(true, std::memory_order_release);
  return e.damaged.load(std::memory_order_relaxed) ? nullptr : e.mappedBase;
}


// Big-endian word of up to 8 bytes at a file offset; bytes past the end of
// the mapping read as zero (a valid stream never needs them).
uint64_t read_be(const uint8_t* base, uint64_t length, uint64_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
      v = (v << 8) | (at + i < length ? base[at + i] : 0);
  return v;
}

// The value stored at index idx of a sub-table, or -1 if the data is
// inconsistent. Symbols expand by pairs into runs of values; the sparse
// index names a block near the index, and the block is decoded up to it.
template<typename T>
int decompress_pairs(const T& e, const PairsData* d, uint64_t idx) {

  if (d->flags & 0x80)
      return d->minSymbolBits;

  if (idx >= d->table_size())
      return -1;

  uint64_t k = idx / d->indexSpan;
  const uint8_t* entry = d->sparseEntries + 6 * k;
  uint64_t block = read_le(entry, 4);
  int64_t offset = int64_t(read_le(entry + 4, 2))
                 + int64_t(idx % d->indexSpan) - int64_t(d->indexSpan / 2);

  auto blockLength = [&](uint64_t b) { return int64_t(read_le(d->blockLengths + 2 * b, 2)); };

  if (block >= d->blockLengthCount)
      return -1;

  while (offset < 0)
  {
      if (block == 0)
          return -1;
      offset += blockLength(--block) + 1;
  }

  while (offset > blockLength(block))
  {
      offset -= blockLength(block) + 1;
      if (++block >= d->blockLengthCount)
          return -1;
  }

  if (block >= d->blockCount)
      return -1;

  const uint64_t length = e.mappedLength;
  uint64_t at = uint64_t(d->blockData - e.mappedBase) + block * d->blockBytes;
  uint64_t buf64 = read_be(e.mappedBase, length, at, 8);
  int buf64Size = 64;
  at += 8;
  uint32_t sym;

  for (;;)
  {
      size_t len = 0; // Index of the code length, 0 for the shortest
      while (buf64 < d->codeBase[len])
          ++len;

      sym = uint32_t((buf64 - d->codeBase[len]) >> (64 - len - d->minSymbolBits))
          + read_le(d->lowestSymbols + 2 * len, 2);

      if (sym >= d->symbolCount)
          return -1;

      if (offset <= d->expansionCount[sym])
          break;

      offset -= d->expansionCount[sym] + 1;
      len += d->minSymbolBits;
      buf64 <<= len;
      buf64Size -= int(len);

      if (buf64Size <= 32)
      {
          buf64Size += 32;
          buf64 |= read_be(e.mappedBase, length, at, 4) << (64 - buf64Size);
          at += 4;
      }
  }

  // Walk the pairs down to the single value. Counts fall at every step in
  // the file that was parsed; the pairs are checked again all the same, as
  // the file may have changed since.
  while (d->expansionCount[sym])
  {
      uint32_t left = d->left(sym), right = d->right(sym), next = left;
      if (left >= d->symbolCount || right >= d->symbolCount)
          return -1;
      if (offset > d->expansionCount[left])
      {
          offset -= d->expansionCount[left] + 1;
          next = right;
      }
      if (d->expansionCount[next] >= d->expansionCount[sym])
          return -1;
      sym = next;
  }

  return d->left(sym);
}

// DTZ values in full moves or through a map become plies
int map_score(const TBTable<DTZ>& e, const PairsData* d, int value, WDLScore wdl) {

  constexpr int WDLMap[] = { 1, 3, 0, 2, 0 };
  int m = WDLMap[wdl + 2];

  if (d->flags & 2)
  {
      if (value >= d->dtzMapSize[m])
          return -1;
      int width = d->flags & 16 ? 2 : 1;
      uint64_t at = uint64_t(e.dtzMaps - e.mappedBase) + width * uint64_t(d->dtzMapStart[m] + value);
      if (at + width > e.mappedLength)
          return -1;
      value = int(read_le(e.mappedBase + at, width));
  }

  if (   (wdl == TB_WIN  && !(d->flags & 4))
      || (wdl == TB_LOSS && !(d->flags & 8))
      ||  wdl == TB_CURSED_WIN
      ||  wdl == TB_BLESSED_LOSS)
      value *= 2;

  return value + 1;
}

// Index of the position in the table, then its value. The position is
// first seen from the table's colours, then mirrored into the part of the
// board the table covers.
template<TBType Type>
typename TBTable<Type>::Ret do_probe_table(const Position& pos, TBTable<Type>& e,
                                           WDLScore wdl, ProbeState* result) {

  using Ret = typename TBTable<Type>::Ret;

  Square squares[TBPIECES];
  Piece pieces[TBPIECES];
  int size = 0, leadPawnsCnt = 0;
  Bitboard leadPawns = 0;
  int tbFile = 0;

  bool symmetric = e.primaryKey == e.swappedKey;
  bool flip = pos.material_key() != e.primaryKey || (symmetric && pos.side_to_move() == BLACK);
  int flipSq = flip ? 56 : 0, flipPc = flip ? 8 : 0;
  int stm = int(flip) ^ int(pos.side_to_move());

  auto damaged = [&]() {
      e.report_damage();
      *result = PROBE_FAILED;
      return Ret(0);
  };

  if (e.withPawns)
  {
      Piece pc = Piece(e.get(0, 0)->pieceOrder[0] ^ flipPc);
      leadPawns = pos.pieces(color_of(pc), PAWN);

      for (Bitboard b = leadPawns; b; )
          squares[size++] = Square(int(pop_lsb(b)) ^ flipSq);

      leadPawnsCnt = size;
      std::swap(squares[0], *std::max_element(squares, squares + leadPawnsCnt,
                [](Square a, Square b) { return MapPawns[a] < MapPawns[b]; }));

      tbFile = std::min(int(file_of(squares[0])), 7 - int(file_of(squares[0])));
  }

  // A DTZ table holds one side to move only
  if constexpr (Type == DTZ)
      if (   !(symmetric && !e.withPawns)
          && (e.get(0, tbFile)->flags & 1) != stm)
      {
          *result = PROBE_OPPONENT_SIDE;
          return Ret(0);
      }

  for (Bitboard b = pos.pieces() ^ leadPawns; b; ++size)
  {
      Square s = pop_lsb(b);
      squares[size] = Square(int(s) ^ flipSq);
      pieces[size] = Piece(pos.piece_on(s) ^ flipPc);
  }

  const PairsData* d = e.get(stm, tbFile);

  // Put the pieces in the order the table was encoded in
  for (int i = leadPawnsCnt; i < size - 1; ++i)
      for (int j = i + 1; j < size; ++j)
          if (d->pieceOrder[i] == pieces[j])
          {
              std::swap(pieces[i], pieces[j]);
              std::swap(squares[i], squares[j]);
              break;
          }

  if (file_of(squares[0]) > FILE_D)
      for (int i = 0; i < size; ++i)
          squares[i] = Square(int(squares[i]) ^ 7);

  uint64_t idx;

  if (e.withPawns)
  {
      idx = LeadPawnIdx[leadPawnsCnt][squares[0]];

      std::stable_sort(squares + 1, squares + leadPawnsCnt,
                       [](Square a, Square b) { return MapPawns[a] < MapPawns[b]; });

      for (int i = 1; i < leadPawnsCnt; ++i)
          idx += Binomial[i][MapPawns[squares[i]]];
  }
  else
  {
      if (rank_of(squares[0]) > RANK_4)
          for (int i = 0; i < size; ++i)
              squares[i] = Square(int(squares[i]) ^ 56);

      // Reflect in the diagonal at the first leading piece off it, so that
      // it lies below
      for (int i = 0; i < d->groupSize[0]; ++i)
      {
          if (!off_A1H8(squares[i]))
              continue;

          if (off_A1H8(squares[i]) > 0)
              for (int j = i; j < size; ++j)
                  squares[j] = Square(((squares[j] >> 3) | (squares[j] << 3)) & 63);
          break;
      }

      if (e.hasSingletonPiece)
      {
          Square s0 = squares[0], s1 = squares[1], s2 = squares[2];
          int adjust1 = s1 > s0;
          int adjust2 = (s2 > s0) + (s2 > s1);

          if (off_A1H8(s0))
              idx = (MapA1D1D4[s0] * 63 + (s1 - adjust1)) * 62 + s2 - adjust2;

          else if (off_A1H8(s1))
              idx = (6 * 63 + rank_of(s0) * 28 + MapB1H1H7[s1]) * 62 + s2 - adjust2;

          else if (off_A1H8(s2))
              idx = 6 * 63 * 62 + 4 * 28 * 62 + rank_of(s0) * 7 * 28
                  + (rank_of(s1) - adjust1) * 28 + MapB1H1H7[s2];

          else
              idx = 6 * 63 * 62 + 4 * 28 * 62 + 4 * 7 * 28 + rank_of(s0) * 7 * 6
                  + (rank_of(s1) - adjust1) * 6 + (rank_of(s2) - adjust2);
      }
      else
          idx = MapKK[MapA1D1D4[squares[0]]][squares[1]];
  }

  idx *= d->groupFactor[0];

  // The further groups: combinations of the squares the earlier groups left
  bool remainingPawns = e.withPawns && e.pawnCounts[1];
  for (int next = 1, groupSq = d->groupSize[0]; d->groupSize[next]; groupSq += d->groupSize[next++])
  {
      std::stable_sort(squares + groupSq, squares + groupSq + d->groupSize[next]);
      uint64_t n = 0;

      for (int i = 0; i < d->groupSize[next]; ++i)
      {
          int adjust = int(std::count_if(squares, squares + groupSq,
                                         [&](Square s) { return squares[groupSq + i] > s; }));
          int sq = squares[groupSq + i] - adjust - 8 * remainingPawns;
          if (sq < 0)
              return damaged();
          n += Binomial[i + 1][sq];
      }

      remainingPawns = false;
      idx += n * d->groupFactor[next];
  }

  int value = decompress_pairs(e, d, idx);

  if constexpr (Type == WDL)
  {
      if (value < 0 || value > 4)
          return damaged();
      return WDLScore(value - 2);
  }
  else
  {
      if (value < 0 || (value = map_score(e, d, value, wdl)) < 0)
          return damaged();
      return value;
  }
}

// Value of the position in a table: a draw with the two kings alone,
// PROBE_FAILED if there is no usable table
template<TBType Type>
typename TBTable<Type>::Ret probe_table(const Position& pos, ProbeState* result, WDLScore wdl = TB_DRAW) {

  using Ret = typename TBTable<Type>::Ret;

  if (pos.pieces() == pos.pieces(KING))
      return Ret(TB_DRAW);

  TBTable<Type>* entry = TBTables.get<Type>(pos.material_key());

  if (!entry || !mapped(*entry, pos))
      return *result = PROBE_FAILED, Ret(TB_DRAW);

  Ret value;
  {
      MappingRead read(*entry);
      value = do_probe_table(pos, *entry, wdl, result);
  }

  if (entry->shrunk())
  {
      entry->report_damage();
      return *result = PROBE_FAILED, Ret(TB_DRAW);
  }
  return value;
}

// The tables assume no capture is available; resolve captures (and, for
// DTZ, pawn moves) by searching them first. The result is the better of
// the best zeroing move and the stored value.
template<bool CheckZeroingMoves>
WDLScore search(Position& pos, ProbeState* result) {

  WDLScore value, bestValue = TB_LOSS;
  StateInfo st;

  auto moveList = MoveList<LEGAL>(pos);
  size_t totalCount = moveList.size(), moveCount = 0;

  for (const ExtMove& m : moveList)
  {
      Move move = m.move;
      if (   !pos.capture(move)
          && (!CheckZeroingMoves || type_of(pos.moved_piece(move)) != PAWN))
          continue;

      moveCount++;

      pos.do_move(move, st);
      value = WDLScore(-search<false>(pos, result));
      pos.undo_move(move);

      if (*result == PROBE_FAILED)
          return TB_DRAW;

      if (value > bestValue)
      {
          bestValue = value;

          if (value >= TB_WIN)
          {
              *result = PROBE_BEST_MOVE_ZEROES;
              return value;
          }
      }
  }

  // Every legal move zeroes: the table's value is not needed
  if (moveCount && moveCount == totalCount)
  {
      *result = PROBE_BEST_MOVE_ZEROES;
      return bestValue;
  }

  value = probe_table<WDL>(pos, result);

  if (*result == PROBE_FAILED)
      return TB_DRAW;

  if (bestValue >= value)
  {
      *result = bestValue > TB_DRAW ? PROBE_BEST_MOVE_ZEROES : PROBE_SUCCESS;
      return bestValue;
  }

  *result = PROBE_SUCCESS;
  return value;
}

// DTZ of a position whose best move zeroes the counter
int zeroing_dtz(WDLScore wdl) {
  return wdl == TB_WIN         ?  1
       : wdl == TB_CURSED_WIN  ?  101
       : wdl == TB_BLESSED_LOSS ? -101
       : wdl == TB_LOSS        ? -1 : 0;
}

int sign_of(int v) { return (v > 0) - (v < 0); }

void init_index_tables() {

  int code = 0;
  for (Square s = SQ_A1; s <= SQ_H8; ++s)
      if (off_A1H8(s) < 0)
          MapB1H1H7[s] = code++;

  std::vector<Square> diagonal;
  code = 0;
  for (Square s = SQ_A1; s <= SQ_D4; ++s)
  {
      MapA1D1D4[s] = 0;
      if (off_A1H8(s) < 0 && file_of(s) <= FILE_D)
          MapA1D1D4[s] = code++;
      else if (!off_A1H8(s) && file_of(s) <= FILE_D)
          diagonal.push_back(s);
  }
  for (Square s : diagonal)
      MapA1D1D4[s] = code++;

  // Two kings, the first in the a1-d1-d4 triangle; pairs of kings both on
  // the diagonal come last
  std::vector<std::pair<int, Square>> bothOnDiagonal;
  code = 0;
  for (int idx = 0; idx < 10; ++idx)
      for (Square s1 = SQ_A1; s1 <= SQ_D4; ++s1)
          if (MapA1D1D4[s1] == idx && (idx || s1 == SQ_B1))
              for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2)
              {
                  if ((PseudoAttacks[KING][s1] | s1) & s2)
                      continue;

                  else if (!off_A1H8(s1) && off_A1H8(s2) > 0)
                      continue;

                  else if (!off_A1H8(s1) && !off_A1H8(s2))
                      bothOnDiagonal.emplace_back(idx, s2);

                  else
                      MapKK[idx][s2] = code++;
              }

  for (auto p : bothOnDiagonal)
      MapKK[p.first][p.second] = code++;

  Binomial[0][0] = 1;
  for (int n = 1; n < 64; n++)
      for (int k = 0; k < 6 && k <= n; ++k)
          Binomial[k][n] = (k > 0 ? Binomial[k - 1][n - 1] : 0)
                         + (k < n ? Binomial[k][n - 1] : 0);

  // Pawn squares numbered from the edges inwards, each square and its
  // mirror on the other wing next to each other
  int availableSquares = 47;
  for (int leadPawnsCnt = 1; leadPawnsCnt <= 5; ++leadPawnsCnt)
      for (File f = FILE_A; f <= FILE_D; ++f)
      {
          int idx = 0;
          for (Rank r = RANK_2; r <= RANK_7; ++r)
          {
              Square sq = make_square(f, r);

              if (leadPawnsCnt == 1)
              {
                  MapPawns[sq] = availableSquares--;
                  MapPawns[flip_file(sq)] = availableSquares--;
              }
              LeadPawnIdx[leadPawnsCnt][sq] = idx;
              idx += Binomial[leadPawnsCnt - 1][MapPawns[sq]];
          }
          LeadPawnsSize[leadPawnsCnt][f] = idx;
      }
}

} // namespace


namespace Tablebases {

// Finds the table files on the directory list and registers one WDL and one
// DTZ table per signature whose WDL file exists. Nothing is mapped yet.
void init(const std::string& paths) {

  TBTables.clear();
  MaxCardinality = 0;
  TBFile::Paths = paths;

  if (paths.empty() || paths == "<empty>")
      return;

  static bool indexTablesDone = false;
  if (!indexTablesDone)
  {
      init_index_tables();
      indexTablesDone = true;
  }

  install_sigbus_handler();

  for (PieceType p1 = PAWN; p1 < KING; ++p1)
  {
      TBTables.add({ KING, p1, KING });

      for (PieceType p2 = PAWN; p2 <= p1; ++p2)
      {
          TBTables.add({ KING, p1, p2, KING });
          TBTables.add({ KING, p1, KING, p2 });

          for (PieceType p3 = PAWN; p3 < KING; ++p3)
              TBTables.add({ KING, p1, p2, KING, p3 });

          for (PieceType p3 = PAWN; p3 <= p2; ++p3)
          {
              TBTables.add({ KING, p1, p2, p3, KING });

              for (PieceType p4 = PAWN; p4 <= p3; ++p4)
              {
                  TBTables.add({ KING, p1, p2, p3, p4, KING });

                  for (PieceType p5 = PAWN; p5 <= p4; ++p5)
                      TBTables.add({ KING, p1, p2, p3, p4, p5, KING });

                  for (PieceType p5 = PAWN; p5 < KING; ++p5)
                      TBTables.add({ KING, p1, p2, p3, p4, KING, p5 });
              }

              for (PieceType p4 = PAWN; p4 < KING; ++p4)
              {
                  TBTables.add({ KING, p1, p2, p3, KING, p4 });

                  for (PieceType p5 = PAWN; p5 <= p4; ++p5)
                      TBTables.add({ KING, p1, p2, p3, KING, p4, p5 });
              }
          }

          for (PieceType p3 = PAWN; p3 <= p1; ++p3)
              for (PieceType p4 = PAWN; p4 <= (p1 == p3 ? p2 : p3); ++p4)
                  TBTables.add({ KING, p1, p2, KING, p3, p4 });
      }
  }

  sync_cout << "info string Found " << TBTables.size() << " tablebases" << sync_endl;
}

// WDL of the position for the side to move, captures resolved
WDLScore probe_wdl_score(Position& pos, ProbeState* result) {

  *result = PROBE_SUCCESS;
  return search<false>(pos, result);
}

// Plies to the next zeroing move on the best line, signed by the outcome
// for the side to move; 0 for a draw or a failed probe
int probe_dtz(Position& pos, ProbeState* result) {

  *result = PROBE_SUCCESS;
  WDLScore wdl = search<true>(pos, result);

  if (*result == PROBE_FAILED || wdl == TB_DRAW)
      return 0;

  if (*result == PROBE_BEST_MOVE_ZEROES)
      return zeroing_dtz(wdl);

  int dtz = probe_table<DTZ>(pos, result, wdl);

  if (*result == PROBE_FAILED)
      return 0;

  if (*result != PROBE_OPPONENT_SIDE)
      return (dtz + 100 * (wdl == TB_BLESSED_LOSS || wdl == TB_CURSED_WIN)) * sign_of(wdl);

  // The table holds the other side to move: one ply of search
  StateInfo st;
  int minDTZ = 0xFFFF;

  for (const ExtMove& m : MoveList<LEGAL>(pos))
  {
      Move move = m.move;
      bool zeroing = pos.capture(move) || type_of(pos.moved_piece(move)) == PAWN;

      pos.do_move(move, st);

      // A zeroing move's value comes from the WDL table alone
      dtz = zeroing ? -zeroing_dtz(search<false>(pos, result))
                    : -probe_dtz(pos, result);

      // A mating move is the shortest win there is
      if (dtz == 1 && pos.checkers() && !MoveList<LEGAL>(pos).size())
          minDTZ = 1;

      // The child's distance is one ply shorter than ours
      if (!zeroing)
          dtz += sign_of(dtz);

      if (dtz < minDTZ && sign_of(dtz) == sign_of(wdl))
          minDTZ = dtz;

      pos.undo_move(move);

      if (*result == PROBE_FAILED)
          return 0;
  }

  // No legal move: the side to move is mated
  return minDTZ == 0xFFFF ? -1 : minDTZ;
}

// Ranks the root moves by DTZ: moves that keep a win within the fifty-move
// rule first, then cursed wins, draws, blessed losses and losses.
bool root_probe(Position& pos, Search::RootMoves& rootMoves) {

  ProbeState result = PROBE_SUCCESS;
  StateInfo st;

  int cnt50 = pos.rule50_count();
  bool rep = pos.has_repeated();
  int dtz, bound = 900;

  for (auto& m : rootMoves)
  {
      pos.do_move(m.pv[0], st);

      if (pos.rule50_count() == 0)
          dtz = zeroing_dtz(WDLScore(-probe_wdl_score(pos, &result)));
      else
      {
          dtz = -probe_dtz(pos, &result);
          dtz = dtz > 0 ? dtz + 1 : dtz < 0 ? dtz - 1 : dtz;
      }

      // A mate is the shortest win
      if (dtz == 2 && pos.checkers() && !MoveList<LEGAL>(pos).size())
          dtz = 1;

      pos.undo_move(m.pv[0]);

      if (result == PROBE_FAILED)
          return false;

      int r =  dtz > 0 ? (dtz + cnt50 <= 99 && !rep ? 1000 : 1000 - (dtz + cnt50))
             : dtz < 0 ? (-dtz * 2 + cnt50 < 100 ? -1000 : -1000 + (-dtz + cnt50))
             : 0;
      m.tablebaseRank = r;

      m.tablebaseScore =  r >= bound ? VALUE_MATE - MAX_PLY - 1
                        : r >  0     ? Value((std::max( 3, r - 800) * int(PawnValueEg)) / 200)
                        : r == 0     ? VALUE_DRAW
                        : r > -bound ? Value((std::min(-3, r + 800) * int(PawnValueEg)) / 200)
                        :             -VALUE_MATE + MAX_PLY + 1;
  }

  return true;
}

// Ranks the root moves by WDL alone, when DTZ tables are missing
bool root_probe_wdl(Position& pos, Search::RootMoves& rootMoves) {

  static const int WDLToRank[] = { -1000, -899, 0, 899, 1000 };

  ProbeState result = PROBE_SUCCESS;
  StateInfo st;

  for (auto& m : rootMoves)
  {
      pos.do_move(m.pv[0], st);
      WDLScore wdl = WDLScore(-probe_wdl_score(pos, &result));
      pos.undo_move(m.pv[0]);

      if (result == PROBE_FAILED)
          return false;

      m.tablebaseRank = WDLToRank[wdl + 2];
      m.tablebaseScore = Value(WDLToValue[wdl + 2]);
  }

  return true;
}

// Before each search: keep the search on the moves that preserve the best
// outcome, and stop in-search probes when the root ranking is final. The
// in-search probes start at probeDepth, for positions of at most probeLimit
// pieces ("SyzygyProbeDepth", "SyzygyProbeLimit").
RootProbe rank_root_moves(Position& pos, Search::RootMoves& rootMoves, int probeDepth, int probeLimit) {

  RootProbe probe;
  probe.probeDepth = probeDepth;
  probe.cardinality = probeLimit;
  bool dtzAvailable = true;

  if (probe.cardinality > MaxCardinality)
  {
      probe.cardinality = MaxCardinality;
      probe.probeDepth = 0;
  }

  if (probe.cardinality >= popcount(pos.pieces()) && !pos.can_castle(ANY_CASTLING))
  {
      probe.rootInTB = root_probe(pos, rootMoves);

      if (!probe.rootInTB)
      {
          dtzAvailable = false;
          probe.rootInTB = root_probe_wdl(pos, rootMoves);
      }
  }

  if (probe.rootInTB)
  {
      std::stable_sort(rootMoves.begin(), rootMoves.end(),
                       [](const Search::RootMove& a, const Search::RootMove& b) {
                           return a.tablebaseRank > b.tablebaseRank; });

      if (dtzAvailable || rootMoves[0].tablebaseScore <= VALUE_DRAW)
          probe.cardinality = 0;
  }
  else
      for (auto& m : rootMoves)
          m.tablebaseRank = 0;

  return probe;
}

std::ostream& operator<<(std::ostream& os, WDLScore wdl) {

  switch (wdl) {
  case TB_LOSS:         return os << "Loss";
  case TB_BLESSED_LOSS: return os << "Blessed loss";
  case TB_DRAW:         return os << "Draw";
  case TB_CURSED_WIN:   return os << "Cursed win";
  case TB_WIN:          return os << "Win";
  default:              return os << "None";
  }
}

std::ostream& operator<<(std::ostream& os, ProbeState state) {

  switch (state) {
  case PROBE_OPPONENT_SIDE:    return os << "Probed opponent side";
  case PROBE_FAILED:           return os << "Failed";
  case PROBE_SUCCESS:          return os << "Success";
  case PROBE_BEST_MOVE_ZEROES: return os << "Best move zeroes DTZ";
  default:                     return os << "None";
  }
}

} // namespace Tablebases

} // namespace Vantrel
