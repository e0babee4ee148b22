// Format and filter items for the import and password tests, installed in the process-wide
// plug-in manager next to the built-in BMP format: a JPEG format that stores files as they are,
// and a filter that reads the photo's properties and returns a new picture.
#pragma once

#include <QColor>
#include <QImage>
#include <string>
#include <vector>

#include "StoreTestUtil.h"
#include "plugins/ZvFilterGroup.h"
#include "plugins/Zvpluginscomm.h"
#include "plugins/Zvpluginsu.h"
#include "store/ZVDataU.h"

class TTestJpegFormat : public TVPlugInsItem<IPlugInsFormat> {
 public:
  TTestJpegFormat() : TVPlugInsItem<IPlugInsFormat>(nullptr, "FmtJpg", "JPEG", 1) {}
  bool IsKind(int Kind) override { return Kind == pikFormat; }
  std::string GetExtensions() override { return ".jpg;.jpeg;"; }
  bool SupportsExt(const std::string& Ext) override { return Ext == ".jpg" || Ext == ".jpeg"; }
  void LoadFromStream(TStream& Stream, QImage& Bitmap) override {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(Stream.Remaining()));
    Stream.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    if (!DecodeJpeg(data.data(), data.size(), Bitmap, 8192, 8192)) throw std::runtime_error("Not a JPEG");
  }
  void LoadFromFile(const std::string& Name, QImage& Bitmap) override {
    TFileStream f(Name, TFileStream::fmOpenRead, TFileStream::fmShareDenyNone);
    LoadFromStream(f, Bitmap);
  }
  std::string GetExif(TStream&) override { return "<EXIF/>"; }
  void ShowSettings(QWidget*) override {}
  std::int64_t SaveToStream(TStream& Stream, const QImage& Bitmap, const std::string& Exif) override {
    LastExif = Exif;
    std::vector<std::uint8_t> out;
    if (!EncodeJpeg(Bitmap, 90, out)) return 0;
    Stream.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    return static_cast<std::int64_t>(out.size());
  }
  const TQENZVPIFormatSettings* GetSettings() override { return &FSettings; }

  std::string LastExif;

 private:
  TQENZVPIFormatSettings FSettings{0, {0, 0, 0}};
};

// Records the properties it is asked for and returns a new 10 x 5 black picture.
class TTestFilter : public TVPlugInsItem<IPlugInsFilter> {
 public:
  TTestFilter() : TVPlugInsItem<IPlugInsFilter>(nullptr, "FltTest", "Test filter", 1) {}
  bool IsKind(int Kind) override { return Kind == pikFilter; }
  std::intptr_t GetSettingsSize() override { return 4; }
  std::intptr_t Setting(QWidget*, TQENZVPIFilterData*) override { return 0; }
  std::intptr_t Apply(TQENZVPIFilterData* Data) override {
    SeenTitle = reinterpret_cast<const char*>(Data->OnGetProperty(Data->Photo, pipTitle));
    SeenWidth = Data->OnGetProperty(Data->Photo, pipWidth);
    QImage black(10, 5, QImage::Format_RGB32);
    black.fill(Qt::black);
    return VImageToBitmap(black);
  }
  std::string SeenTitle;
  std::intptr_t SeenWidth = 0;
};

struct TTestFormats {
  TTestJpegFormat* Jpeg = nullptr;
  IPlugInsFormat* Bmp = nullptr;
  TTestFilter* Filter = nullptr;
};

// Installs the test items once per process.
inline TTestFormats& TestFormats() {
  static TTestFormats formats = [] {
    TTestFormats f;
    TPIManager* m = GetPIManager();
    f.Jpeg = new TTestJpegFormat;
    f.Filter = new TTestFilter;
    m->AddItem(f.Jpeg);
    m->AddItem(f.Filter);
    TTempDir empty;
    m->LoadPlugIns(empty.File(""));
    f.Bmp = m->FindFormatByExt(".bmp");
    return f;
  }();
  return formats;
}

// A picture with a colour gradient, so that encoders have something to keep.
inline QImage TestPicture(int W, int H) {
  QImage img(W, H, QImage::Format_RGB32);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img.setPixel(x, y, qRgb((x * 255) / W, (y * 255) / H, 128));
  return img;
}

inline void WriteJpeg(const std::string& Name, const QImage& Img) {
  std::vector<std::uint8_t> out;
  EncodeJpeg(Img, 85, out);
  WriteAll(Name, out);
}

inline void WriteBmp(const std::string& Name, const QImage& Img) {
  TFileStream f(Name, TFileStream::fmCreate);
  TestFormats().Bmp->SaveToStream(f, Img, "");
}

// Imports a file below the folder and adds the photo.
inline TQENZVPhoto* Import(TQENZVIndex* Index, TQENZVFolder* Folder, const std::string& Path,
                           const char* Note = nullptr) {
  auto photo = std::make_unique<TQENZVPhoto>(Folder);
  TQENZVPIImportItemData item{Path.c_str(), nullptr, nullptr, Note};
  ImportFromFile(*photo, item);
  auto* p = photo.release();
  Index->Add(p);
  return p;
}
