// JPEG decoder of the plug-in library: any input either decodes or is refused, never crashes or
// hangs; what decodes, encodes again.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "standex/FmtJpgMainU.h"

namespace {

// A picture that the decoder takes needs memory in proportion to its size: at the largest it
// takes, a bitmap of more than a gigabyte and as much again for a progressive stream's
// coefficients, over the fuzzer's memory bound. Such pictures are the tests' business; here an
// input that declares one is passed over. A picture over the decoder's limits still goes in: it
// is refused before anything is made for it.
constexpr std::uint64_t kMostPixels = 16u << 20;

struct TQuietError {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
};

bool DeclaresLargePicture(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct cinfo{};
  TQuietError err{};
  cinfo.err = jpeg_std_error(&err.Pub);
  err.Pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TQuietError*>(c->err)->Jump, 1); };
  err.Pub.output_message = [](j_common_ptr) {};
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;  // no header the decoder would take
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  const std::uint64_t pixels = std::uint64_t(cinfo.image_width) * cinfo.image_height;
  const bool taken = cinfo.image_width <= JpegMaxSide && cinfo.image_height <= JpegMaxSide &&
                     pixels <= static_cast<std::uint64_t>(JpegMaxPixels);
  jpeg_destroy_decompress(&cinfo);
  return taken && pixels > kMostPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (DeclaresLargePicture(data, size)) return 0;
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
