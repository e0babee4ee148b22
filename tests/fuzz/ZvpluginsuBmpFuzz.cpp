// Arbitrary bytes as a bitmap file (and as a packed bitmap without the file header): the reader
// must give a picture or EInvalidGraphic, never read outside the data; a picture read is written
// back.
#include <cstddef>
#include <cstdint>

#include "plugins/ZvpluginsuBmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const QImage image = VDecodeBmp(data, size);
    VEncodeBmp(image);
  } catch (const EInvalidGraphic&) {
  }
  try {
    VDecodeDib(data, size);
  } catch (const EInvalidGraphic&) {
  }
  return 0;
}
