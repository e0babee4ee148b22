// Feeds arbitrary bytes to the drop target's reader of packed device-independent bitmaps.
#include <QImage>

#include <cstddef>
#include <cstdint>

#include "Common/VOleDragDrop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QImage image;
  const std::uint32_t offset = TVOleDropTarget::DIBPixelOffset(data, size);
  const bool ok = TVOleDropTarget::DIBToBitmap(data, size, image);
  if (ok && offset == 0) __builtin_trap();  // a refused block must never be converted
  return 0;
}
