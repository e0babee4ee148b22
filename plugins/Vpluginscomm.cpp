/*
 * Converts pictures between Qt images and plug-in bitmap handles, and reads fixed-width text
 * fields of plug-in records. VImageToBitmap and VBitmapToImage copy pixels row by row and leave
 * each handle with whoever held it. VAdoptBitmap instead gives the bitmap's own memory to the
 * image, with a cleanup that frees the handle when the image's last copy goes.
 */
#include "plugins/Vpluginscomm.h"

#include <QImage>
#include <algorithm>
#include <cstring>

std::string VPlugInsFieldText(const char* field, std::size_t width) {
  if (!field) return {};
  const void* end = std::memchr(field, 0, width);
  // For a 24-byte field holding "abc" and a NUL, the length is 3; with no NUL within the 24 bytes,
  // all 24 are taken.
  const std::size_t n = end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : width;
  return std::string(field, n);
}

std::intptr_t VImageToBitmap(const QImage& image) {
  if (image.isNull()) return 0;
  const bool alpha = image.hasAlphaChannel();
  // Both formats store each pixel as one native 0xAARRGGBB word, the bitmap's own layout, so rows
  // can be copied as plain bytes.
  const QImage src = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (src.isNull()) return 0;
  const std::intptr_t handle = VBitmapCreate(src.width(), src.height(), alpha);
  TVPIBitmap* bmp = VBitmapFromHandle(handle);
  // This also covers VBitmapCreate answering 0 for a picture over the size limits or for short
  // memory.
  if (!bmp) return 0;
  const std::size_t rowBytes = static_cast<std::size_t>(src.width()) * 4;
  for (int y = 0; y < src.height(); ++y)
    std::memcpy(bmp->Bits + static_cast<std::size_t>(y) * src.width(), src.constScanLine(y), rowBytes);
  return handle;
}

QImage VBitmapToImage(std::intptr_t handle) {
  const TVPIBitmap* bmp = VBitmapFromHandle(handle);
  if (!bmp || VPictureTooLarge(bmp->Width, bmp->Height)) return {};
  QImage image(bmp->Width, bmp->Height, bmp->HasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return {};
  const std::size_t rowBytes = static_cast<std::size_t>(bmp->Width) * 4;
  for (int y = 0; y < bmp->Height; ++y) {
    auto* dst = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    const std::uint32_t* src = bmp->Bits + static_cast<std::size_t>(y) * bmp->Width;
    if (bmp->HasAlpha) {
      std::memcpy(dst, src, rowBytes);
    } else {
      // RGB32 wants 255 in the top byte; the OR forces it whatever the bitmap holds there.
      for (int x = 0; x < bmp->Width; ++x) dst[x] = src[x] | 0xFF000000u;
    }
  }
  return image;
}

namespace {

// True when every one of the n pixels has alpha 255; eight pixels a step, in four independent
// 64-bit words.
bool AllOpaque(const std::uint32_t* p, std::int64_t n) {
  std::uint64_t a = ~0ull, b = ~0ull, c = ~0ull, d = ~0ull;
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    a &= w[0];
    b &= w[1];
    c &= w[2];
    d &= w[3];
  }
  const std::uint64_t all = a & b & c & d;
  // Each 64-bit word held two pixels, so ANDing its halves gives the AND over every pixel read in
  // the loop.
  std::uint32_t r = static_cast<std::uint32_t>(all) & static_cast<std::uint32_t>(all >> 32);
  for (; i < n; ++i) r &= p[i];
  return (r & 0xFF000000u) == 0xFF000000u;
}

}  // namespace

QImage VAdoptBitmap(std::intptr_t handle) {
  TVPIBitmap* bmp = VBitmapFromHandle(handle);
  if (!bmp) return {};
  const std::int64_t pixels = static_cast<std::int64_t>(bmp->Width) * bmp->Height;
  // The handle was handed over, so it is freed on this path too.
  if (VPictureTooLarge(bmp->Width, bmp->Height)) {
    VBitmapFree(handle);
    return {};
  }
  if (!bmp->HasAlpha) {
    // Decoders mostly deliver opaque pixels already: a block is only read, and written only when
    // one of its pixels is not opaque.
    constexpr std::int64_t kBlock = 4096;
    for (std::int64_t at = 0; at < pixels; at += kBlock) {
      std::uint32_t* p = bmp->Bits + at;
      const std::int64_t n = std::min(kBlock, pixels - at);
      if (!AllOpaque(p, n))
        for (std::int64_t i = 0; i < n; ++i) p[i] |= 0xFF000000u;
    }
  }
  // The cleanup receives bmp, the handle's own value, so freeing it releases the block that also
  // holds the pixels. The stride is Width * 4 because rows have no padding.
  QImage image(reinterpret_cast<uchar*>(bmp->Bits), bmp->Width, bmp->Height,
               static_cast<qsizetype>(bmp->Width) * 4,
               bmp->HasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32,
               [](void* info) { VBitmapFree(reinterpret_cast<std::intptr_t>(info)); }, bmp);
  if (image.isNull()) VBitmapFree(handle);
  return image;
}
