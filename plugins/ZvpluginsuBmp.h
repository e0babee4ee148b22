// Windows bitmap files: the reader and writer behind the built-in BMP format.
//
// Reads 1, 4, 8, 16, 24 and 32-bit pictures, uncompressed, RLE8, RLE4 and bit-field coded, with
// the core (12-byte) and the info headers (40 bytes and its longer versions), bottom-up or
// top-down. Indexed pictures become Format_Indexed8 with their colour table, the others RGB32
// (ARGB32 when a 32-bit picture carries alpha). The image's text "BmpBitCount" records the bit
// count read, and the writer keeps it where the picture allows, so a file read and written again
// keeps its depth.
//
// Every count, size and offset of the file is checked against the data before it is used; a
// file that does not hold a valid picture raises EInvalidGraphic and nothing is read or written
// outside the buffers.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstddef>
#include <stdexcept>

class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole bitmap file (starting with "BM").
QImage VDecodeBmp(const unsigned char* data, std::size_t size);
// A packed device-independent bitmap: info header, colour table (or masks), pixels.
QImage VDecodeDib(const unsigned char* data, std::size_t size);
// The bitmap file of an image; empty when the image is null or too large for the format.
QByteArray VEncodeBmp(const QImage& image);

inline constexpr char VBmpBitCountKey[] = "BmpBitCount";
