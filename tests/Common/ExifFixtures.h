// Builds small JPEG streams with EXIF blocks in memory, in either byte order, for the EXIF tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QByteArray>

#include <libxml/xpath.h>

#include "Common/Exifxml.h"

namespace fx {

// One directory entry: its values are units of `width` bytes, written in the block's byte order.
struct Entry {
  std::uint16_t tag = 0, type = 0;
  std::uint32_t count = 0;
  unsigned width = 1;
  std::vector<std::uint64_t> units;
  int sub = -1;  // index of the directory a pointer entry refers to
};

inline Entry Short(std::uint16_t tag, std::vector<std::uint64_t> v) {
  auto n = static_cast<std::uint32_t>(v.size());
  return {tag, 3, n, 2, std::move(v)};
}
inline Entry Long(std::uint16_t tag, std::vector<std::uint64_t> v, std::uint16_t type = 4) {
  auto n = static_cast<std::uint32_t>(v.size());
  return {tag, type, n, 4, std::move(v)};
}
inline Entry Rational(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v, std::uint16_t type = 5) {
  Entry e{tag, type, static_cast<std::uint32_t>(v.size()), 4, {}};
  for (auto [n, d] : v) e.units.insert(e.units.end(), {n, d});
  return e;
}
inline Entry Bytes(std::uint16_t tag, std::uint16_t type, std::vector<std::uint64_t> v) {
  auto n = static_cast<std::uint32_t>(v.size());
  return {tag, type, n, 1, std::move(v)};
}
// A value of a fixed-width type shown byte by byte (SSHORT 2, FLOAT 4, DOUBLE 8).
inline Entry Wide(std::uint16_t tag, std::uint16_t type, unsigned width, std::vector<std::uint64_t> v) {
  auto n = static_cast<std::uint32_t>(v.size());
  return {tag, type, n, width, std::move(v)};
}
// ASCII text stored with its NUL; count is the stored length.
inline Entry Ascii(std::uint16_t tag, const std::string& text, bool nul = true) {
  Entry e{tag, 2, 0, 1, {}};
  for (unsigned char c : text) e.units.push_back(c);
  if (nul) e.units.push_back(0);
  e.count = static_cast<std::uint32_t>(e.units.size());
  return e;
}
inline Entry Pointer(std::uint16_t tag, int sub) {
  Entry e{tag, 4, 1, 4, {0}};
  e.sub = sub;
  return e;
}

struct Tiff {
  bool mm = false;
  std::uint16_t mark = 42;
  std::vector<std::vector<Entry>> ifds;
  std::vector<int> chain{0};           // the main chain, by directory index
  std::vector<std::uint32_t> offsets;  // of every directory, set by Build

  void Put(std::vector<std::uint8_t>& b, std::size_t pos, std::uint64_t v, unsigned width) const {
    for (unsigned i = 0; i < width; ++i) {
      unsigned shift = mm ? 8 * (width - 1 - i) : 8 * i;
      b[pos + i] = static_cast<std::uint8_t>(v >> shift);
    }
  }

  std::vector<std::uint8_t> Build() {
    // Directories in index order, each followed by its out-of-line values.
    offsets.assign(ifds.size(), 0);
    std::size_t pos = 8;
    for (std::size_t i = 0; i < ifds.size(); ++i) {
      offsets[i] = static_cast<std::uint32_t>(pos);
      pos += 2 + 12 * ifds[i].size() + 4;
      for (const auto& e : ifds[i])
        if (e.units.size() * e.width > 4) pos += e.units.size() * e.width;
    }
    std::vector<std::uint8_t> b(pos);
    b[0] = b[1] = mm ? 'M' : 'I';
    Put(b, 2, mark, 2);
    Put(b, 4, chain.empty() ? 0 : offsets[chain[0]], 4);
    for (std::size_t i = 0; i < ifds.size(); ++i) {
      std::size_t p = offsets[i];
      Put(b, p, ifds[i].size(), 2);
      std::size_t data = p + 2 + 12 * ifds[i].size() + 4;
      for (std::size_t k = 0; k < ifds[i].size(); ++k) {
        const Entry& e = ifds[i][k];
        std::size_t q = p + 2 + 12 * k;
        Put(b, q, e.tag, 2);
        Put(b, q + 2, e.type, 2);
        Put(b, q + 4, e.count, 4);
        std::size_t at = q + 8;
        if (e.sub >= 0) {
          Put(b, at, offsets[e.sub], 4);
          continue;
        }
        if (e.units.size() * e.width > 4) {
          Put(b, at, data, 4);
          at = data;
          data += e.units.size() * e.width;
        }
        for (std::size_t u = 0; u < e.units.size(); ++u) Put(b, at + u * e.width, e.units[u], e.width);
      }
      std::uint32_t next = 0;
      for (std::size_t c = 0; c + 1 < chain.size(); ++c)
        if (chain[c] == static_cast<int>(i)) next = offsets[chain[c + 1]];
      Put(b, p + 2 + 12 * ifds[i].size(), next, 4);
    }
    return b;
  }
};

// A directory set with every type and the three sub-directories: IFD0 (0) points to EXIF (1)
// and GPS (3), EXIF to InterOp (2); the main chain is IFD0, IFD1 (4).
inline Tiff Camera(bool mm) {
  Tiff t;
  t.mm = mm;
  t.ifds = {
      {Ascii(0x10F, "Canon"), Ascii(0x110, "EOS 5D Mark II"), Short(0x112, {1}), Rational(0x11A, {{72, 1}}),
       Short(0x213, {1, 2}), Pointer(0x8769, 1), Pointer(0x8825, 3)},
      {Bytes(0x9000, 7, {0x30, 0x32, 0x32, 0x30}), Short(0x8827, {100}), Rational(0x829A, {{1, 200}}),
       Rational(0x9201, {{0xFFFFFFFDu, 3}}, 10), Long(0x9999, {0xFFFFFFFEu}, 9), Wide(0xA401, 8, 2, {0x1234, 0xFFFE, 7}),
       Wide(0xA402, 11, 4, {0x3F800000}), Wide(0xA403, 12, 8, {0x400921FB54442D18ull}), Bytes(0xA404, 6, {0xFF, 0x01}),
       Long(0xA002, {4000, 3000}), Pointer(0xA005, 2)},
      {Ascii(0x1, "R98"), Bytes(0x2, 7, {0x30, 0x31, 0x30, 0x30})},
      {Bytes(0x0, 1, {2, 2, 0, 0}), Ascii(0x1, "N"), Rational(0x2, {{35, 1}, {40, 1}, {1234, 100}})},
      {Short(0x103, {6}), Long(0x201, {1234}), Long(0x202, {5678})},
  };
  t.chain = {0, 4};
  return t;
}

inline QByteArray Segment(std::uint16_t marker, const QByteArray& payload) {
  QByteArray s;
  const int length = static_cast<int>(payload.size()) + 2;
  s.append(char(marker >> 8)).append(char(marker & 0xFF)).append(char(length >> 8)).append(char(length & 0xFF));
  return s + payload;
}
inline QByteArray ExifPayload(const std::vector<std::uint8_t>& block) {
  return QByteArray("Exif\0\0", 6) + QByteArray(reinterpret_cast<const char*>(block.data()), qsizetype(block.size()));
}
inline QByteArray App1(const std::vector<std::uint8_t>& block) { return Segment(0xFFE1, ExifPayload(block)); }
inline QByteArray App0() { return Segment(0xFFE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)); }
inline QByteArray Dqt() { return Segment(0xFFDB, QByteArray(65, '\x01')); }
// Start of image, the given segments, a table and end of image.
inline QByteArray Jpeg(std::initializer_list<QByteArray> segments) {
  QByteArray j("\xFF\xD8", 2);
  for (const auto& s : segments) j += s;
  return j + Dqt() + QByteArray("\xFF\xD9", 2);
}

// Reads a JPEG held in memory; the document stays inactive without EXIF.
inline void Read(const QByteArray& jpeg, TVXMLDocument& doc) {
  QBuffer buf;
  buf.setData(jpeg);
  buf.open(QIODevice::ReadOnly);
  TVExifXML().LoadFromJPEG(buf, doc);
}

// Texts of the nodes an XPath expression selects.
inline std::vector<std::string> Texts(const TVXMLDocument& doc, const std::string& path) {
  std::vector<std::string> out;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc.Doc());
  xmlXPathObjectPtr res = xmlXPathEvalExpression(BAD_CAST path.c_str(), ctx);
  if (res && res->nodesetval)
    for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
      xmlChar* s = xmlNodeGetContent(res->nodesetval->nodeTab[i]);
      out.emplace_back(s ? reinterpret_cast<const char*>(s) : "");
      xmlFree(s);
    }
  xmlXPathFreeObject(res);
  xmlXPathFreeContext(ctx);
  return out;
}
inline std::string Text(const TVXMLDocument& doc, const std::string& path) {
  auto t = Texts(doc, path);
  return t.size() == 1 ? t[0] : "<" + std::to_string(t.size()) + " nodes>";
}
// The Value text of the entry with tag in the directory name.
inline std::string Value(const TVXMLDocument& doc, const std::string& ifd, const std::string& tag) {
  return Text(doc, "/ExifAPP1/TIFFHeader/IFD[@name='" + ifd + "']/Entry[Tag='" + tag + "']/Value");
}
inline std::vector<std::string> IfdNames(const TVXMLDocument& doc) {
  return Texts(doc, "/ExifAPP1/TIFFHeader/IFD/@name");
}

}  // namespace fx
