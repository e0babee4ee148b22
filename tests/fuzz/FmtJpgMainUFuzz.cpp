// JPEG decoder of the plug-in library: any input either decodes or is refused, never crashes or
// hangs; what decodes, encodes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standex/FmtJpgMainU.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const std::intptr_t handle = JpegDecode(data, size, &error);
  if (const TVPIBitmap* bmp = VBitmapFromHandle(handle)) {
    if (static_cast<std::int64_t>(bmp->Width) * bmp->Height <= 512 * 512) {
      std::vector<std::uint8_t> out;
      JpegEncode(bmp, 75, out, &error);
    }
  }
  VBitmapFree(handle);
  return 0;
}
