// A small JPEG EXIF segment for the library's tests, laid out with the EXIF tests' builder.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

#include "tests/Common/ExifFixtures.h"

namespace standex_test {

// The usual photograph: IFD0 (Make, Model, pointers to EXIF and GPS), EXIF (FNumber, a maker
// note), GPS (latitude), and IFD1 with the thumbnail's offset and size; Intel byte order.
inline std::vector<std::uint8_t> CameraTiff() {
  fx::Tiff t;
  t.ifds = {
      {fx::Ascii(0x10F, "Canon"), fx::Ascii(0x110, "EOS"), fx::Pointer(0x8769, 1), fx::Pointer(0x8825, 2)},
      {fx::Rational(0x829D, {{28, 10}}), fx::Bytes(0x927C, 7, std::vector<std::uint64_t>(40, 0xAB))},
      {fx::Rational(0x2, {{35, 1}, {40, 1}, {0, 1}})},
      {fx::Long(0x201, {1234}), fx::Long(0x202, {99})},
  };
  t.chain = {0, 3};
  return t.Build();
}

// The JPEG with an APP1 segment of the payload inserted directly behind its start of image.
inline QByteArray WithApp1(const QByteArray& jpeg, const QByteArray& payload) {
  return jpeg.left(2) + fx::Segment(0xFFE1, payload) + jpeg.mid(2);
}

using fx::ExifPayload;

}  // namespace standex_test
