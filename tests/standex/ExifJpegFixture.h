// Small JPEG files with an EXIF segment, laid out by hand, for the library's tests.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace standex_test {

struct TFixEntry {
  std::uint16_t Tag;
  std::uint16_t Type;
  std::uint32_t Count;
  std::vector<std::uint8_t> Data;  // the values, little-endian; empty for a directory pointer
  std::string Points;              // name of the directory a pointer entry refers to
};

struct TFixIFD {
  std::string Name;
  std::vector<TFixEntry> Entries;
  std::string Next;  // name of the next directory of the main chain
};

inline std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

inline std::vector<std::uint8_t> Ascii(const std::string& s) {
  std::vector<std::uint8_t> d(s.begin(), s.end());
  d.push_back(0);
  return d;
}

inline std::vector<std::uint8_t> Rationals(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
  std::vector<std::uint8_t> d;
  for (auto [n, m] : values) {
    for (auto b : Le32(n)) d.push_back(b);
    for (auto b : Le32(m)) d.push_back(b);
  }
  return d;
}

// An Intel-order TIFF block of the directories, the first one being IFD0.
inline std::vector<std::uint8_t> TiffBlock(const std::vector<TFixIFD>& ifds) {
  std::map<std::string, std::uint32_t> at;
  std::uint32_t pos = 8;
  for (const TFixIFD& ifd : ifds) {
    at[ifd.Name] = pos;
    pos += 2 + 12 * static_cast<std::uint32_t>(ifd.Entries.size()) + 4;
    for (const TFixEntry& e : ifd.Entries)
      if (e.Data.size() > 4) pos += static_cast<std::uint32_t>(e.Data.size());
  }
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (const TFixIFD& ifd : ifds) {
    std::uint32_t data = at[ifd.Name] + 2 + 12 * static_cast<std::uint32_t>(ifd.Entries.size()) + 4;
    std::vector<std::uint8_t> extra;
    b.push_back(std::uint8_t(ifd.Entries.size()));
    b.push_back(0);
    for (const TFixEntry& e : ifd.Entries) {
      b.push_back(std::uint8_t(e.Tag));
      b.push_back(std::uint8_t(e.Tag >> 8));
      b.push_back(std::uint8_t(e.Type));
      b.push_back(std::uint8_t(e.Type >> 8));
      for (auto x : Le32(e.Count)) b.push_back(x);
      std::vector<std::uint8_t> field(4, 0);
      if (!e.Points.empty()) {
        field = Le32(at[e.Points]);
      } else if (e.Data.size() > 4) {
        field = Le32(data + static_cast<std::uint32_t>(extra.size()));
        extra.insert(extra.end(), e.Data.begin(), e.Data.end());
      } else {
        std::copy(e.Data.begin(), e.Data.end(), field.begin());
      }
      b.insert(b.end(), field.begin(), field.end());
    }
    for (auto x : Le32(ifd.Next.empty() ? 0 : at[ifd.Next])) b.push_back(x);
    b.insert(b.end(), extra.begin(), extra.end());
  }
  return b;
}

// The usual photograph: IFD0 (Make, Model, pointers to EXIF and GPS), EXIF (FNumber, a maker
// note), GPS (latitude), and IFD1 with the thumbnail's offset and size.
inline std::vector<std::uint8_t> CameraTiff() {
  std::vector<std::uint8_t> maker(40, 0xAB);
  return TiffBlock({
      {"IFD0",
       {{0x10F, 2, 6, Ascii("Canon"), ""}, {0x110, 2, 4, Ascii("EOS"), ""}, {0x8769, 4, 1, {}, "EXIF"},
        {0x8825, 4, 1, {}, "GPS"}},
       "IFD1"},
      {"EXIF", {{0x829D, 5, 1, Rationals({{28, 10}}), ""}, {0x927C, 7, 40, maker, ""}}, ""},
      {"GPS", {{0x2, 5, 3, Rationals({{35, 1}, {40, 1}, {0, 1}}), ""}}, ""},
      {"IFD1", {{0x201, 4, 1, Le32(1234), ""}, {0x202, 4, 1, Le32(99), ""}}, ""},
  });
}

// The JPEG with an APP1 segment of the payload inserted directly behind its start of image.
inline QByteArray WithApp1(const QByteArray& jpeg, const QByteArray& payload) {
  QByteArray seg;
  const int len = static_cast<int>(payload.size()) + 2;
  seg.append(char(0xFF)).append(char(0xE1)).append(char(len >> 8)).append(char(len & 0xFF)).append(payload);
  return jpeg.left(2) + seg + jpeg.mid(2);
}

inline QByteArray ExifPayload(const std::vector<std::uint8_t>& tiff) {
  return QByteArray("Exif\0\0", 6) + QByteArray(reinterpret_cast<const char*>(tiff.data()), static_cast<qsizetype>(tiff.size()));
}

}  // namespace standex_test
