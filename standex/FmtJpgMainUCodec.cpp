// JPEG decoding and encoding through libjpeg(-turbo). libjpeg reports a fatal error through
// error_exit, which here jumps back to the function that started the work instead of ending the
// process; no C++ object with a destructor lives between setjmp and the jump.
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "standex/FmtJpgMainU.h"

namespace {

struct TJpegError {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
  bool NoMemory = false;  // the failure was memory refused
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) err->NoMemory = true;
  (*cinfo->err->format_message)(cinfo, err->Message);
  std::longjmp(err->Jump, 1);
}

// Warnings (a truncated stream, for instance) are not printed; the picture keeps what was read.
void JpegOutputMessage(j_common_ptr) {}

struct TJpegProgress {
  jpeg_progress_mgr Pub;
  TJpegError* Error;
};

// Stops a progressive stream with an absurd number of scans, which would otherwise keep the
// decoder busy for a very long time on a small file.
void JpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > JpegMaxScans) {
      auto* progress = reinterpret_cast<TJpegProgress*>(cinfo->progress);
      std::snprintf(progress->Error->Message, sizeof progress->Error->Message, "Too many scans in the JPEG data");
      std::longjmp(progress->Error->Jump, 1);
    }
  }
}

void SetMessage(std::string* error, const char* text) {
  if (error) *error = text;
}

inline std::uint32_t Pixel(unsigned r, unsigned g, unsigned b) {
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

}  // namespace

std::intptr_t JpegDecode(const std::uint8_t* data, std::size_t size, std::string* error,
                         TQENZVPIDecodeSize* reduce, bool* noMemory) {
  if (noMemory) *noMemory = false;
  if (!data || size < 2) {
    SetMessage(error, "Not a JPEG file");
    return 0;
  }
  jpeg_decompress_struct cinfo;
  TJpegError err;
  TJpegProgress progress;
  std::intptr_t volatile handle = 0;
  unsigned char* volatile cmykRow = nullptr;
  err.Message[0] = 0;
  cinfo.err = jpeg_std_error(&err.Pub);
  err.Pub.error_exit = JpegErrorExit;
  err.Pub.output_message = JpegOutputMessage;
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    VBitmapFree(handle);
    std::free(cmykRow);
    SetMessage(error, err.Message);
    if (noMemory) *noMemory = err.NoMemory;
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  progress.Pub.progress_monitor = JpegProgress;
  progress.Error = &err;
  cinfo.progress = &progress.Pub;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // Straight into the bitmap's 0xAARRGGBB words; BGRA (unlike BGRX) sets every alpha byte to 255,
  // as a bitmap without alpha must have it.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  // The picture's own size is held to the limit, reduced or not: a progressive stream needs its
  // whole coefficient buffer at any scale.
  const std::uint64_t own = static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height;
  if (cinfo.image_width > JpegMaxSide || cinfo.image_height > JpegMaxSide || own > static_cast<std::uint64_t>(JpegMaxPixels)) {
    std::snprintf(err.Message, sizeof err.Message, "JPEG picture too large (%u x %u)", cinfo.image_width,
                  cinfo.image_height);
    std::longjmp(err.Jump, 1);
  }
  if (reduce && reduce->Least > 0 &&
      static_cast<std::int64_t>(cinfo.image_width) * cinfo.image_height > JpegReduceFrom) {
    const auto least = static_cast<std::uint32_t>(reduce->Least);
    for (unsigned denom : {8u, 4u, 2u})
      if (cinfo.image_width / denom >= least && cinfo.image_height / denom >= least) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
        break;
      }
  }
  jpeg_calc_output_dimensions(&cinfo);
  const std::uint64_t pixels = static_cast<std::uint64_t>(cinfo.output_width) * cinfo.output_height;
  if (cinfo.output_width < 1 || cinfo.output_height < 1 || cinfo.output_width > JpegMaxSide ||
      cinfo.output_height > JpegMaxSide || pixels > static_cast<std::uint64_t>(JpegMaxPixels)) {
    std::snprintf(err.Message, sizeof err.Message, "JPEG picture too large (%u x %u)", cinfo.output_width,
                  cinfo.output_height);
    std::longjmp(err.Jump, 1);
  }
  const std::int32_t width = static_cast<std::int32_t>(cinfo.output_width);
  const std::int32_t height = static_cast<std::int32_t>(cinfo.output_height);
  handle = VBitmapCreate(width, height, false);
  TVPIBitmap* bmp = VBitmapFromHandle(handle);
  if (!bmp) {
    std::snprintf(err.Message, sizeof err.Message, "Out of memory for a %d x %d picture", width, height);
    err.NoMemory = true;
    std::longjmp(err.Jump, 1);
  }
  if (cmyk) {
    cmykRow = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(width) * 4));
    if (!cmykRow) {
      std::snprintf(err.Message, sizeof err.Message, "Out of memory");
      err.NoMemory = true;
      std::longjmp(err.Jump, 1);
    }
  }
  jpeg_start_decompress(&cinfo);
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    const std::size_t y = cinfo.output_scanline;
    std::uint32_t* dst = bmp->Bits + y * static_cast<std::size_t>(width);
    if (!cmyk) {
      // Several rows per call: the decoder hands over a whole row group at once.
      constexpr std::size_t kRows = 16;
      JSAMPROW rows[kRows];
      const std::size_t n = std::min<std::size_t>(kRows, cinfo.output_height - y);
      for (std::size_t i = 0; i < n; ++i) rows[i] = reinterpret_cast<JSAMPROW>(dst + i * static_cast<std::size_t>(width));
      jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n));
      continue;
    }
    JSAMPROW row = cmykRow;
    jpeg_read_scanlines(&cinfo, &row, 1);
    for (std::int32_t x = 0; x < width; ++x) {
      unsigned c = cmykRow[x * 4], m = cmykRow[x * 4 + 1], ye = cmykRow[x * 4 + 2], k = cmykRow[x * 4 + 3];
      // Adobe writes CMYK inverted (0 = full ink).
      if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        ye = 255 - ye;
        k = 255 - k;
      }
      dst[x] = Pixel(c * k / 255, m * k / 255, ye * k / 255);
    }
  }
  if (reduce) {
    reduce->Width = static_cast<std::int32_t>(cinfo.image_width);
    reduce->Height = static_cast<std::int32_t>(cinfo.image_height);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::free(cmykRow);
  return handle;
}

namespace {

// Destination that grows one malloc'ed block; the block stays reachable after an error jump.
struct TJpegDest {
  jpeg_destination_mgr Pub;
  unsigned char* Buffer;
  std::size_t Capacity;
};

void DestInit(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TJpegDest*>(cinfo->dest);
  dest->Pub.next_output_byte = dest->Buffer;
  dest->Pub.free_in_buffer = dest->Capacity;
}

boolean DestEmpty(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TJpegDest*>(cinfo->dest);
  const std::size_t used = dest->Capacity;
  const std::size_t capacity = used * 2;
  auto* grown = static_cast<unsigned char*>(std::realloc(dest->Buffer, capacity));
  if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  dest->Buffer = grown;
  dest->Capacity = capacity;
  dest->Pub.next_output_byte = grown + used;
  dest->Pub.free_in_buffer = capacity - used;
  return TRUE;
}

void DestTerm(j_compress_ptr) {}

}  // namespace

bool JpegEncode(const TVPIBitmap* bitmap, int quality, std::vector<std::uint8_t>& out, std::string* error) {
  out.clear();
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) {
    SetMessage(error, "No picture to encode");
    return false;
  }
  if (bitmap->Width > static_cast<std::int32_t>(JpegMaxSide) || bitmap->Height > static_cast<std::int32_t>(JpegMaxSide)) {
    SetMessage(error, "Picture too large for JPEG");
    return false;
  }
  // Room for a typical photo at once, so that the block rarely grows.
  const std::size_t pixels = static_cast<std::size_t>(bitmap->Width) * static_cast<std::size_t>(bitmap->Height);
  TJpegDest dest;
  dest.Capacity = 65536 + pixels / 2;
  dest.Buffer = static_cast<unsigned char*>(std::malloc(dest.Capacity));
  if (!dest.Buffer) {
    SetMessage(error, "Out of memory");
    return false;
  }
  dest.Pub.init_destination = DestInit;
  dest.Pub.empty_output_buffer = DestEmpty;
  dest.Pub.term_destination = DestTerm;

  jpeg_compress_struct cinfo;
  TJpegError err;
  err.Message[0] = 0;
  cinfo.err = jpeg_std_error(&err.Pub);
  err.Pub.error_exit = JpegErrorExit;
  err.Pub.output_message = JpegOutputMessage;
  if (setjmp(err.Jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(dest.Buffer);
    SetMessage(error, err.Message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.Pub;
  cinfo.image_width = static_cast<JDIMENSION>(bitmap->Width);
  cinfo.image_height = static_cast<JDIMENSION>(bitmap->Height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint32_t* src = bitmap->Bits + static_cast<std::size_t>(cinfo.next_scanline) * bitmap->Width;
    JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(src));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  const std::size_t size = dest.Capacity - dest.Pub.free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  try {
    out.assign(dest.Buffer, dest.Buffer + size);
  } catch (...) {
    std::free(dest.Buffer);
    throw;
  }
  std::free(dest.Buffer);
  return true;
}
