// EXIF converter: reading the EXIF segment of a JPEG into the XML document.
//
// Nothing in the block is trusted: every offset, count and value extent is checked against the
// block (in 64 bits); a directory that does not fit is left out, a value that does not fit gives
// an empty Value; chains and pointers that lead back to a directory being read are cut, and the
// depth, the number of directories, entries and value bytes read are capped.
#include "Common/Exifxml.h"

#include "Common/ExifxmlUtil.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <set>

#include <QByteArray>
#include <QIODevice>

using namespace zvexif;

namespace {

constexpr unsigned kMaxIFDs = 64;           // directories read in one block, repeats included
constexpr std::size_t kMaxDepth = 8;        // nesting of sub-directories
constexpr std::size_t kMaxEntries = 16384;  // entries read in one block, repeats included
constexpr std::size_t kMaxValueBytes = 8 * 65536;  // value bytes read in one block
constexpr std::size_t kByteValueShown = 252;       // bytes shown of a byte value

std::string Format(const char* fmt, unsigned long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}


bool Fits(std::span<const std::uint8_t> block, std::uint64_t offset, std::uint64_t size) {
  return offset <= block.size() && size <= block.size() - offset;
}

}  // namespace

void TVExifXML::SwapEntry(TIFDEntryRec& entry) {
  entry.Tag = static_cast<std::uint16_t>((entry.Tag >> 8) | (entry.Tag << 8));
  entry.Type = static_cast<std::uint16_t>((entry.Type >> 8) | (entry.Type << 8));
  std::uint32_t c = entry.Count;
  entry.Count = (c >> 24) | ((c >> 8) & 0xFF00u) | ((c << 8) & 0xFF0000u) | (c << 24);
}

std::uint16_t TVExifXML::Get16(std::span<const std::uint8_t> block, std::size_t pos) const {
  const std::uint8_t* p = block.data() + pos;
  return FMotorola ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t TVExifXML::Get32(const std::uint8_t* p) const {
  return FMotorola ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
                   : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
}

void TVExifXML::LoadFromJPEG(QIODevice& stream, TVXMLDocument& doc) {
  if (!stream.isReadable()) return;
  if (!stream.isSequential() && !stream.seek(0)) return;
  auto readMarker = [&stream](unsigned& value) {
    char b[2];
    if (stream.read(b, 2) != 2) return false;
    value = unsigned(std::uint8_t(b[0])) << 8 | std::uint8_t(b[1]);
    return true;
  };
  unsigned marker = 0, length = 0;
  if (!readMarker(marker) || marker != 0xFFD8) return;
  if (!readMarker(marker)) return;
  if (marker == 0xFFE0) {
    if (!readMarker(length) || length < 2) return;
    if (stream.skip(length - 2) != qint64(length - 2)) return;
    if (!readMarker(marker)) return;
  }
  if (marker != 0xFFE1) return;
  if (!readMarker(length) || length < 2) return;
  // A payload cut short by the end of the stream is read as far as it goes.
  const QByteArray payload = stream.read(length - 2);

  doc.New();
  xmlDocPtr d = doc.Doc();
  xmlNodePtr root = xmlNewDocNode(d, nullptr, BAD_CAST "ExifAPP1", nullptr);
  if (!root) throw std::bad_alloc();
  xmlDocSetRootElement(d, root);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.constData());
  const std::size_t size = static_cast<std::size_t>(payload.size());
  const std::size_t idLen = std::find(bytes, bytes + size, 0) - bytes;
  AddElement(root, "ExifID", GbkToXmlText(std::string_view(payload.constData(), idLen)));
  xmlNodePtr header = AddElement(root, "TIFFHeader");
  std::span<const std::uint8_t> block;
  if (size > 6) block = std::span<const std::uint8_t>(bytes + 6, size - 6);
  ReadTIFFHeader(header, block);
}

void TVExifXML::ReadTIFFHeader(xmlNodePtr header, std::span<const std::uint8_t> block) {
  FReading.clear();
  FIFDsRead = 0;
  FEntriesRead = 0;
  FValueBytesRead = 0;

  const std::string order(reinterpret_cast<const char*>(block.data()), std::min<std::size_t>(block.size(), 2));
  AddElement(header, "ByteOrder", GbkToXmlText(order));
  if (order == "MM") FMotorola = true;
  else if (order == "II") FMotorola = false;
  else throw std::runtime_error("Unknown byte order!");
  if (block.size() < 8) throw std::runtime_error("Invalid TIFF header!");

  AddElement(header, "Flag", Format("0x%.04llX", Get16(block, 2)));
  std::uint32_t offset = Get32(block.data() + 4);
  std::set<std::uint32_t> chain;  // directories of the main chain met so far
  for (unsigned n = 0; offset != 0; ++n) {
    if (!chain.insert(offset).second) break;  // the chain leads back: cut it
    std::size_t pos = ReadIFD(header, block, "IFD" + std::to_string(n), offset);
    if (!Fits(block, pos, 4)) break;
    offset = Get32(block.data() + pos);
  }
}

std::size_t TVExifXML::ReadIFD(xmlNodePtr parent, std::span<const std::uint8_t> block, const std::string& name,
                               std::uint32_t offset) {
  if (FIFDsRead >= kMaxIFDs || FReading.size() >= kMaxDepth) return block.size();
  if (std::find(FReading.begin(), FReading.end(), offset) != FReading.end()) return block.size();
  if (!Fits(block, offset, 2)) return block.size();
  const std::uint16_t count = Get16(block, offset);
  const std::uint64_t tableEnd = std::uint64_t(offset) + 2 + 12ull * count;
  if (tableEnd > block.size() || FEntriesRead + count > kMaxEntries) return block.size();
  ++FIFDsRead;
  FEntriesRead += count;

  xmlNodePtr ifd = AddElement(parent, "IFD");
  if (!name.empty()) xmlSetProp(ifd, BAD_CAST "name", BAD_CAST name.c_str());
  AddElement(ifd, "Count", Format("0x%llX", count));

  FReading.push_back(offset);
  struct Pop {
    std::vector<std::uint32_t>& v;
    ~Pop() { v.pop_back(); }
  } pop{FReading};

  const bool swap = FMotorola != (std::endian::native == std::endian::big);
  for (unsigned i = 0; i < count; ++i) {
    TIFDEntryRec e;
    std::memcpy(&e, block.data() + offset + 2 + 12 * i, sizeof e);
    if (swap) SwapEntry(e);
    xmlNodePtr entry = AddElement(ifd, "Entry");
    AddElement(entry, "Tag", Format("0x%llX", e.Tag));
    AddElement(entry, "Type", std::to_string(e.Type));
    AddElement(entry, "Size", Format("0x%llX", e.Count));
    AddElement(entry, "Value", ValueText(e, block));
    const std::string sub = FindSubIFDName(e.Tag);
    if (!sub.empty()) ReadIFD(parent, block, sub, Get32(e.Value));
  }
  return static_cast<std::size_t>(tableEnd);
}

// The Value text of one entry; "" when the values lie outside the block or the read budget is
// spent.
std::string TVExifXML::ValueText(const TIFDEntryRec& e, std::span<const std::uint8_t> block) {
  // CR LF after every perLine-th item.
  auto items = [](std::string& text, std::uint64_t index, unsigned perLine) {
    if ((index + 1) % perLine == 0) text += "\r\n";
  };
  // Where the values lie: the value field itself, or the block at the offset it holds.
  auto source = [&](bool inlineValue, std::uint64_t bytes) -> const std::uint8_t* {
    if (inlineValue) return e.Value;
    if (bytes == 0) return e.Value;  // nothing to read
    const std::uint32_t offset = Get32(e.Value);
    if (!Fits(block, offset, bytes) || FValueBytesRead + bytes > kMaxValueBytes) return nullptr;
    FValueBytesRead += bytes;
    return block.data() + offset;
  };

  std::string text;
  char buf[40];
  switch (e.Type) {
    case 2: {  // ASCII: the bytes up to the first NUL, at most count
      const std::uint8_t* p = source(e.Count <= 4, e.Count);
      if (!p) return {};
      const std::size_t n = std::find(p, p + e.Count, 0) - p;
      return GbkToXmlText(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    case 3: {  // SHORT
      const std::uint8_t* p = source(e.Count <= 2, 2ull * e.Count);
      if (!p) return {};
      for (std::uint64_t i = 0; i < e.Count; ++i) {
        const std::uint8_t* v = p + 2 * i;
        unsigned x = FMotorola ? (v[0] << 8 | v[1]) : (v[1] << 8 | v[0]);
        std::snprintf(buf, sizeof buf, " 0x%.04X", x);
        text += buf;
        items(text, i, 8);
      }
      return text;
    }
    case 4:    // LONG
    case 9: {  // SLONG (the 32 bits without sign)
      const std::uint8_t* p = source(e.Count == 1, 4ull * e.Count);
      if (!p) return {};
      for (std::uint64_t i = 0; i < e.Count; ++i) {
        std::snprintf(buf, sizeof buf, " 0x%.08X", static_cast<unsigned>(Get32(p + 4 * i)));
        text += buf;
        items(text, i, 4);
      }
      return text;
    }
    case 5:     // RATIONAL
    case 10: {  // SRATIONAL: both shown as signed numbers
      const std::uint8_t* p = source(false, 8ull * e.Count);
      if (!p) return {};
      for (std::uint64_t i = 0; i < e.Count; ++i) {
        std::snprintf(buf, sizeof buf, " %d/%d", static_cast<int>(static_cast<std::int32_t>(Get32(p + 8 * i))),
                      static_cast<int>(static_cast<std::int32_t>(Get32(p + 8 * i + 4))));
        text += buf;
        items(text, i, 4);
      }
      return text;
    }
    default: {  // shown byte by byte
      const unsigned width = ByteValueWidth(e.Type);
      const std::uint64_t bytes = std::uint64_t(e.Count) * width;
      const bool inlineValue = bytes <= 4;
      if (!inlineValue && !Fits(block, Get32(e.Value), bytes)) return {};
      // Only the bytes shown are taken, rounded up to whole values for the byte-order swap.
      const std::uint64_t shown = std::min<std::uint64_t>(bytes, kByteValueShown);
      const std::uint64_t taken = std::min<std::uint64_t>(bytes, (shown + width - 1) / width * width);
      const std::uint8_t* p = source(inlineValue, taken);
      if (!p) return {};
      std::vector<std::uint8_t> v(p, p + taken);
      // Values wider than a byte are shown in Intel order, so that the text does not depend on
      // the block's byte order (the writer always writes Intel order).
      if (FMotorola && width > 1)
        for (std::uint64_t k = 0; k + width <= taken; k += width) std::reverse(v.begin() + k, v.begin() + k + width);
      for (std::uint64_t i = 0; i < shown; ++i) {
        std::snprintf(buf, sizeof buf, " 0x%.02X", v[i]);
        text += buf;
        items(text, i, 16);
      }
      if (bytes >= kByteValueShown) text += "...(共 " + std::to_string(bytes) + " Bytes)";
      return text;
    }
  }
}
