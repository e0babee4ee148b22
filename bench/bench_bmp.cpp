// The built-in BMP format against Qt's own BMP reader and writer on one 4000 x 3000 24-bit file.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <random>

#include "plugins/ZvpluginsuBmp.h"

namespace {

// Built once, on first use, and shared by all four benchmarks: opaque pixels (alpha forced to
// 0xFF) with random colour from the fixed seed 1, so every run codes the same picture.
const QImage& Picture() {
  static const QImage image = [] {
    QImage img(4000, 3000, QImage::Format_RGB32);
    std::mt19937 rng(1);
    for (int y = 0; y < img.height(); ++y) {
      auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x) line[x] = 0xFF000000u | (rng() & 0xFFFFFFu);
    }
    return img;
  }();
  return image;
}

// The built-in encoder's output is the input for both decoders and the byte count that every
// benchmark reports.
const QByteArray& File() {
  static const QByteArray file = VEncodeBmp(Picture());
  return file;
}

// Encoders are also rated against this file's size, so all four throughputs count the same bytes.
void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * File().size());
}

void BM_BmpDecode(benchmark::State& state) {
  const QByteArray& file = File();
  for (auto _ : state) {
    QImage image = VDecodeBmp(reinterpret_cast<const unsigned char*>(file.constData()), file.size());
    benchmark::DoNotOptimize(image.constBits());
  }
  SetBytes(state);
}

void BM_QtBmpDecode(benchmark::State& state) {
  const QByteArray& file = File();
  for (auto _ : state) {
    // The format is named, so Qt does not have to detect it.
    QImage image = QImage::fromData(file, "BMP");
    benchmark::DoNotOptimize(image.constBits());
  }
  SetBytes(state);
}

void BM_BmpEncode(benchmark::State& state) {
  for (auto _ : state) {
    QByteArray out = VEncodeBmp(Picture());
    benchmark::DoNotOptimize(out.constData());
  }
  SetBytes(state);
}

void BM_QtBmpEncode(benchmark::State& state) {
  for (auto _ : state) {
    QByteArray out;
    // A fresh array and buffer each iteration, so every save starts from empty.
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    Picture().save(&buffer, "BMP");
    benchmark::DoNotOptimize(out.constData());
  }
  SetBytes(state);
}

}  // namespace

BENCHMARK(BM_BmpDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtBmpDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtBmpEncode)->Unit(benchmark::kMillisecond);
