/*
 * Decodes bitmap files and packed device-independent bitmaps into QImage, and encodes a QImage
 * back into an uncompressed bitmap file. VDecodeBmp checks the 14-byte file header and hands
 * Decode the info header together with the whole file and its pixel offset. VDecodeDib hands
 * Decode the packed bitmap alone, so its pixels are taken to follow the colour table. Decode
 * validates the header through ReadHeader, reads the palette, then passes RLE data to DecodeRle or
 * unpacks rows itself, with Channel scaling bit-field components. VEncodeBmp picks a depth from
 * the image's format and the VBmpBitCountKey text that Decode sets.
 */
#include "plugins/ZvpluginsuBmp.h"

#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/Vpluginscomm.h"

namespace {

// Values of the info header's compression field at offset 16; ReadHeader rejects any other value.
constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;

// Every check in this file throws through here, so a decode either returns a whole image or raises
// EInvalidGraphic with the reason appended to a fixed prefix.
[[noreturn]] void Fail(const char* why) { throw EInvalidGraphic(std::string("位图图像无效：") + why); }

// Little-endian reads; each caller must already have checked that 2 or 4 bytes are available at p.
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Little-endian writes of the low 16 or 32 bits of v.
void Put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// One colour channel of a bit-field pixel, scaled to 0..255.
struct Channel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  std::uint32_t Max = 0;

  // Shift counts the mask's trailing zero bits and Max is the mask shifted down: 0x03E0 gives
  // Shift 5 and Max 31. A zero mask leaves Max 0, and Get then returns 0 without dividing.
  explicit Channel(std::uint32_t mask = 0) : Mask(mask) {
    if (!mask) return;
    while (!((mask >> Shift) & 1u)) ++Shift;
    Max = mask >> Shift;
  }
  std::uint32_t Get(std::uint32_t pixel) const {
    if (!Mask) return 0;
    const std::uint32_t v = (pixel & Mask) >> Shift;
    // Rounds v * 255 / Max to the nearest value: with Max 31, v = 16 gives (4080 + 15) / 31 = 132.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) * 255 + Max / 2) / Max);
  }
};

struct Header {
  std::uint32_t HeaderSize = 0;
  // Width and Height are 64-bit so that their product at the size check cannot overflow.
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // rows; TopDown tells the order
  bool TopDown = false;
  int BitCount = 0;
  std::uint32_t Compression = BI_RGB;
  std::uint32_t ColorsUsed = 0;
  std::int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
  std::uint32_t Masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool HasMasks = false;
};

// Reads the info header at dib (avail bytes up to the end of the data); returns the offset of
// the colour table (or masks) relative to dib.
std::size_t ReadHeader(const unsigned char* dib, std::size_t avail, Header& h) {
  if (avail < 4) Fail("文件头不完整");
  h.HeaderSize = U32(dib);
  // The core header holds unsigned 16-bit width and height, is never top-down and has no
  // compression field, so Compression keeps BI_RGB.
  if (h.HeaderSize == 12) {
    if (avail < 12) Fail("文件头不完整");
    h.Width = U16(dib + 4);
    h.Height = U16(dib + 6);
    h.BitCount = U16(dib + 10);
    if (h.BitCount != 1 && h.BitCount != 4 && h.BitCount != 8 && h.BitCount != 24) Fail("不支持的颜色位数");
  } else if (h.HeaderSize >= 40 && h.HeaderSize <= 1024) {
    if (avail < h.HeaderSize) Fail("文件头不完整");
    const std::int32_t w = static_cast<std::int32_t>(U32(dib + 4));
    const std::int32_t ht = static_cast<std::int32_t>(U32(dib + 8));
    h.Width = w;
    // A negative height marks top-down rows. The 64-bit negation is safe even for the most
    // negative 32-bit value.
    h.TopDown = ht < 0;
    h.Height = ht < 0 ? -static_cast<std::int64_t>(ht) : ht;
    h.BitCount = U16(dib + 14);
    h.Compression = U32(dib + 16);
    h.XPelsPerMeter = static_cast<std::int32_t>(U32(dib + 24));
    h.YPelsPerMeter = static_cast<std::int32_t>(U32(dib + 28));
    h.ColorsUsed = U32(dib + 32);
    if (h.HeaderSize >= 52) {
      for (int i = 0; i < 3; ++i) h.Masks[i] = U32(dib + 40 + 4 * i);
      h.HasMasks = true;
    }
    if (h.HeaderSize >= 56) h.Masks[3] = U32(dib + 52);
  } else {
    Fail("未知的文件头大小");
  }
  if (h.Width < 1 || h.Height < 1) Fail("宽度或高度不是正数");
  // Rejects pictures over VBitmapMaxPixels before any pixel memory is allocated.
  if (h.Width * h.Height > VBitmapMaxPixels) Fail("图片太大");
  switch (h.BitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: Fail("不支持的颜色位数");
  }
  switch (h.Compression) {
    case BI_RGB: break;
    case BI_RLE8: if (h.BitCount != 8) Fail("RLE8 压缩需要每像素 8 位"); break;
    case BI_RLE4: if (h.BitCount != 4) Fail("RLE4 压缩需要每像素 4 位"); break;
    case BI_BITFIELDS: if (h.BitCount != 16 && h.BitCount != 32) Fail("位域格式需要每像素 16 或 32 位"); break;
    default: Fail("不支持的压缩方式");
  }
  // RLE data is decoded bottom-up only, so top-down RLE is refused.
  if ((h.Compression == BI_RLE8 || h.Compression == BI_RLE4) && h.TopDown) Fail("压缩的图片不能自上而下存放");
  std::size_t pos = h.HeaderSize;
  // A 40-byte header with BI_BITFIELDS has its three masks right after it. avail - pos cannot
  // underflow here, because avail >= HeaderSize was checked above.
  if (h.Compression == BI_BITFIELDS && !h.HasMasks) {
    if (avail - pos < 12) Fail("颜色掩码不完整");
    for (int i = 0; i < 3; ++i) h.Masks[i] = U32(dib + pos + 4 * i);
    pos += 12;
  }
  return pos;
}

// The image must be Indexed8 and already filled. put drops pixels that fall outside the image but
// still advances x, so escapes keep their meaning. Decoding ends at end-of-picture, when y passes
// the top row, or with Fail when the data runs out.
void DecodeRle(const unsigned char* p, const unsigned char* end, QImage& image, bool rle4) {
  const int width = image.width();
  int x = 0, y = image.height() - 1;  // bottom-up: the first row is the last line of the image
  auto put = [&](int index) {
    if (x < width && y >= 0) image.scanLine(y)[x] = static_cast<uchar>(index);
    ++x;
  };
  while (y >= 0) {
    if (end - p < 2) Fail("压缩数据不完整");
    const int count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      // An encoded run repeats value. In RLE4 it alternates the high and low nibble, starting with
      // the high one.
      for (int i = 0; i < count && x < width; ++i) put(rle4 ? ((i & 1) ? value & 0x0F : value >> 4) : value);
      continue;
    }
    if (value == 0) {          // end of line
      x = 0;
      --y;
    } else if (value == 1) {   // end of picture
      return;
    } else if (value == 2) {   // move
      if (end - p < 2) Fail("压缩数据不完整");
      x += p[0];
      // A move's second byte moves upward, because rows are stored bottom-up; a move past the top
      // row ends the loop.
      y -= p[1];
      p += 2;
    } else {                   // a run of literal pixels, padded to a 16-bit boundary
      // A literal run of value pixels takes ceil(value / 2) bytes in RLE4, rounded up to an even
      // count. For example, value 3 takes 2 bytes in RLE4 and 3 bytes padded to 4 in RLE8.
      const std::ptrdiff_t bytes = rle4 ? (value + 1) / 2 : value;
      const std::ptrdiff_t padded = (bytes + 1) & ~std::ptrdiff_t(1);
      if (end - p < padded) Fail("压缩数据不完整");
      for (int i = 0; i < value; ++i) put(rle4 ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
      p += padded;
    }
  }
}

// dib and avail cover the info header onward. fileStart is non-null only for a whole file, and
// bitsOffset comes from the file header.
QImage Decode(const unsigned char* dib, std::size_t avail, const unsigned char* fileStart, std::size_t fileSize,
              std::int64_t bitsOffset) {
  Header h;
  std::size_t pos = ReadHeader(dib, avail, h);
  const bool indexed = h.BitCount <= 8;
  const std::size_t entrySize = h.HeaderSize == 12 ? 3 : 4;
  std::vector<QRgb> table;
  std::uint32_t tableSize = 0;
  if (indexed) {
    const std::uint32_t maxColors = 1u << h.BitCount;
    // A ColorsUsed of 0 means the full table of 2, 16 or 256 entries. Core headers always carry
    // the full table, and larger counts are clamped to it.
    std::uint32_t n = h.ColorsUsed ? h.ColorsUsed : maxColors;
    if (h.HeaderSize == 12) n = maxColors;
    if (n > maxColors) n = maxColors;
    // Dividing instead of multiplying n * entrySize keeps the check free of overflow.
    if ((avail - pos) / entrySize < n) Fail("调色板不完整");
    // The table is sized for every possible index, so entries the file does not give stay black.
    table.assign(maxColors, qRgb(0, 0, 0));
    for (std::uint32_t i = 0; i < n; ++i) {
      const unsigned char* e = dib + pos + i * entrySize;
      // File entries are stored blue, green, red, followed by a reserved byte in info headers.
      table[i] = qRgb(e[2], e[1], e[0]);
    }
    pos += n * entrySize;
    tableSize = n;
  } else if (h.ColorsUsed && h.HeaderSize != 12) {
    // A colour table beside direct colours is only a hint; skip it when it is there.
    const std::uint64_t skip = static_cast<std::uint64_t>(h.ColorsUsed) * 4;
    // The hint table is skipped only when it fits; otherwise pixels are taken to start right after
    // the header.
    if (skip <= avail - pos) pos += static_cast<std::size_t>(skip);
  }

  // Where the pixels start: the file header's offset when it gives one, else after the table.
  const unsigned char* bits = dib + pos;
  const unsigned char* end = dib + avail;
  // An offset of 0 counts as absent. An offset equal to the file size leaves no pixel data, which
  // the stride check then rejects.
  if (fileStart && bitsOffset != 0) {
    if (bitsOffset < 0 || static_cast<std::uint64_t>(bitsOffset) > fileSize) Fail("像素数据的位置超出文件范围");
    bits = fileStart + bitsOffset;
    end = fileStart + fileSize;
  }
  const std::size_t dataSize = static_cast<std::size_t>(end - bits);

  const int width = static_cast<int>(h.Width), height = static_cast<int>(h.Height);
  QImage image;
  if (indexed) {
    image = QImage(width, height, QImage::Format_Indexed8);
    if (image.isNull()) Fail("内存不足，无法容纳图片");
  }

  if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4) {
    // Pixels that RLE escapes skip over keep index 0.
    image.fill(0);
    DecodeRle(bits, end, image, h.Compression == BI_RLE4);
  } else {
    // Rows are padded to 4 bytes: a 24-bit row 3 pixels wide takes (72 + 31) / 32 * 4 = 12 bytes.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(h.Width) * h.BitCount + 31) / 32) * 4;
    // All rows are checked at once, so the row reads below never pass end.
    if (stride * static_cast<std::uint64_t>(h.Height) > dataSize) Fail("像素数据不完整");
    bool anyAlpha = false;
    if (!indexed) {
      image = QImage(width, height, QImage::Format_RGB32);
      if (image.isNull()) Fail("内存不足，无法容纳图片");
    }
    Channel r, g, b, a;
    if (h.BitCount == 16 || (h.BitCount == 32 && h.Compression == BI_BITFIELDS)) {
      if (h.Compression == BI_BITFIELDS) {
        r = Channel(h.Masks[0]);
        g = Channel(h.Masks[1]);
        b = Channel(h.Masks[2]);
        a = Channel(h.Masks[3]);
      } else {
        // 16-bit BI_RGB pixels use 5-5-5 masks; the alpha channel stays empty, so they are opaque.
        r = Channel(0x7C00);
        g = Channel(0x03E0);
        b = Channel(0x001F);
      }
    }
    for (int row = 0; row < height; ++row) {
      const unsigned char* src = bits + stride * static_cast<std::uint64_t>(row);
      const int y = h.TopDown ? row : height - 1 - row;
      uchar* line = image.scanLine(y);
      // out is used only for 16, 24 and 32-bit pixels, where the image is 32 bits per pixel.
      auto* out = reinterpret_cast<std::uint32_t*>(line);
      switch (h.BitCount) {
        case 1:
          // 1-bit pixels are packed most significant bit first.
          for (int x = 0; x < width; ++x) line[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
          break;
        case 4:
          for (int x = 0; x < width; ++x) line[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
          break;
        case 8:
          std::memcpy(line, src, static_cast<std::size_t>(width));
          break;
        case 16:
          for (int x = 0; x < width; ++x) {
            const std::uint32_t px = U16(src + 2 * x);
            const std::uint32_t al = a.Mask ? a.Get(px) : 255;
            if (al != 255) anyAlpha = true;
            out[x] = (al << 24) | (r.Get(px) << 16) | (g.Get(px) << 8) | b.Get(px);
          }
          break;
        case 24:
          for (int x = 0; x < width; ++x, src += 3)
            out[x] = 0xFF000000u | (static_cast<std::uint32_t>(src[2]) << 16) |
                     (static_cast<std::uint32_t>(src[1]) << 8) | src[0];
          break;
        case 32:
          if (h.Compression == BI_BITFIELDS) {
            for (int x = 0; x < width; ++x) {
              const std::uint32_t px = U32(src + 4 * x);
              const std::uint32_t al = a.Mask ? a.Get(px) : 255;
              if (al != 255) anyAlpha = true;
              out[x] = (al << 24) | (r.Get(px) << 16) | (g.Get(px) << 8) | b.Get(px);
            }
          } else {
            for (int x = 0; x < width; ++x) {
              const std::uint32_t px = U32(src + 4 * x);
              // U32 assembles the file's blue, green, red, alpha bytes as 0xAARRGGBB, which is the
              // QImage pixel value on any byte order.
              if (px >> 24) anyAlpha = true;
              out[x] = px;
            }
          }
          break;
      }
    }
    if (h.BitCount == 32 && h.Compression == BI_RGB) {
      // The fourth byte is alpha only when some pixel sets it; else it is unused and the
      // picture is opaque.
      if (anyAlpha) {
        image.reinterpretAsFormat(QImage::Format_ARGB32);
      } else {
        // Format_RGB32 expects 0xFF in the top byte, so the unused fourth byte is overwritten.
        for (int y = 0; y < height; ++y) {
          auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
          for (int x = 0; x < width; ++x) line[x] |= 0xFF000000u;
        }
      }
    } else if (anyAlpha) {
      image.reinterpretAsFormat(QImage::Format_ARGB32);
    }
  }
  if (indexed) {
    // The colour table as the file gives it, grown (black) to cover any index a pixel uses.
    std::uint32_t used = tableSize;
    // Grows used to the largest index plus one; for example, a 2-entry table whose pixels reach
    // index 5 becomes 6 entries. Scanning stops once used covers the whole table.
    for (int y = 0; y < height && used < table.size(); ++y) {
      const uchar* line = image.constScanLine(y);
      for (int x = 0; x < width; ++x)
        if (line[x] >= used) used = line[x] + 1u;
    }
    image.setColorTable(QList<QRgb>(table.begin(), table.begin() + used));
  }
  // Only positive resolutions are kept.
  if (h.XPelsPerMeter > 0) image.setDotsPerMeterX(h.XPelsPerMeter);
  if (h.YPelsPerMeter > 0) image.setDotsPerMeterY(h.YPelsPerMeter);
  // VEncodeBmp reads this to write the picture again at the same depth.
  image.setText(VBmpBitCountKey, QString::number(h.BitCount));
  return image;
}

}  // namespace

QImage VDecodeDib(const unsigned char* data, std::size_t size) {
  if (!data) Fail("没有数据");
  // Without a file header there is no pixel offset, so pixels follow the colour table.
  return Decode(data, size, nullptr, 0, 0);
}

QImage VDecodeBmp(const unsigned char* data, std::size_t size) {
  if (!data || size < 14 || data[0] != 'B' || data[1] != 'M') Fail("没有位图文件头");
  // The pixel offset is read from byte 10 of the file header; the file size field is not read.
  return Decode(data + 14, size - 14, data, size, U32(data + 10));
}

QByteArray VEncodeBmp(const QImage& source) {
  if (source.isNull()) return {};
  const int hint = source.text(VBmpBitCountKey).toInt();
  QImage image;
  int bits;
  const bool paletted = source.format() == QImage::Format_Indexed8 || source.format() == QImage::Format_Mono ||
                        source.format() == QImage::Format_MonoLSB;
  if (paletted && source.colorCount() > 0 && source.colorCount() <= 256) {
    image = source.convertToFormat(QImage::Format_Indexed8);
    const int colors = image.colorCount();
    const bool mono = source.format() != QImage::Format_Indexed8;
    // Uses 1 bit when the hint asks for it, or for a mono source without a hint, provided there
    // are at most 2 colours. Uses 4 bits on a hint of 4 with at most 16 colours, and 8 bits
    // otherwise.
    if ((hint == 1 || (mono && hint == 0)) && colors <= 2) bits = 1;
    else if (hint == 4 && colors <= 16) bits = 4;
    else bits = 8;
  } else if (source.hasAlphaChannel()) {
    image = source.convertToFormat(QImage::Format_ARGB32);
    bits = 32;
  } else {
    image = source.convertToFormat(QImage::Format_RGB32);
    // Opaque pictures are written at 24 bits unless they were read at 32.
    bits = hint == 32 ? 32 : 24;
  }
  if (image.isNull()) return {};
  const std::int64_t width = image.width(), height = image.height();
  const int colors = bits <= 8 ? image.colorCount() : 0;
  const std::int64_t stride = ((width * bits + 31) / 32) * 4;
  // The 14-byte file header plus the 40-byte info header come before the 4-byte table entries.
  const std::int64_t offset = 14 + 40 + 4ll * colors;
  const std::int64_t total = offset + stride * height;
  // Every size written must fit the format's 32-bit fields.
  if (total > 0x7FFFFFFF || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return {};

  // The zero-filled buffer lets 1 and 4-bit rows be OR-ed in, and leaves row padding and each
  // table entry's fourth byte zero.
  QByteArray out(static_cast<qsizetype>(total), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, static_cast<std::uint32_t>(total));
  Put32(p + 10, static_cast<std::uint32_t>(offset));
  unsigned char* ih = p + 14;
  Put32(ih, 40);
  Put32(ih + 4, static_cast<std::uint32_t>(width));
  Put32(ih + 8, static_cast<std::uint32_t>(height));
  Put16(ih + 12, 1);
  Put16(ih + 14, static_cast<std::uint32_t>(bits));
  Put32(ih + 16, BI_RGB);
  Put32(ih + 20, static_cast<std::uint32_t>(stride * height));
  Put32(ih + 24, static_cast<std::uint32_t>(image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() : 0));
  Put32(ih + 28, static_cast<std::uint32_t>(image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() : 0));
  Put32(ih + 32, static_cast<std::uint32_t>(colors));
  for (int i = 0; i < colors; ++i) {
    const QRgb c = image.color(i);
    unsigned char* e = p + 54 + 4 * i;
    e[0] = static_cast<unsigned char>(qBlue(c));
    e[1] = static_cast<unsigned char>(qGreen(c));
    e[2] = static_cast<unsigned char>(qRed(c));
  }
  for (std::int64_t row = 0; row < height; ++row) {
    unsigned char* dst = p + offset + stride * row;
    // Rows are written bottom-up, matching the positive height in the header.
    const uchar* line = image.constScanLine(static_cast<int>(height - 1 - row));
    const auto* px = reinterpret_cast<const std::uint32_t*>(line);
    switch (bits) {
      case 1:
        for (std::int64_t x = 0; x < width; ++x)
          if (line[x] & 1) dst[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
        break;
      case 4:
        for (std::int64_t x = 0; x < width; ++x)
          dst[x >> 1] |= static_cast<unsigned char>((x & 1) ? (line[x] & 0x0F) : (line[x] << 4));
        break;
      case 8:
        std::memcpy(dst, line, static_cast<std::size_t>(width));
        break;
      case 24:
        for (std::int64_t x = 0; x < width; ++x, dst += 3) {
          const std::uint32_t c = px[x];
          dst[0] = static_cast<unsigned char>(c);
          dst[1] = static_cast<unsigned char>(c >> 8);
          dst[2] = static_cast<unsigned char>(c >> 16);
        }
        break;
      case 32:
        // Put32 writes each 0xAARRGGBB pixel as blue, green, red, alpha bytes.
        for (std::int64_t x = 0; x < width; ++x) Put32(dst + 4 * x, px[x]);
        break;
    }
  }
  return out;
}
