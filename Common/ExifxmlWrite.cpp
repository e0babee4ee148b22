// EXIF converter: writing the XML document into a JPEG as its APP1 segment.
//
// The block is always written in Intel byte order. It is built apart from the JPEG and checked
// against the size an APP1 segment can hold while it grows, so that no document makes the
// writer allocate without bound; the JPEG is changed only once the block is complete.
#include "Common/Exifxml.h"

#include "Common/ExifxmlUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QByteArray>

using namespace zvexif;

namespace {

using Block = std::vector<std::uint8_t>;

// Every size check of the writer ends here, so one message covers all of them.
[[noreturn]] void SizeExceeded() { throw std::runtime_error("APP1 size exceeded!"); }

void CheckRoom(const Block& block, std::uint64_t more) {
  // Testing more on its own first keeps block.size() + more from wrapping around before it is
  // compared.
  if (more > TVExifXML::MaxBlockSize || block.size() + more > TVExifXML::MaxBlockSize) SizeExceeded();
}

// Intel order, low byte first, matching the "II" header that WriteTIFFHeader always writes.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Places the encoded values: inline in the value field, or at the block's end with their
// position in the value field.
void StoreValues(Block& block, TIFDEntryRec& rec, const Block& bytes, bool inlineValue) {
  // Unused bytes of the value field stay zero, inline or not.
  std::memset(rec.Value, 0, sizeof rec.Value);
  if (inlineValue) {
    // At most four bytes fit; a shorter value leaves the rest zero.
    if (!bytes.empty()) std::memcpy(rec.Value, bytes.data(), std::min<std::size_t>(bytes.size(), 4));
    return;
  }
  CheckRoom(block, bytes.size());
  // The offset is the block's size before the append, counted from the TIFF header at block
  // position 0.
  Put32(rec.Value, static_cast<std::uint32_t>(block.size()));
  block.insert(block.end(), bytes.begin(), bytes.end());
}

std::vector<std::string> CheckedItems(const std::string& value, std::uint64_t expected) {
  std::vector<std::string> items = SplitItems(value);
  // A mismatch between the item count and the entry's count raises EInvalidEntrySize instead of
  // writing a partial value.
  if (items.size() != expected) throw EInvalidEntrySize();
  return items;
}

template <typename Put>
void WriteNumbers(Block& block, TIFDEntryRec& rec, const std::string& value, unsigned width, bool inlineValue,
                  Put put) {
  const auto items = CheckedItems(value, rec.Count);
  Block bytes(items.size() * width);
  // StrToInt raises std::invalid_argument on a bad item; put keeps only the low 16 or 32 bits.
  for (std::size_t i = 0; i < items.size(); ++i) put(bytes.data() + i * width, StrToInt(items[i]));
  StoreValues(block, rec, bytes, inlineValue);
}

void WriteRationals(Block& block, TIFDEntryRec& rec, const std::string& value, const char* error) {
  const auto items = CheckedItems(value, rec.Count);
  Block bytes(items.size() * 8);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t slash = items[i].find('/');
    if (slash == std::string::npos) throw std::runtime_error(error);
    // Each item "n/d" gives two 32-bit numbers; a negative part is stored in two's complement, so
    // RATIONAL and SRATIONAL are written alike. An item without '/' raises the given error.
    Put32(bytes.data() + 8 * i, static_cast<std::uint32_t>(StrToInt(std::string_view(items[i]).substr(0, slash))));
    Put32(bytes.data() + 8 * i + 4, static_cast<std::uint32_t>(StrToInt(std::string_view(items[i]).substr(slash + 1))));
  }
  // Eight bytes per item never fit the value field, so rationals always go behind the table, even
  // for a count of zero.
  StoreValues(block, rec, bytes, false);
}


bool IsMainChainIFD(xmlNodePtr node) {
  // Main-chain directories are the IFD elements whose name starts with "IFD"; the rest are only
  // written when an entry points to them.
  return IsElement(node, "IFD") && Attribute(node, "name").compare(0, 3, "IFD") == 0;
}

}  // namespace

qint64 TVExifXML::SaveToJPEG(QByteArray& jpeg, const TVXMLDocument& doc) {
  const auto* d = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
  const std::size_t size = static_cast<std::size_t>(jpeg.size());
  if (size < 2 || d[0] != 0xFF || d[1] != 0xD8) throw std::runtime_error("Invalid JPEG data!");

  // The marker at pos, or 0 at the end of the stream.
  auto marker = [&](std::size_t pos) -> unsigned { return pos + 2 <= size ? unsigned(d[pos]) << 8 | d[pos + 1] : 0; };
  // The end of the segment whose marker stands at pos; the segment must lie inside the stream.
  auto segmentEnd = [&](std::size_t pos) -> std::size_t {
    // The two length bytes must exist before they are read.
    if (pos + 4 > size) throw std::runtime_error("Invalid JPEG data!");
    const std::size_t length = std::size_t(d[pos + 2]) << 8 | d[pos + 3];
    // The length counts its own two bytes, so below two it is invalid; the segment must end within
    // the data.
    if (length < 2 || length > size - pos - 2) throw std::runtime_error("Invalid JPEG data!");
    return pos + 2 + length;
  };

  std::size_t pos = 2;
  // An APP0 segment directly after SOI stays in front of the new APP1.
  if (marker(pos) == 0xFFE0) pos = segmentEnd(pos);
  const std::size_t insertAt = pos;
  while (marker(pos) == 0xFFE1 || marker(pos) == 0xFFE2) pos = segmentEnd(pos);
  // Every APP1 and APP2 segment that follows without a gap is dropped and replaced by the new
  // block.
  const std::size_t dropped = pos - insertAt;

  xmlDocPtr xd = doc.Doc();
  if (!xd || !xd->children) throw std::runtime_error("Invalid EXIF XML : Whithout nodes!");
  xmlNodePtr app1 = nullptr;
  for (xmlNodePtr n = xd->children; n && !app1; n = n->next)
    if (IsElement(n, "ExifAPP1")) app1 = n;
  if (!app1) throw std::runtime_error("Invalid EXIF XML : Whithout ExifAPP1 node!");
  xmlNodePtr header = FindElement(app1, "TIFFHeader");
  if (!header) throw std::runtime_error("Invalid EXIF XML : Whithout TIFFHeader node!");

  Block block;
  // Any exception from here on leaves jpeg untouched, since it is only swapped at the end.
  WriteTIFFHeader(header, block);
  if (block.size() > MaxBlockSize) SizeExceeded();
  // A document without any directory has nothing to say: a bare TIFF header is no EXIF block
  // other programs accept, so no segment is written.
  const bool empty = block.size() <= 8;

  QByteArray out;
  out.reserve(static_cast<qsizetype>(size - dropped + block.size() + 10));
  out.append(jpeg.constData(), static_cast<qsizetype>(insertAt));
  // The length field covers itself (2 bytes), "Exif" with its two NULs (6 bytes) and the block.
  const std::size_t length = block.size() + 8;
  const char segment[10] = {'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                            'E', 'x', 'i', 'f', 0, 0};
  if (!empty) {
    out.append(segment, sizeof segment);
    out.append(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size()));
  }
  out.append(jpeg.constData() + insertAt + dropped, static_cast<qsizetype>(size - insertAt - dropped));
  // Swapping hands the new stream to the caller in one step; the old data is freed with out.
  jpeg.swap(out);
  return jpeg.size();
}

void TVExifXML::WriteTIFFHeader(xmlNodePtr header, Block& block) {
  // ByteOrder must be "MM" or "II", yet the block is written as "II" in both cases.
  const std::string order = NodeText(FindElement(header, "ByteOrder"));
  if (order == "MM") FMotorola = true;
  else if (order == "II") FMotorola = false;
  else throw std::runtime_error("Unknown byte order!");
  FWriting.clear();
  // TIFF header: "II", 42, and the first directory at offset 8, exactly where the first WriteIFD
  // below begins.
  block.assign({'I', 'I', 42, 0, 8, 0, 0, 0});
  // Main-chain directories are written in document order; each one's values and sub-directories
  // follow its table before the next directory starts.
  for (xmlNodePtr n = header->children; n; n = n->next)
    if (IsMainChainIFD(n)) WriteIFD(n, block);
}

std::size_t TVExifXML::WriteIFD(xmlNodePtr ifd, Block& block) {
  if (!IsElement(ifd, "IFD")) return 0;
  // A sub-directory that leads back to one being written would never end.
  if (std::find(FWriting.begin(), FWriting.end(), ifd) != FWriting.end())
    throw std::runtime_error("Invalid EXIF XML : IFD \"" + Attribute(ifd, "name") + "\" points to itself!");

  std::vector<xmlNodePtr> entries;
  for (xmlNodePtr n = ifd->children; n; n = n->next)
    if (IsElement(n, "Entry")) entries.push_back(n);
  // Entry count, twelve bytes per entry and the next-directory offset: three entries give 2 + 36 +
  // 4 = 42 bytes.
  const std::uint64_t tableSize = 2 + 12ull * entries.size() + 4;
  CheckRoom(block, tableSize);
  const std::size_t start = block.size();
  // The table's room is taken first and filled last, so the values and sub-directories written by
  // the entries land behind it.
  block.resize(start + tableSize);

  // The guard pops the directory on every way out, exceptions included, so FWriting holds only the
  // directories still being written.
  FWriting.push_back(ifd);
  struct Pop {
    std::vector<xmlNodePtr>& v;
    ~Pop() { v.pop_back(); }
  } pop{FWriting};

  std::vector<TIFDEntryRec> recs(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) WriteEntry(entries[i], block, recs[i]);

  // IFD0 (or a main-chain name without a number) links to the next main-chain directory.
  std::uint32_t next = 0;
  const std::string name = Attribute(ifd, "name");
  std::int32_t number = 0;
  // "IFD0", "IFD" or "IFD-1" link onward; "IFD1" and higher end the chain with 0. A name not
  // starting with "IFD" never links.
  if (name.compare(0, 3, "IFD") == 0 && (!TryStrToInt(std::string_view(name).substr(3), number) || number < 1)) {
    for (xmlNodePtr n = ifd->next; n; n = n->next)
      if (IsMainChainIFD(n)) {
        // The next main-chain directory starts at the current end, because WriteTIFFHeader writes
        // it next and nothing else is appended in between.
        next = static_cast<std::uint32_t>(block.size());
        break;
      }
  }

  // The pointer is taken only now, because the appends by the entries can reallocate the block.
  std::uint8_t* p = block.data() + start;
  Put16(p, static_cast<std::uint16_t>(entries.size()));
  p += 2;
  for (const auto& r : recs) {
    Put16(p, r.Tag);
    Put16(p + 2, r.Type);
    Put32(p + 4, r.Count);
    std::memcpy(p + 8, r.Value, 4);
    p += 12;
  }
  Put32(p, next);
  // The size includes everything appended for this directory: table, values and sub-directories.
  return block.size() - start;
}

std::size_t TVExifXML::WriteEntry(xmlNodePtr entry, Block& block, TIFDEntryRec& rec) {
  if (!IsElement(entry, "Entry")) return 0;
  const std::size_t start = block.size();
  // Tag, Type and Size go through StrToInt, so a bad text raises std::invalid_argument and the
  // whole write stops.
  rec.Tag = static_cast<std::uint16_t>(StrToInt(NodeText(FindElement(entry, "Tag"))));
  rec.Type = static_cast<std::uint16_t>(StrToInt(NodeText(FindElement(entry, "Type"))));
  rec.Count = static_cast<std::uint32_t>(StrToInt(NodeText(FindElement(entry, "Size"))));
  std::memset(rec.Value, 0, sizeof rec.Value);
  std::string value = NodeText(FindElement(entry, "Value"));

  // An entry that names a sub-directory gets, as its value, the offset where that directory is
  // about to be written; the directory is written before the value, so the offset holds.
  if (xmlNodePtr sub = FindSubIFDNode(entry->parent, rec.Tag)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " 0x%.04X", static_cast<unsigned>(block.size()));
    value = buf;
    WriteIFD(sub, block);
  }

  // Types other than the six numbered here are written as bytes by WriteByteValues.
  switch (rec.Type) {
    case 2: WriteASCIIValue(block, rec, value); break;
    case 3: WriteShortValues(block, rec, value); break;
    case 4: WriteLongValues(block, rec, value); break;
    case 9: WriteSLongValues(block, rec, value); break;
    case 5: WriteRationalValues(block, rec, value); break;
    case 10: WriteSRationalValues(block, rec, value); break;
    default: WriteByteValues(block, rec, value); break;
  }
  // The bytes appended for this entry, including any sub-directory it led to.
  return block.size() - start;
}

xmlNodePtr TVExifXML::FindSubIFDNode(xmlNodePtr ifd, std::uint16_t tag) const {
  const std::string name = FindSubIFDName(tag);
  // The search runs over the children of the directory's parent, so a sub-directory is looked for
  // among the siblings of the directory holding the entry; the first one with the matching name
  // wins.
  if (name.empty() || !ifd || !ifd->parent) return nullptr;
  for (xmlNodePtr n = ifd->parent->children; n; n = n->next)
    if (IsElement(n, "IFD") && Attribute(n, "name") == name) return n;
  return nullptr;
}

void TVExifXML::WriteASCIIValue(Block& block, TIFDEntryRec& rec, const std::string& value) {
  // Exactly count bytes: the text padded with blanks to count - 1 characters, then its NUL when
  // it has count - 1 characters; a longer text is cut.
  CheckRoom(block, rec.Count <= 4 ? 0 : rec.Count);
  // With count 6, "abc" is padded to "abc  " and ends with NUL, 6 bytes; with count 3, "abcd" is
  // cut to "abc" without NUL; count 0 leaves an empty inline value.
  const std::size_t count = rec.Count;
  std::string text = XmlTextToGbk(value);
  if (count > 0 && text.size() < count - 1) text.append(count - 1 - text.size(), ' ');
  if (count > 0 && text.size() == count - 1) text.push_back('\0');
  if (text.size() > count) text.resize(count);
  // Four bytes or fewer fit the value field itself.
  StoreValues(block, rec, Block(text.begin(), text.end()), count <= 4);
}

void TVExifXML::WriteShortValues(Block& block, TIFDEntryRec& rec, const std::string& value) {
  // Two shorts fill the four bytes of the value field, so only counts up to 2 stay inline.
  WriteNumbers(block, rec, value, 2, rec.Count <= 2,
               [](std::uint8_t* p, std::int32_t v) { Put16(p, static_cast<std::uint16_t>(v)); });
}

void TVExifXML::WriteLongValues(Block& block, TIFDEntryRec& rec, const std::string& value) {
  WriteNumbers(block, rec, value, 4, rec.Count == 1,
               [](std::uint8_t* p, std::int32_t v) { Put32(p, static_cast<std::uint32_t>(v)); });
}

void TVExifXML::WriteSLongValues(Block& block, TIFDEntryRec& rec, const std::string& value) {
  WriteNumbers(block, rec, value, 4, rec.Count == 1,
               [](std::uint8_t* p, std::int32_t v) { Put32(p, static_cast<std::uint32_t>(v)); });
}

void TVExifXML::WriteRationalValues(Block& block, TIFDEntryRec& rec, const std::string& value) {
  // RATIONAL and SRATIONAL differ only in this message.
  WriteRationals(block, rec, value, "Invalid rational value!");
}

void TVExifXML::WriteSRationalValues(Block& block, TIFDEntryRec& rec, const std::string& value) {
  WriteRationals(block, rec, value, "Invalid srational value!");
}

void TVExifXML::WriteByteValues(Block& block, TIFDEntryRec& rec, const std::string& value) {
  // SSHORT, FLOAT and DOUBLE values are written as the bytes of their full TIFF width.
  const std::uint64_t bytes = std::uint64_t(rec.Count) * ByteValueWidth(rec.Type);
  // There is one item per byte: an SSHORT entry with count 3 needs six items and, at six bytes,
  // goes behind the table.
  const auto items = CheckedItems(value, bytes);
  Block data(items.size());
  // Only the low eight bits of each item are kept.
  for (std::size_t i = 0; i < items.size(); ++i) data[i] = static_cast<std::uint8_t>(StrToInt(items[i]));
  StoreValues(block, rec, data, bytes <= 4);
}
