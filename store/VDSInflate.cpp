// Inflating one large zlib stream on several threads.
//
// Ranges. The deflate data behind the 2-byte zlib header is cut evenly into a few ranges per
// thread (kRangesPerThread, each at least kMinRange bytes). The first range starts at the data's
// start; every other one looks for a start of its own.
//
// Finding block starts (FindStart, the ranges' searches run on the threads). From the range's
// cut on, for at most kMaxSearch bytes, every bit is tried as one of two kinds of start:
//  - a dynamic block's header: the block type reads "dynamic", the counts are in range (at most
//    286 literal/length and 30 distance codes), the code-length code is complete (its code space
//    summed from a table, four lengths at a time), and then the whole header reads as zlib would
//    take it (no over-subscribed or incomplete code, an end-of-block code present);
//  - the lengths of a stored block at a byte: LEN is the complement of NLEN, the byte before
//    holds nothing but a zero header and zero padding (below 32), and a block that can start
//    there follows the block (a fixed one, a dynamic header that reads, or one more stored block
//    passing the same test). Such a range starts at the block's body, as the header's place
//    in the byte before cannot be known.
// A candidate is taken only when a probe decodes the next kProbeBlocks blocks from it (or up to
// the final one) without error. Fixed-code blocks are not looked for: nearly any bits read as
// one. A range without a start is left to the range before it, and starts that are not in
// increasing order are dropped.
//
// Decoding (one job per range). The first range decodes bytes straight into the output. The
// others decode into 16-bit symbols: a byte, or a window marker for a back-reference that reaches
// before the range's start (256 + 32768 + r for the byte r < 0 before it). A copy within the
// range copies markers as they are, since they are counted from the range's start. A range
// stops at the end of a block that ends exactly at a later range's start (for a stored body:
// after that block's lengths), or after the final block. It gives up when it runs past more than
// kMaxPassed later starts, and at the next block's end once the first range has failed.
//
// Confirming. The first range starts where the stream does. A later range is used only when the
// range used before it stopped exactly at its start: a place where a true decoding ends a block
// is a block boundary, so every range in this chain starts on one. Ranges off the chain (false
// starts, or passed over) are dropped. The chain must end with the final block, yield exactly
// the expected size and leave room for the Adler-32 trailer behind it.
//
// Resolving window markers. A range's markers name at most 32 KiB before its start: the end of
// the ranges before it in the chain. So the last 32 KiB of each range are resolved first, one
// range after the other in chain order, each from bytes that are final already. After that the
// rest of every range names only final bytes: those are resolved on the threads, together with
// each range's Adler-32, and the combined sum must match the trailer. A marker that reaches
// before the stream's start fails the attempt.
//
// Memory. The first range needs none of its own. A later range's symbol buffer starts at its
// share of the output (plus a quarter and kExtra) and grows by half when needed, never past the
// output's size and a little slack; every buffer and every growth is drawn from one budget of
// twice the output's symbols (four bytes per byte of output) plus a little per range, and a range
// that cannot have more gives up. A search's probe decodes into at most kProbeSymbols symbols. Any
// failure (a spent budget and bad_alloc included) makes InflateParallel return false, and the
// caller inflates on one thread, which alone decides whether a stream is damaged.
#include "store/VDSInflate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <libdeflate.h>
#include <memory>
#include <vector>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/VDSThreads.h"

namespace {

// Deflate's window: how far back a back-reference may reach.
constexpr std::int64_t kWindow = 32768;
// How far past its cut a range's start is looked for; deflate blocks are far shorter, so a
// range without a start in this distance holds none that can be found (fixed-code blocks).
constexpr std::size_t kMaxSearch = 256u << 10;
// Later ranges' starts a range may run past (their start was not a true one) before the whole
// attempt is given up: a stream that misleads the search this often is decoded faster by one
// thread than by a range that takes over the work of the others.
constexpr std::size_t kMaxPassed = 1;

// ---------------------------------------------------------------------------------------------
// Reading bits: least significant bit first, from a 64-bit buffer refilled a whole word at a
// time while at least eight bytes remain. Past the end it reads zeros; the caller finds out by
// the position.

class TBitReader {
 public:
  TBitReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}

  void Seek(std::uint64_t Bit) {
    FPos = static_cast<std::size_t>(Bit / 8);
    FBuf = 0;
    FLeft = 0;
    Refill();
    Consume(static_cast<unsigned>(Bit % 8));
  }

  // Brings the buffer to at least 56 bits. False once it has read well past the end.
  bool Refill() {
    if (FPos + 8 <= FSize) {
      std::uint64_t w;
      std::memcpy(&w, FData + FPos, 8);
      FBuf |= w << FLeft;
      FPos += (63 - FLeft) >> 3;
      FLeft |= 56;
      return true;
    }
    while (FLeft <= 56) {
      FBuf |= std::uint64_t(FPos < FSize ? FData[FPos] : 0) << FLeft;
      ++FPos;
      FLeft += 8;
    }
    return FPos <= FSize + 16;
  }

  std::uint64_t Peek() const { return FBuf; }
  void Consume(unsigned N) {
    FBuf >>= N;
    FLeft -= N;
  }
  std::uint32_t Bits(unsigned N) {
    const auto v = static_cast<std::uint32_t>(FBuf & ((std::uint64_t(1) << N) - 1));
    Consume(N);
    return v;
  }
  void AlignToByte() { Consume(FLeft & 7); }
  std::uint64_t Position() const { return std::uint64_t(FPos) * 8 - FLeft; }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
  std::uint64_t FBuf = 0;
  unsigned FLeft = 0;
};

// 64 bits of Data from bit Bit on (zeros past the end); at least 57 of them are meaningful.
std::uint64_t PeekAt(const std::uint8_t* Data, std::size_t Size, std::uint64_t Bit) {
  const std::size_t at = static_cast<std::size_t>(Bit / 8);
  std::uint64_t w = 0;
  if (at + 8 <= Size) {
    std::memcpy(&w, Data + at, 8);
  } else {
    for (std::size_t i = at; i < Size; ++i) w |= std::uint64_t(Data[i]) << (8 * (i - at));
  }
  return w >> (Bit % 8);
}

// ---------------------------------------------------------------------------------------------
// Huffman decoding tables. An entry (32 bits): bits 0-3 the bits of the code to consume, bits
// 4-7 its kind, bits 8-15 the extra bits that follow (or a subtable's index bits), bits 16-31
// its value (a literal, a length or distance base, a subtable's offset). Codes longer than the
// main table's index continue in a subtable.

enum : std::uint32_t { kLiteral = 0x10, kEndOfBlock = 0x20, kSubtable = 0x40, kInvalid = 0x80 };

constexpr unsigned kLitBits = 11, kDistBits = 8, kCodeLenBits = 7;
// Main table and every subtable a complete code can need: 2^11 + 288 * 2^4, 2^8 + 32 * 2^7.
constexpr std::size_t kLitTableSize = 6656, kDistTableSize = 4352, kCodeLenTableSize = 128;

enum class TCode { CodeLengths, LitLen, Dist };

struct TBase {
  std::uint16_t Base;
  std::uint8_t Extra;
};
constexpr TBase kLengthBase[29] = {{3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},
                                   {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},
                                   {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},  {83, 4},  {99, 4},  {115, 4},
                                   {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}};
constexpr TBase kDistBase[30] = {{1, 0},     {2, 0},     {3, 0},     {4, 0},     {5, 1},     {7, 1},
                                 {9, 2},     {13, 2},    {17, 3},    {25, 3},    {33, 4},    {49, 4},
                                 {65, 5},    {97, 5},    {129, 6},   {193, 6},   {257, 7},   {385, 7},
                                 {513, 8},   {769, 8},   {1025, 9},  {1537, 9},  {2049, 10}, {3073, 10},
                                 {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12}, {16385, 13}, {24577, 13}};

std::uint32_t SymbolEntry(TCode Kind, unsigned Sym) {
  switch (Kind) {
    case TCode::CodeLengths:
      return kLiteral | Sym << 16;
    case TCode::LitLen:
      if (Sym < 256) return kLiteral | Sym << 16;
      if (Sym == 256) return kEndOfBlock;
      if (Sym < 286) return std::uint32_t(kLengthBase[Sym - 257].Extra) << 8 | std::uint32_t(kLengthBase[Sym - 257].Base) << 16;
      return kInvalid;  // 286 and 287 exist only in the fixed code and are never valid
    case TCode::Dist:
      if (Sym < 30) return std::uint32_t(kDistBase[Sym].Extra) << 8 | std::uint32_t(kDistBase[Sym].Base) << 16;
      return kInvalid;
  }
  return kInvalid;
}

// Builds the table of the canonical code with the given lengths (each 0 to 15). False for the
// codes zlib refuses: an over-subscribed code, or an incomplete one, unless it is a code of
// lengths with no code at all or with a single code of one bit.
bool BuildTable(const std::uint8_t* Lens, unsigned N, TCode Kind, unsigned Bits, std::uint32_t* Table,
                std::size_t Capacity) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < N; ++s) ++count[Lens[s]];
  count[0] = 0;
  int left = 1;
  unsigned max = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    left = 2 * left - static_cast<int>(count[len]);
    if (left < 0) return false;
    if (count[len]) max = len;
  }
  const std::size_t mainSize = std::size_t(1) << Bits;
  std::fill(Table, Table + mainSize, std::uint32_t(kInvalid));
  if (max == 0) return Kind == TCode::Dist;  // no distances: a block of literals only
  if (left > 0 && (Kind == TCode::CodeLengths || max != 1)) return false;

  unsigned next[16] = {};
  unsigned code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::uint16_t rev[288];
  std::uint8_t subBits[1u << kLitBits] = {};
  const unsigned mask = static_cast<unsigned>(mainSize - 1);
  bool anyLong = false;
  for (unsigned s = 0; s < N; ++s) {
    const unsigned len = Lens[s];
    if (!len) continue;
    unsigned c = next[len]++, r = 0;
    for (unsigned b = 0; b < len; ++b, c >>= 1) r = (r << 1) | (c & 1);
    rev[s] = static_cast<std::uint16_t>(r);
    if (len <= Bits) {
      const std::uint32_t e = SymbolEntry(Kind, s) | len;
      for (unsigned i = r; i < mainSize; i += 1u << len) Table[i] = e;
    } else {
      subBits[r & mask] = static_cast<std::uint8_t>(std::max<unsigned>(subBits[r & mask], len - Bits));
      anyLong = true;
    }
  }
  if (!anyLong) return true;
  std::size_t offset = mainSize;
  for (unsigned p = 0; p < mainSize; ++p) {
    if (!subBits[p]) continue;
    const std::size_t size = std::size_t(1) << subBits[p];
    if (offset + size > Capacity) return false;
    Table[p] = kSubtable | std::uint32_t(subBits[p]) << 8 | std::uint32_t(offset) << 16;
    std::fill(Table + offset, Table + offset + size, std::uint32_t(kInvalid));
    offset += size;
  }
  for (unsigned s = 0; s < N; ++s) {
    const unsigned len = Lens[s];
    if (len <= Bits) continue;
    const unsigned r = rev[s];
    std::uint32_t* sub = Table + (Table[r & mask] >> 16);
    const std::size_t size = std::size_t(1) << subBits[r & mask];
    const std::uint32_t e = SymbolEntry(Kind, s) | (len - Bits);
    for (std::size_t i = r >> Bits; i < size; i += std::size_t(1) << (len - Bits)) sub[i] = e;
  }
  return true;
}

// The entry for the next code in the bit buffer (at least 15 bits in it), its bits consumed.
inline std::uint32_t DecodeSymbol(TBitReader& R, const std::uint32_t* Table, unsigned Bits) {
  std::uint32_t e = Table[R.Peek() & ((1u << Bits) - 1)];
  if (e & kSubtable) {
    R.Consume(Bits);
    e = Table[(e >> 16) + (R.Peek() & ((1u << ((e >> 8) & 0xFF)) - 1))];
  }
  R.Consume(e & 0xF);
  return e;
}

struct TTables {
  std::uint32_t Lit[kLitTableSize];
  std::uint32_t Dist[kDistTableSize];
};

const TTables& FixedTables() {
  static const std::unique_ptr<TTables> fixed = [] {
    auto t = std::make_unique<TTables>();
    std::uint8_t lens[288];
    std::fill(lens, lens + 144, 8);
    std::fill(lens + 144, lens + 256, 9);
    std::fill(lens + 256, lens + 280, 7);
    std::fill(lens + 280, lens + 288, 8);
    BuildTable(lens, 288, TCode::LitLen, kLitBits, t->Lit, kLitTableSize);
    std::fill(lens, lens + 32, 5);
    BuildTable(lens, 32, TCode::Dist, kDistBits, t->Dist, kDistTableSize);
    return t;
  }();
  return *fixed;
}

// Reads a dynamic block's header (after its first three bits) and builds its two tables.
bool ReadDynamicHeader(TBitReader& R, TTables& T) {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  R.Refill();
  const unsigned nlit = R.Bits(5) + 257, ndist = R.Bits(5) + 1, ncode = R.Bits(4) + 4;
  if (nlit > 286 || ndist > 30) return false;
  std::uint8_t codeLens[19] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    R.Refill();
    codeLens[kOrder[i]] = static_cast<std::uint8_t>(R.Bits(3));
  }
  std::uint32_t codeTable[kCodeLenTableSize];
  if (!BuildTable(codeLens, 19, TCode::CodeLengths, kCodeLenBits, codeTable, kCodeLenTableSize)) return false;
  std::uint8_t lens[286 + 30];
  for (unsigned n = 0; n < nlit + ndist;) {
    if (!R.Refill()) return false;
    const std::uint32_t e = DecodeSymbol(R, codeTable, kCodeLenBits);
    if (e & kInvalid) return false;
    const unsigned sym = e >> 16;
    if (sym < 16) {
      lens[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (n == 0) return false;
      value = lens[n - 1];
      repeat = 3 + R.Bits(2);
    } else if (sym == 17) {
      repeat = 3 + R.Bits(3);
    } else {
      repeat = 11 + R.Bits(7);
    }
    if (n + repeat > nlit + ndist) return false;
    std::fill(lens + n, lens + n + repeat, value);
    n += repeat;
  }
  if (lens[256] == 0) return false;  // a block must be able to end
  return BuildTable(lens, nlit, TCode::LitLen, kLitBits, T.Lit, kLitTableSize) &&
         BuildTable(lens + nlit, ndist, TCode::Dist, kDistBits, T.Dist, kDistTableSize);
}

// ---------------------------------------------------------------------------------------------
// Where a range starts: at a block's header, or inside a stored block just after its lengths
// (the block's header and padding lie in the byte before them, where they cannot be placed).

enum class TStartKind { Header, StoredBody };

struct TStart {
  bool Found = false;
  TStartKind Kind = TStartKind::Header;
  std::uint64_t Bit = 0;
  std::uint32_t StoredLen = 0;
};

// The code space (in 128ths) that four code-length code lengths of 3 bits each take.
constexpr auto kCodeSpace4 = [] {
  std::array<std::uint8_t, 4096> t{};
  for (unsigned v = 0; v < 4096; ++v)
    for (unsigned f = 0; f < 4; ++f) {
      const unsigned len = (v >> (3 * f)) & 7;
      if (len) t[v] = static_cast<std::uint8_t>(t[v] + (128u >> len));
    }
  return t;
}();

// Does a dynamic block header that zlib would accept start at Bit? The block type and counts
// (V: the bits from Bit on) and a complete code for the code lengths are tested first, cheaply.
bool DynamicHeaderAt(const std::uint8_t* Data, std::size_t Size, std::uint64_t Bit, std::uint64_t V, TTables& Scratch) {
  if (((V >> 1) & 3) != 2 || ((V >> 3) & 31) > 29 || ((V >> 8) & 31) > 29) return false;
  const unsigned ncode = static_cast<unsigned>((V >> 13) & 15) + 4;
  const std::uint64_t c = PeekAt(Data, Size, Bit + 17) & ((std::uint64_t(1) << (3 * ncode)) - 1);
  unsigned space = 0;
  for (unsigned f = 0; f < 60; f += 12) space += kCodeSpace4[(c >> f) & 0xFFF];
  if (space != 128) return false;
  TBitReader r(Data, Size);
  r.Seek(Bit + 3);
  return ReadDynamicHeader(r, Scratch) && r.Position() <= std::uint64_t(Size) * 8;
}

bool DynamicHeaderAt(const std::uint8_t* Data, std::size_t Size, std::uint64_t Bit, TTables& Scratch) {
  return DynamicHeaderAt(Data, Size, Bit, PeekAt(Data, Size, Bit), Scratch);
}

// Do a stored block's lengths stand at byte At? The byte before must hold only the zero header
// and zero padding every encoder writes, and the block must be followed by something that can
// be a block header.
bool StoredLengthsAt(const std::uint8_t* Data, std::size_t Size, std::size_t At, TTables& Scratch, int Depth = 0) {
  if (At == 0 || At + 4 > Size || Data[At - 1] >= 32) return false;
  const unsigned len = Data[At] | Data[At + 1] << 8, nlen = Data[At + 2] | Data[At + 3] << 8;
  if (len != (~nlen & 0xFFFFu)) return false;
  const std::size_t next = At + 4 + len;
  if (next >= Size) return false;
  switch ((Data[next] >> 1) & 3) {
    case 0:
      return Depth > 0 || StoredLengthsAt(Data, Size, next + 1, Scratch, Depth + 1);
    case 1:
      return true;
    case 2:
      return DynamicHeaderAt(Data, Size, std::uint64_t(next) * 8, Scratch);
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding one range. The first range writes bytes straight into the output; the others write
// 16-bit symbols: 0-255 a byte, 256 + 32768 + r (r from -32768 to -1) the byte r places before
// the range's start, not known until the range before is done.

template <typename TSym>
class TRangeDecoder {
 public:
  static constexpr bool kMarkers = sizeof(TSym) > 1;
  // Room the fast path may write past a symbol: a whole match plus one copy word.
  static constexpr std::size_t kSlack = 258 + 8;

  TRangeDecoder(const std::uint8_t* In, std::size_t InSize, std::size_t Limit)
      : FReader(In, InSize), FIn(In), FInSize(In ? InSize : 0), FLimit(Limit), FTables(std::make_unique<TTables>()) {}

  // Decodes into a fixed buffer (the output itself) of exactly Cap symbols.
  void UseBuffer(TSym* Data, std::size_t Cap) {
    FData = Data;
    FCap = Cap;
  }
  // Decodes into a buffer of its own, first sized for Expected symbols; the buffer and its
  // growth are taken from Budget (symbols shared by all ranges). False when it is spent.
  bool UseOwnBuffer(std::size_t Expected, std::atomic<std::int64_t>& Budget) {
    FBudget = &Budget;
    FGrows = true;
    return Take(std::min(Expected, FLimit) + kSlack);
  }

  // Decodes from Start until a block ends where a later range starts (Stops, in increasing
  // order), or until the final block ends. False for anything a valid stream cannot hold, when
  // it runs past more than kMaxPassed later starts, or once Abort is set (at a block's end).
  // At most MaxBlocks blocks are decoded (true when they all are).
  bool Run(const TStart& Start, const std::vector<TStart>& Stops, std::size_t FirstStop,
           const std::atomic<bool>* Abort = nullptr, std::size_t MaxBlocks = SIZE_MAX) {
    FCount = 0;
    FMinRef = 0;
    StopAt = SIZE_MAX;
    Final = false;
    FReader.Seek(Start.Bit);
    if (Start.Kind == TStartKind::StoredBody && !CopyStored(Start.StoredLen)) return false;
    std::size_t j = FirstStop, passed = 0;
    const std::uint64_t total = std::uint64_t(FInSize) * 8;
    for (std::size_t blocks = 0;; ++blocks) {
      const std::uint64_t pos = FReader.Position();
      if (pos > total || (Abort && Abort->load(std::memory_order_relaxed))) return false;
      if (blocks == MaxBlocks) return true;
      for (; j < Stops.size() && (!Stops[j].Found || Stops[j].Bit < pos); ++j)
        if (Stops[j].Found && ++passed > kMaxPassed) return false;
      if (j < Stops.size() && Stops[j].Kind == TStartKind::Header && Stops[j].Bit == pos) {
        StopAt = j;
        EndBit = pos;
        return true;
      }
      FReader.Refill();
      const bool final = FReader.Bits(1) != 0;
      const unsigned type = FReader.Bits(2);
      bool ok;
      if (type == 0) {
        FReader.AlignToByte();
        const unsigned len = FReader.Bits(16), nlen = FReader.Bits(16);
        if (len != (~nlen & 0xFFFFu)) return false;
        const std::uint64_t body = FReader.Position();
        if (!final && j < Stops.size() && Stops[j].Kind == TStartKind::StoredBody && Stops[j].Bit == body) {
          StopAt = j;
          EndBit = body;
          return true;
        }
        FReader.Seek(body);
        ok = CopyStored(len);
      } else if (type == 1) {
        ok = Block(FixedTables());
      } else if (type == 2) {
        ok = ReadDynamicHeader(FReader, *FTables) && Block(*FTables);
      } else {
        ok = false;
      }
      if (!ok) return false;
      if (final) {
        EndBit = FReader.Position();
        Final = true;
        return EndBit <= total;
      }
    }
  }

  TSym* Data() const { return FData; }
  std::size_t Count() const { return FCount; }
  // The lowest position before the range's start that a back-reference named (0: none).
  std::int64_t MinRef() const { return FMinRef; }

  std::size_t StopAt = SIZE_MAX;
  std::uint64_t EndBit = 0;
  bool Final = false;

 private:
  // Makes room for N more symbols when the buffer may grow (never beyond the limit and the
  // slack); true when there is room for them.
  bool Ensure(std::size_t N) {
    if (FCap - FCount >= N) return true;
    if (!FGrows || FCount + N > FLimit + kSlack) return false;
    return Take(std::min(std::max(FCap + FCap / 2, FCount + N), FLimit + kSlack));
  }

  // A buffer of Cap symbols holding the ones decoded so far, paid for from the budget.
  bool Take(std::size_t Cap) {
    const auto more = static_cast<std::int64_t>(Cap - FCap);
    if (FBudget->fetch_sub(more) < more) {
      FBudget->fetch_add(more);
      return false;
    }
    std::unique_ptr<TSym[]> grown(new TSym[Cap]);
    if (FCount) std::memcpy(grown.get(), FData, FCount * sizeof(TSym));
    FOwn = std::move(grown);
    FData = FOwn.get();
    FCap = Cap;
    return true;
  }

  bool CopyStored(std::uint32_t Len) {
    const std::uint64_t at = FReader.Position() / 8;
    if (at + Len > FInSize || !Ensure(Len)) return false;
    std::copy(FIn + at, FIn + at + Len, FData + FCount);
    FCount += Len;
    FReader.Seek((at + Len) * 8);
    return true;
  }

  // A back-reference of Len symbols Dist back, with room for them. Fast: room for a copy word
  // more, which the copy may write beyond them.
  bool Copy(std::size_t Len, std::size_t Dist, bool Fast) {
    TSym* dst = FData + FCount;
    if (Dist > FCount) {
      if constexpr (!kMarkers) {
        return false;  // before the stream's start
      } else {
        const std::int64_t from = std::int64_t(FCount) - std::int64_t(Dist);
        FMinRef = std::min(FMinRef, from);
        for (std::size_t n = 0; n < Len; ++n) {
          const std::int64_t at = from + std::int64_t(n);
          dst[n] = at < 0 ? static_cast<TSym>(256 + kWindow + at) : FData[at];
        }
      }
    } else if (Fast && Dist * sizeof(TSym) >= 8) {
      const TSym* src = dst - Dist;
      for (std::size_t n = 0; n < Len; n += 8 / sizeof(TSym)) std::memcpy(dst + n, src + n, 8);
    } else if (Dist == 1) {
      std::fill(dst, dst + Len, dst[-1]);
    } else {
      const TSym* src = dst - Dist;
      for (std::size_t n = 0; n < Len; ++n) dst[n] = src[n];
    }
    FCount += Len;
    return true;
  }

  // Decodes one Huffman-coded block. The reader and the output position live in locals here,
  // where the compiler can keep them in registers.
  bool Block(const TTables& T) {
    TBitReader r = FReader;
    TSym* out = FData;
    std::size_t count = FCount, cap = FCap;
    bool ended = false;
    for (;;) {
      if (!r.Refill()) break;
      if (cap - count < kSlack && FGrows) {
        FCount = count;
        Ensure(kSlack);
        out = FData;
        cap = FCap;
      }
      const bool roomy = cap - count >= kSlack;
      std::uint32_t e = DecodeSymbol(r, T.Lit, kLitBits);
      if (e & kLiteral) {
        if (count == cap) break;
        out[count++] = static_cast<TSym>(e >> 16);
        if (!roomy) continue;
        // Most of a photograph is literals: two more fit in the bits already read.
        e = DecodeSymbol(r, T.Lit, kLitBits);
        if (e & kLiteral) {
          out[count++] = static_cast<TSym>(e >> 16);
          e = DecodeSymbol(r, T.Lit, kLitBits);
          if (e & kLiteral) {
            out[count++] = static_cast<TSym>(e >> 16);
            continue;
          }
        }
        if (!r.Refill()) break;
      }
      if (e & (kEndOfBlock | kInvalid)) {
        ended = (e & kEndOfBlock) != 0;
        break;
      }
      const std::size_t len = (e >> 16) + r.Bits((e >> 8) & 0xFF);
      const std::uint32_t d = DecodeSymbol(r, T.Dist, kDistBits);
      if (d & kInvalid) break;
      const std::size_t dist = (d >> 16) + r.Bits((d >> 8) & 0xFF);
      if (len > cap - count) break;
      FCount = count;
      if (!Copy(len, dist, cap - count >= len + 8)) break;
      count = FCount;
    }
    FReader = r;
    FCount = count;
    return ended;
  }

  TBitReader FReader;
  const std::uint8_t* FIn;
  std::size_t FInSize;
  std::size_t FLimit;
  std::unique_ptr<TTables> FTables;
  std::unique_ptr<TSym[]> FOwn;
  std::atomic<std::int64_t>* FBudget = nullptr;
  TSym* FData = nullptr;
  std::size_t FCap = 0, FCount = 0;
  bool FGrows = false;
  std::int64_t FMinRef = 0;
};

// The first start of a range at or after byte From and before byte To: a place where a block
// header (or a stored block's lengths) plausibly stands, confirmed by decoding the next few
// blocks from it.
TStart FindStart(const std::uint8_t* Data, std::size_t Size, std::size_t From, std::size_t To) {
  constexpr std::size_t kProbeBlocks = 3, kProbeSymbols = 4u << 20;
  auto scratch = std::make_unique<TTables>();
  std::atomic<std::int64_t> budget{kProbeSymbols * 2};
  TRangeDecoder<std::uint16_t> probe(Data, Size, kProbeSymbols);
  if (!probe.UseOwnBuffer(64u << 10, budget)) return {};
  const std::vector<TStart> none;
  for (std::size_t at = From; at < To; ++at) {
    TStart s;
    s.Found = true;
    // The bit offsets in this byte where the block type reads "dynamic" (bits 1 and 2 after
    // the offset are 0 and 1), from one word: most offsets end here.
    const std::uint64_t w = PeekAt(Data, Size, std::uint64_t(at) * 8);
    for (unsigned dynamic = static_cast<unsigned>((~w >> 1) & (w >> 2) & 0xFF); dynamic; dynamic &= dynamic - 1) {
      const auto b = static_cast<unsigned>(__builtin_ctz(dynamic));
      s.Bit = std::uint64_t(at) * 8 + b;
      if (DynamicHeaderAt(Data, Size, s.Bit, w >> b, *scratch) && probe.Run(s, none, 0, nullptr, kProbeBlocks)) return s;
    }
    if (StoredLengthsAt(Data, Size, at, *scratch)) {
      s.Kind = TStartKind::StoredBody;
      s.Bit = std::uint64_t(at + 4) * 8;
      s.StoredLen = Data[at] | Data[at + 1] << 8;
      if (probe.Run(s, none, 0, nullptr, kProbeBlocks)) return s;
    }
  }
  return {};
}

// Turns N symbols into bytes at Out; Start is the output at the range's start (the markers name
// the bytes before it).
void Resolve(const std::uint16_t* Sym, std::size_t N, std::uint8_t* Out, const std::uint8_t* Start) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  for (; i + 16 <= N; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sym + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sym + i + 8));
    const __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i), _mm_packus_epi16(a, b));
    } else {
      for (std::size_t k = i; k < i + 16; ++k)
        Out[k] = Sym[k] < 256 ? static_cast<std::uint8_t>(Sym[k]) : Start[std::int64_t(Sym[k]) - 256 - kWindow];
    }
  }
#endif
  for (; i < N; ++i) Out[i] = Sym[i] < 256 ? static_cast<std::uint8_t>(Sym[i]) : Start[std::int64_t(Sym[i]) - 256 - kWindow];
}

}  // namespace

unsigned InflateThreads(std::size_t Size) {
  // Below 4 MiB the threads win too little over libdeflate on one thread. Three of every four
  // cores: on a machine with other work, the slowest range sets the pace, and a thread per core
  // is slower than fewer.
  constexpr std::size_t kMinSize = 4u << 20;
  constexpr std::size_t kPerThread = 512u << 10;
  constexpr unsigned kMinCores = 4, kMaxThreads = 8;
  if (Size < kMinSize) return 1;
  const unsigned threads = WorkerThreads(kMaxThreads, kMinCores, TCoreShare::ThreeQuarters);
  return static_cast<unsigned>(std::min<std::size_t>(threads, Size / kPerThread));
}

namespace {

// Ranges per thread, and the least compressed bytes worth a range of its own.
constexpr unsigned kRangesPerThread = 3;
constexpr std::size_t kMinRange = 4u << 10;

bool InflateRanges(const std::uint8_t* In, std::size_t InSize, std::uint8_t* Out, std::size_t Size, unsigned Threads) {
  // The zlib header: deflate with a 32 KiB window, no preset dictionary; the trailer's four
  // bytes come after the data.
  if (!In || !Out || Threads < 2 || InSize < 2 + 4 + 4 * Threads || Size == 0) return false;
  // A stream that barely compresses is mostly stored blocks, which one thread copies at memory
  // speed.
  if (InSize >= Size - Size / 64) return false;
  if ((In[0] & 0x0F) != 8 || (In[0] >> 4) != 7 || (In[1] & 0x20) != 0 || (In[0] * 256u + In[1]) % 31 != 0) return false;
  const std::uint8_t* data = In + 2;
  const std::size_t dataSize = InSize - 2;

  // Where each range starts: the first at the data's start, the others at the first plausible
  // block start after an even cut. There are a few ranges per thread, taken by the threads in
  // turn, so that a thread the system holds back delays only a small range.
  const auto n = static_cast<unsigned>(
      std::clamp<std::size_t>(dataSize / kMinRange, 2, std::size_t(Threads) * kRangesPerThread));
  std::vector<TStart> starts(n);
  std::vector<std::size_t> cut(n + 1);
  for (unsigned i = 0; i < n; ++i) cut[i] = dataSize / n * i;
  cut[n] = dataSize;
  starts[0].Found = true;
  RunJobs(Threads, n - 1, [&](unsigned k) {
    starts[k + 1] = FindStart(data, dataSize, cut[k + 1], std::min(cut[k + 2], cut[k + 1] + kMaxSearch));
  });
  for (unsigned i = 1, last = 0; i < n; ++i) {
    if (!starts[i].Found) continue;
    if (starts[i].Bit <= starts[last].Bit) starts[i].Found = false;  // out of order: drop it
    else last = i;
  }
  unsigned found = 0;
  for (const TStart& s : starts) found += s.Found;
  if (found < 2) return false;

  // Each range decoded by one of the threads. A symbol buffer is sized for the range's share of
  // the output and grows when the data is less even than that; all of them together hold at
  // most twice the output's symbols and a little per range (four bytes per byte of output),
  // which a stream cut into true ranges does not need.
  constexpr std::size_t kExtra = 64u << 10;
  std::atomic<std::int64_t> budget{static_cast<std::int64_t>(2 * Size + n * (kExtra + 512))};
  TRangeDecoder<std::uint8_t> first(data, dataSize, Size);
  first.UseBuffer(Out, Size);
  std::vector<std::unique_ptr<TRangeDecoder<std::uint16_t>>> rest(n);
  bool firstOk = false;
  std::atomic<bool> abort{false};  // the first range failed: nothing can be used
  std::vector<char> ok(n, 0);
  RunJobs(Threads, n, [&](unsigned i) {
    if (i == 0) {
      firstOk = first.Run(starts[0], starts, 1);
      if (!firstOk) abort = true;
      return;
    }
    if (!starts[i].Found) return;
    const auto share = static_cast<std::size_t>(double(Size) / double(dataSize) * double(cut[i + 1] - cut[i]));
    auto d = std::make_unique<TRangeDecoder<std::uint16_t>>(data, dataSize, Size);
    ok[i] = d->UseOwnBuffer(share + share / 4 + kExtra, budget) && d->Run(starts[i], starts, i + 1, &abort);
    rest[i] = std::move(d);
  });
  if (!firstOk) return false;

  // The ranges that follow one another from the first: each must begin exactly where the one
  // before ended, which proves it began on a true block boundary; the last ends the stream.
  struct TLink {
    unsigned Range;
    std::size_t OutStart, Count;
  };
  std::vector<TLink> chain{{0, 0, first.Count()}};
  std::uint64_t endBit = first.EndBit;
  bool final = first.Final;
  std::size_t next = first.StopAt;
  std::size_t total = first.Count();
  while (!final) {
    if (next >= n || !ok[next]) return false;
    const auto& d = *rest[next];
    if (d.Count() > Size - total) return false;
    chain.push_back({static_cast<unsigned>(next), total, d.Count()});
    total += d.Count();
    endBit = d.EndBit;
    final = d.Final;
    next = d.StopAt;
  }
  if (total != Size) return false;
  const std::size_t trailer = static_cast<std::size_t>((endBit + 7) / 8);
  if (trailer + 4 > dataSize) return false;
  const std::uint32_t expected = std::uint32_t(data[trailer]) << 24 | std::uint32_t(data[trailer + 1]) << 16 |
                                 std::uint32_t(data[trailer + 2]) << 8 | data[trailer + 3];

  // The last 32 KiB of each range, in order: they are the next range's window.
  for (std::size_t c = 1; c < chain.size(); ++c) {
    const TLink& l = chain[c];
    const auto& d = *rest[l.Range];
    if (std::int64_t(l.OutStart) + d.MinRef() < 0) return false;  // reaches before the stream's start
    const std::size_t tail = std::min<std::size_t>(l.Count, kWindow);
    Resolve(d.Data() + l.Count - tail, tail, Out + l.OutStart + l.Count - tail, Out + l.OutStart);
  }
  // The rest of every range at once, and each range's checksum.
  std::vector<uLong> adler(chain.size());
  RunJobs(Threads, static_cast<unsigned>(chain.size()), [&](unsigned c) {
    const TLink& l = chain[c];
    if (c > 0) {
      const std::size_t head = l.Count - std::min<std::size_t>(l.Count, kWindow);
      Resolve(rest[l.Range]->Data(), head, Out + l.OutStart, Out + l.OutStart);
    }
    adler[c] = libdeflate_adler32(1, Out + l.OutStart, l.Count);
  });
  uLong sum = adler[0];
  for (std::size_t c = 1; c < chain.size(); ++c)
    sum = adler32_combine(sum, adler[c], static_cast<z_off_t>(chain[c].Count));
  return sum == expected;
}

}  // namespace

bool InflateParallel(const std::uint8_t* In, std::size_t InSize, std::uint8_t* Out, std::size_t Size,
                     unsigned Threads) {
  try {
    return InflateRanges(In, InSize, Out, Size, Threads);
  } catch (const std::bad_alloc&) {
    return false;  // the sequential way needs no memory of its own
  }
}
