// The plug-in library as the program uses it, against the system's own tools on the same data:
//   - decoding a 4000 x 3000 JPEG through the library's entry point, against djpeg, and the
//     same decoded reduced for a thumbnail;
//   - exporting 200 photos unchanged to a folder through the export item, against cp.
// Compare the pairs of one run (real time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <random>
#include <string>

#include "plugins/Zvpluginsu.h"
#include "store/VDSStream.h"

namespace {

QApplication* App() {
  // The application is made once, on the first call, on the offscreen platform. argc and argv are
  // static because QApplication keeps referring to them for as long as it lives.
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_standex";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

// Config serves as the XDG config and state home, so the plug-ins touch no user settings. Work
// holds the encoded photo, the export sources and each run's target folders.
struct TFixture {
  QTemporaryDir Config;
  QTemporaryDir Work;
  TPIManager* Manager = nullptr;
  IPlugInsFormat* Jpeg = nullptr;
  IPlugInsExport* Export = nullptr;
  TVPlugInsEntryProc JpegEntry = nullptr;
  QByteArray Photo;       // the 4000 x 3000 JPEG
  std::string PhotoFile;
  std::string SourceDir;  // 200 photos of the export
};

TFixture& Fixture() {
  // Built once, by whichever benchmark runs first. Items without a library are passed over. The
  // process aborts unless the JPEG format item, the export item and a library entry named
  // JPEGFormat were all found. If several libraries export that entry, the last one wins.
  static TFixture* f = [] {
    auto* fx = new TFixture;
    ::setenv("XDG_CONFIG_HOME", fx->Config.path().toUtf8().constData(), 1);
    ::setenv("XDG_STATE_HOME", fx->Config.path().toUtf8().constData(), 1);
    App();
    fx->Manager = new TPIManager();
    fx->Manager->LoadPlugIns(ZV_PLUGIN_DIR);
    for (IVPlugInsItem* item : fx->Manager->GetItems()) {
      if (!item->GetLibrary()) continue;
      if (item->GetName() == "JPEGFormat") fx->Jpeg = dynamic_cast<IPlugInsFormat*>(item);
      if (item->GetName() == "LocFileExport") fx->Export = dynamic_cast<IPlugInsExport*>(item);
    }
    for (TVPlugInsLibrary* library : fx->Manager->GetLibraries())
      if (library->GetEntry("JPEGFormat")) fx->JpegEntry = library->GetEntry("JPEGFormat");
    if (!fx->Jpeg || !fx->Export || !fx->JpegEntry) std::abort();

    // A photograph-like picture: smooth gradients with fine grain, encoded at quality 60.
    QImage image(4000, 3000, QImage::Format_RGB32);
    // The fixed seed makes the picture and the source files the same on every run. The same
    // generator goes on to fill the 200 files.
    std::mt19937 random(11);
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        // grain is 0 to 23 and is added to each channel before & 255 wraps it into a byte. For
        // example, x = 4000 gives 250, plus grain 10 gives 260, which wraps to 4.
        const int grain = static_cast<int>(random() % 24);
        row[x] = qRgb((x / 16 + grain) & 255, (y / 12 + grain) & 255, ((x + y) / 28 + grain) & 255);
      }
    }
    TMemoryStream stream;
    // The photo is encoded by the plug-in's own writer, copied out of the stream into Photo, and
    // also written to PhotoFile for djpeg.
    fx->Jpeg->SaveToStream(stream, image, "");
    fx->Photo = QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.GetSize()));
    fx->PhotoFile = (fx->Work.path() + "/photo.jpg").toStdString();
    QFile out(QString::fromStdString(fx->PhotoFile));
    if (!out.open(QIODevice::WriteOnly) || out.write(fx->Photo) != fx->Photo.size()) std::abort();
    out.close();

    // 200 photos of about 1 MB each, as stored.
    fx->SourceDir = (fx->Work.path() + "/src").toStdString();
    QDir().mkpath(QString::fromStdString(fx->SourceDir));
    QByteArray bytes(1 << 20, 0);
    for (int i = 0; i < 200; ++i) {
      // Each file gets fresh random bytes; the cast keeps the low byte of each 32-bit draw. The
      // names run p000.jpg to p199.jpg, padded to three digits.
      for (char& c : bytes) c = static_cast<char>(random());
      QFile file(QString::fromStdString(fx->SourceDir) + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
    }
    return fx;
  }();
  return *f;
}

void BM_DecodeJpeg4000x3000_Plugin(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    // The first argument is 0 here, where the thumbnail case passes a size. The result is a bitmap
    // handle that is freed each time. Bytes processed count the compressed input.
    const std::intptr_t bmp = f.JpegEntry(0, picFmtDecode, reinterpret_cast<std::intptr_t>(f.Photo.constData()), f.Photo.size());
    if (!VBitmapFromHandle(bmp)) state.SkipWithError("decode failed");
    VBitmapFree(bmp);
  }
  state.SetBytesProcessed(state.iterations() * f.Photo.size());
}
BENCHMARK(BM_DecodeJpeg4000x3000_Plugin)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same picture decoded for a 100-pixel thumbnail: reduced to 1/8 (500 x 375) by the decoder.
void BM_DecodeJpeg4000x3000_ForThumbnail(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    TQENZVPIDecodeSize size{100, 0, 0};
    const std::intptr_t bmp = f.JpegEntry(reinterpret_cast<std::intptr_t>(&size), picFmtDecode,
                                          reinterpret_cast<std::intptr_t>(f.Photo.constData()), f.Photo.size());
    // The decode counts as failed unless the call writes the full width 4000 back into size.
    if (!VBitmapFromHandle(bmp) || size.Width != 4000) state.SkipWithError("decode failed");
    VBitmapFree(bmp);
  }
  state.SetBytesProcessed(state.iterations() * f.Photo.size());
}
BENCHMARK(BM_DecodeJpeg4000x3000_ForThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeJpeg4000x3000_djpeg(benchmark::State& state) {
  TFixture& f = Fixture();
  // std::system goes through the shell, so each iteration also pays for starting a shell and
  // djpeg. Any non-zero exit, including a missing djpeg, marks the benchmark as failed.
  const std::string command = "djpeg -outfile /dev/null '" + f.PhotoFile + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("djpeg failed (install libjpeg-turbo-progs)");
  state.SetBytesProcessed(state.iterations() * f.Photo.size());
}
BENCHMARK(BM_DecodeJpeg4000x3000_djpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's side of an export: each photo's stored bytes go to the target folder.
std::intptr_t CopyPhoto(std::intptr_t p) {
  // Current is the index into Items, which points to the benchmark's QStringList of source paths.
  // A negative Current copies nothing. A failed open or a short write aborts the process.
  auto* data = reinterpret_cast<TQENZVPIExportData*>(p);
  if (data->Current < 0) return 0;
  const auto* sources = static_cast<const QStringList*>(data->Items);
  const QString& source = (*sources)[static_cast<int>(data->Current)];
  QFile in(source);
  QFile out(QString::fromUtf8(data->TargetDir) + QLatin1Char('/') + QFileInfo(source).fileName());
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) std::abort();
  const QByteArray bytes = in.readAll();
  if (out.write(bytes) != bytes.size()) std::abort();
  return 0;
}

void BM_Export200Photos_Plugin(benchmark::State& state) {
  TFixture& f = Fixture();
  QStringList sources;
  for (int i = 0; i < 200; ++i)
    sources << QString::fromStdString(f.SourceDir) + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
  // run gives each iteration its own target folder.
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString target = f.Work.path() + QStringLiteral("/export%1").arg(run++);
    QDir().mkpath(target);
    TQENZVPIExportData data{};
    data.Formats = "JPEG文件格式\r\n";
    data.FormatIndex = -1;
    data.Items = &sources;
    data.ItemCount = 200;
    data.Current = -1;
    data.OnExportItem = CopyPhoto;
    // The zero-delay timer fires once Export's modal dialog runs its event loop. It enters the
    // target folder into editPath and clicks Button3. With no modal widget active at that point,
    // the process aborts.
    QTimer::singleShot(0, [&] {
      QWidget* dlg = QApplication::activeModalWidget();
      if (!dlg) std::abort();
      dlg->findChild<QLineEdit*>("editPath")->setText(target);
      dlg->findChild<QPushButton*>("Button3")->click();
    });
    // Only the Export call is timed; making and removing the folders are paused out.
    state.ResumeTiming();
    if (f.Export->Export(nullptr, &data) != 1) state.SkipWithError("export failed");
    state.PauseTiming();
    QDir(target).removeRecursively();
    state.ResumeTiming();
  }
  // Each iteration counts 200 files of 1 MiB each.
  state.SetBytesProcessed(state.iterations() * 200ll * (1 << 20));
}
BENCHMARK(BM_Export200Photos_Plugin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Export200Photos_cp(benchmark::State& state) {
  TFixture& f = Fixture();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = f.Work.path().toStdString() + "/cp" + std::to_string(run++);
    QDir().mkpath(QString::fromStdString(target));
    // The shell expands *.jpg, and the copy is timed together with the start of the shell and cp,
    // as in the plug-in's peer.
    const std::string command = "cp '" + f.SourceDir + "'/*.jpg '" + target + "'/";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    QDir(QString::fromStdString(target)).removeRecursively();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * 200ll * (1 << 20));
}
BENCHMARK(BM_Export200Photos_cp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
