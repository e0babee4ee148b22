// Arbitrary bytes as a bitmap file (and as a packed bitmap without the file header): the reader
// must give a picture or EInvalidGraphic, never read outside the data; a picture read is written
// back. A few bytes of run-length data can describe a picture of hundreds of millions of pixels,
// which the reader rightly takes: such a picture is read but not written back, so that one input
// stays within the fuzzer's memory and time on a busy machine (the writer's work grows with the
// pixels alone).
#include <cstddef>
#include <cstdint>

#include "plugins/ZvpluginsuBmp.h"

namespace {
constexpr std::int64_t kWrittenBackPixels = 16ll << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const QImage image = VDecodeBmp(data, size);
    if (static_cast<std::int64_t>(image.width()) * image.height() <= kWrittenBackPixels) VEncodeBmp(image);
  } catch (const EInvalidGraphic&) {
  }
  try {
    VDecodeDib(data, size);
  } catch (const EInvalidGraphic&) {
  }
  return 0;
}
