// JPEG encoding and decoding for thumbnails, with an error manager that returns.
#include <QImage>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <new>

#include "store/VDSThreads.h"
#include "store/ZVDataU.h"

namespace {

struct TJpegError {
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
  bool NoMemory = false;  // the decoder was refused memory
};

[[noreturn]] void ErrorExit(j_common_ptr Info) {
  auto* err = reinterpret_cast<TJpegError*>(Info->err);
  if (Info->err->msg_code == JERR_OUT_OF_MEMORY) err->NoMemory = true;
  std::longjmp(err->Jump, 1);
}

void NoOutput(j_common_ptr) {}

// Pictures of this program never need more scans than this; a stream with thousands of them
// keeps the decoder busy for seconds on a few hundred kilobytes.
constexpr int kMaxScans = 500;

struct TScanLimit {
  jpeg_progress_mgr Mgr;
  std::jmp_buf* Jump;
};

// Also stops a decode given up (WorkCancelled), between rows and passes.
void CheckScans(j_common_ptr Info) {
  if (!Info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(Info)->input_scan_number > kMaxScans || WorkCancelled())
    std::longjmp(*reinterpret_cast<TScanLimit*>(Info->progress)->Jump, 1);
}

// Plain C-style steps: nothing with a destructor lives between setjmp and longjmp.
bool Compress(const std::uint8_t* Rgb, int Width, int Height, int Stride, int Quality, unsigned char** Out,
              unsigned long* OutSize) {
  jpeg_compress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.Mgr);
  err.Mgr.error_exit = ErrorExit;
  err.Mgr.output_message = NoOutput;
  if (setjmp(err.Jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, Out, OutSize);
  cinfo.image_width = static_cast<JDIMENSION>(Width);
  cinfo.image_height = static_cast<JDIMENSION>(Height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, Quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(Rgb + static_cast<std::size_t>(cinfo.next_scanline) * Stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Reads the header; on success the caller provides the pixel buffer and calls ReadPixels.
struct TDecoder {
  jpeg_decompress_struct Info;
  TJpegError Err;
  TScanLimit Scans;
};

bool ReadPixels(TDecoder& D, const std::uint8_t* Data, std::size_t Size, int MaxWidth, int MaxHeight, QImage& Image) {
  D.Info.err = jpeg_std_error(&D.Err.Mgr);
  D.Err.Mgr.error_exit = ErrorExit;
  D.Err.Mgr.output_message = NoOutput;
  if (setjmp(D.Err.Jump)) {
    jpeg_destroy_decompress(&D.Info);
    return false;
  }
  jpeg_create_decompress(&D.Info);
  D.Scans.Mgr.progress_monitor = CheckScans;
  D.Scans.Jump = &D.Err.Jump;
  D.Info.progress = &D.Scans.Mgr;
  jpeg_mem_src(&D.Info, Data, static_cast<unsigned long>(Size));
  if (jpeg_read_header(&D.Info, TRUE) != JPEG_HEADER_OK || D.Info.image_width == 0 || D.Info.image_height == 0 ||
      D.Info.image_width > static_cast<unsigned>(MaxWidth) || D.Info.image_height > static_cast<unsigned>(MaxHeight)) {
    jpeg_destroy_decompress(&D.Info);
    return false;
  }
  D.Info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&D.Info);
  if (D.Info.output_components != 3 || Image.width() != static_cast<int>(D.Info.output_width) ||
      Image.height() != static_cast<int>(D.Info.output_height)) {
    // The caller sized the image from an earlier pass; a mismatch means the data is odd.
    jpeg_destroy_decompress(&D.Info);
    return false;
  }
  while (D.Info.output_scanline < D.Info.output_height) {
    JSAMPROW row = Image.scanLine(static_cast<int>(D.Info.output_scanline));
    jpeg_read_scanlines(&D.Info, &row, 1);
  }
  jpeg_finish_decompress(&D.Info);
  jpeg_destroy_decompress(&D.Info);
  return true;
}

bool ReadSize(const std::uint8_t* Data, std::size_t Size, int& Width, int& Height) {
  jpeg_decompress_struct info;
  TJpegError err;
  info.err = jpeg_std_error(&err.Mgr);
  err.Mgr.error_exit = ErrorExit;
  err.Mgr.output_message = NoOutput;
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, Data, static_cast<unsigned long>(Size));
  const bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
  Width = static_cast<int>(info.image_width);
  Height = static_cast<int>(info.image_height);
  jpeg_destroy_decompress(&info);
  return ok;
}

}  // namespace

bool EncodeJpeg(const QImage& Image, int Quality, std::vector<std::uint8_t>& Out) {
  if (Image.isNull()) return false;
  const QImage rgb = Image.convertToFormat(QImage::Format_RGB888);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const bool ok = Compress(rgb.constBits(), rgb.width(), rgb.height(), static_cast<int>(rgb.bytesPerLine()), Quality, &buf, &size);
  if (ok) Out.assign(buf, buf + size);
  std::free(buf);
  return ok;
}

bool DecodeJpeg(const std::uint8_t* Data, std::size_t Size, QImage& Image, int MaxWidth, int MaxHeight) {
  if (!Data || Size == 0) return false;
  int w = 0, h = 0;
  if (!ReadSize(Data, Size, w, h) || w <= 0 || h <= 0 || w > MaxWidth || h > MaxHeight) return false;
  QImage img(w, h, QImage::Format_RGB888);
  if (img.isNull()) throw std::bad_alloc();
  TDecoder d;
  if (!ReadPixels(d, Data, Size, MaxWidth, MaxHeight, img)) {
    if (d.Err.NoMemory) throw std::bad_alloc();
    return false;
  }
  Image = std::move(img);
  return true;
}
