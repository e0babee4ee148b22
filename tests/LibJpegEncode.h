// JPEG files written with libjpeg directly, for pictures the program's own encoder does not make
// (progressive scans, other colour spaces, headers patched afterwards).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include <jpeglib.h>

// A JPEG at quality 95: Row(y, samples) fills the samples of row y (they start as zeros); Setup,
// when given, changes the parameters after the defaults and the quality.
inline std::vector<std::uint8_t> LibJpegEncode(J_COLOR_SPACE space, int components, int w, int h,
                                               const std::function<void(int, std::uint8_t*)>& Row,
                                               const std::function<void(jpeg_compress_struct&)>& Setup = {}) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (Setup) Setup(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * static_cast<std::size_t>(components));
  while (cinfo.next_scanline < cinfo.image_height) {
    Row(static_cast<int>(cinfo.next_scanline), row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> result(out, out + size);
  std::free(out);
  return result;
}

// A progressive grayscale JPEG of 16 x 16 pixels whose frame header names Side x Side: a file of
// a few hundred bytes that a decoder would take for a picture of that size. Empty when libjpeg
// wrote no progressive frame header.
inline std::vector<std::uint8_t> CraftedProgressiveJpeg(int Side) {
  std::vector<std::uint8_t> file = LibJpegEncode(
      JCS_GRAYSCALE, 1, 16, 16, [](int y, std::uint8_t* row) { std::fill(row, row + 16, static_cast<std::uint8_t>(y * 16)); },
      [](jpeg_compress_struct& cinfo) { jpeg_simple_progression(&cinfo); });
  for (std::size_t i = 0; i + 9 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xC2) {
      for (std::size_t at : {i + 5, i + 7}) {
        file[at] = static_cast<std::uint8_t>(Side >> 8);
        file[at + 1] = static_cast<std::uint8_t>(Side & 0xFF);
      }
      return file;
    }
  return {};
}

// A photo-like progressive JPEG of Side x Side at Quality (libjpeg's simple progression): smooth
// gradients with mild noise, in RGB or, with Cmyk, in CMYK whose fourth channel is the noise.
inline std::vector<std::uint8_t> PhotoLikeProgressiveJpeg(int Side, int Quality, bool Cmyk = false) {
  std::mt19937 rng(7);
  const int components = Cmyk ? 4 : 3;
  return LibJpegEncode(
      Cmyk ? JCS_CMYK : JCS_RGB, components, Side, Side,
      [&](int y, std::uint8_t* row) {
        for (int x = 0; x < Side; ++x) {
          const int n = static_cast<int>(rng() % 16);
          std::uint8_t* px = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(components);
          px[0] = static_cast<std::uint8_t>((x * 255 / Side + n) & 255);
          px[1] = static_cast<std::uint8_t>((y * 255 / Side + n) & 255);
          px[2] = static_cast<std::uint8_t>(((x + y) * 255 / (2 * Side) + n) & 255);
          if (Cmyk) px[3] = static_cast<std::uint8_t>(n * 4);
        }
      },
      [Quality](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, Quality, TRUE);
        jpeg_simple_progression(&cinfo);
      });
}
