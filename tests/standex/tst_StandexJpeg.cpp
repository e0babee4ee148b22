// The library's JPEG format, loaded through the program's plug-in manager: settings, decoding
// and encoding, EXIF read and written, the two style sheets beside the program, and the info
// record and about commands of the library.
#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <cstdio>
#include <jpeglib.h>

#include <cmath>
#include <memory>
#include <random>

#include "Common/Exifxml.h"
#include "ExifJpegFixture.h"
#include "StandexTestUtil.h"
#include "tests/LibJpegEncode.h"
#include "plugins/Zvpluginsu.h"
#include "store/VDSStream.h"

using namespace standex_test;

namespace {

struct TJpegSettingsView {
  std::uint8_t Compress;
  std::uint8_t Reserved[3];
  std::int32_t CompRate;
  std::uint8_t IncludeEXIF;
};

IPlugInsFormat* Jpeg() { return Item<IPlugInsFormat>("JPEGFormat"); }

const TJpegSettingsView* ReloadSettings() {
  return reinterpret_cast<const TJpegSettingsView*>(Entry("JPEGFormat")(0, picFmtSettings, 0, 0));
}

void StoreSettings(std::int32_t compRate, bool includeExif) {
  TVRegistry reg;
  QVERIFY(reg.OpenKey(SubKey("VarnelJPEGFormat"), true));
  reg.WriteInteger("CompRate", compRate);
  reg.WriteBool("IncludeEXIF", includeExif);
  reg.Flush();
}

QImage Gradient(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x + y) * 255 / (w + h)));
  return image;
}

// A picture with detail, so that its JPEG is larger than its EXIF text.
QImage Busy(int w, int h) {
  QImage image = Gradient(w, h);
  std::mt19937 random(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (random() % 3 == 0) image.setPixel(x, y, qRgb(random() % 256, random() % 256, random() % 256));
  return image;
}

QByteArray Encode(const QImage& image, const std::string& exif = {}) {
  TMemoryStream stream;
  const std::int64_t size = Jpeg()->SaveToStream(stream, image, exif);
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(size));
}

QImage Decode(const QByteArray& data, const QImage& before = QImage()) {
  TMemoryStream stream;
  stream.WriteBuffer(data.constData(), data.size());
  stream.SetPosition(0);
  QImage image = before;
  Jpeg()->LoadFromStream(stream, image);
  return image;
}

std::string ExifOf(const QByteArray& data) {
  TMemoryStream stream;
  stream.WriteBuffer(data.constData(), data.size());
  stream.SetPosition(0);
  return Jpeg()->GetExif(stream);
}

double MeanError(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

// A JPEG in another colour space, every pixel the same.
QByteArray LibJpegFile(J_COLOR_SPACE space, int components, int w, int h, const std::vector<std::uint8_t>& pixel) {
  const std::vector<std::uint8_t> file = LibJpegEncode(space, components, w, h, [&](int, std::uint8_t* row) {
    for (int x = 0; x < w; ++x) std::copy(pixel.begin(), pixel.end(), row + static_cast<std::size_t>(x) * pixel.size());
  });
  return QByteArray(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
}

// The names of the IFD elements of an EXIF XML text, in order.
QStringList IfdNames(const std::string& xml) {
  TVXMLDocument doc;
  doc.LoadFromXML(xml);
  QStringList names;
  for (xmlNodePtr n = doc.DocumentElement()->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(n->name)) != "TIFFHeader") continue;
    for (xmlNodePtr i = n->children; i; i = i->next)
      if (i->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(i->name)) == "IFD") {
        xmlChar* name = xmlGetProp(i, BAD_CAST "name");
        names << QString::fromUtf8(reinterpret_cast<const char*>(name));
        xmlFree(name);
      }
  }
  return names;
}

}  // namespace

class TestStandexJpeg : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    ConfigDir();
    QVERIFY(Library() != nullptr);
    QVERIFY(Jpeg() != nullptr);
  }

  void infoRecordAndUnservedCommands() {
    const TVPlugInsInfo* info = Library()->GetInfo();
    QCOMPARE(info->EntryCount, 4);
    QCOMPARE(info->InterfaceID, 1);
    QCOMPARE(Library()->GetVendor(), std::string("www.varnel.com"));
    const char* names[] = {"JPEGFormat", "LocFileImport", "LocFileExport", "ExportIndex"};
    const int kinds[] = {pikFormat, pikImport, pikExport, pikFilter};
    const char* descriptions[] = {"JPEG文件格式", "本地文件或目录导入", "本地文件或目录导出", "生成导出索引文件"};
    for (int i = 0; i < 4; ++i) {
      const TVPlugInsInfoEntry e = Library()->GetInfoEntry(i);
      QCOMPARE(VPlugInsFieldText(e.ExportName, sizeof e.ExportName), std::string(names[i]));
      QCOMPARE(e.Kind, kinds[i]);
      QCOMPARE(e.Version, 1);
      QCOMPARE(VPlugInsFieldText(e.Description, sizeof e.Description), std::string(descriptions[i]));
      // Every item of the library stands in the manager, in entry order, before the built-in one.
      QCOMPARE(Manager().GetItems()[i]->GetFullName(), std::string("www.varnel.com^") + names[i]);
      // A command no entry serves does nothing.
      QCOMPARE(Entry(names[i])(0, 0, 0, 0), std::intptr_t(0));
      QCOMPARE(Entry(names[i])(0, 99, 0, 0), std::intptr_t(0));
    }
    QCOMPARE(Entry("JPEGFormat")(0, 6, 0, 0), std::intptr_t(0));
    QCOMPARE(Jpeg()->GetExtensions(), std::string(".jpg;.jpeg;"));
    QCOMPARE(Manager().FindFormatByExt(".JPEG"), Jpeg());
    // The index filter has no settings block and nothing to configure.
    QCOMPARE(Item<IPlugInsFilter>("ExportIndex")->GetSettingsSize(), std::intptr_t(0));
    QCOMPARE(Entry("ExportIndex")(0, picFltSetting, 0, 0), std::intptr_t(0));
    // A drop can be imported when it names files; an empty list is left to the program.
    TQENZVPIDropData drop{"", "", "", nullptr, 0};
    QCOMPARE(Item<IPlugInsImport>("LocFileImport")->CanImport(&drop), std::intptr_t(0));
    drop.FileList = "";
    QCOMPARE(Item<IPlugInsImport>("LocFileImport")->CanImport(&drop), std::intptr_t(0));
    drop.FileList = "/a.jpg\r\n";
    QCOMPARE(Item<IPlugInsImport>("LocFileImport")->CanImport(&drop), std::intptr_t(1));
  }

  // Each about command shows the library's own about box over the window it was given; a second
  // command with another window uses that one.
  void aboutBoxes() {
    QWidget first, second;
    first.show();
    second.show();
    struct Case {
      const char* item;
      const char* licence;
    } cases[] = {{"JPEGFormat", "JPEG格式插件"},
                 {"LocFileImport", "本地文件/目录导入插件"},
                 {"LocFileExport", "支持格式转换"},
                 {"ExportIndex", "支持格式转换"}};
    for (const Case& c : cases) {
      for (QWidget* owner : {&first, &second}) {
        QString licence;
        QWidget* ownerSeen = nullptr;
        bool seen = false;
        OnModal(OfClass("TAboutDlg"), [&](QWidget* w) {
          ownerSeen = w->parentWidget();
          if (auto* text = w->findChild<QPlainTextEdit*>()) licence = text->toPlainText();
          static_cast<QDialog*>(w)->reject();
        }, &seen);
        QCOMPARE(Entry(c.item)(reinterpret_cast<std::intptr_t>(owner), picAbout, 0, 0), std::intptr_t(0));
        QVERIFY2(seen, c.item);
        QCOMPARE(ownerSeen, owner);
        QVERIFY2(licence.contains(QString::fromUtf8(c.licence)), qPrintable(licence));
      }
    }
  }

  // Stored settings are read when present and kept in range; values of the wrong type are left
  // alone.
  void storedSettings() {
    ClearSettings();
    const TJpegSettingsView* s = ReloadSettings();
    QCOMPARE(static_cast<const void*>(s), static_cast<const void*>(Jpeg()->GetSettings()));
    QCOMPARE(s->Compress, std::uint8_t(0));
    QCOMPARE(s->CompRate, 60);
    QCOMPARE(s->IncludeEXIF, std::uint8_t(0));
    const struct {
      std::int32_t stored;
      std::int32_t read;
    } cases[] = {{85, 85}, {5, 10}, {500, 100}, {-3, 10}, {100, 100}};
    for (auto c : cases) {
      StoreSettings(c.stored, true);
      QCOMPARE(ReloadSettings()->CompRate, c.read);
      QCOMPARE(ReloadSettings()->IncludeEXIF, std::uint8_t(1));
    }
    {
      TVRegistry reg;
      QVERIFY(reg.OpenKey(SubKey("VarnelJPEGFormat"), true));
      reg.WriteString("CompRate", "abc");
      reg.Flush();
    }
    QCOMPARE(ReloadSettings()->CompRate, 100);
    ClearSettings();
  }

  void settingsDialog() {
    StoreSettings(5, false);
    ReloadSettings();
    QWidget owner;
    int shown = 0;
    QString label;
    OnModal(Named("JPEGFormatDlg"), [&](QWidget* w) {
      shown = w->findChild<QSlider*>("tbComp")->value();
      label = w->findChild<QLabel*>("labComp")->text();
      w->findChild<QCheckBox*>("chkExif")->setChecked(true);
      w->findChild<QPushButton*>("Button1")->click();
    });
    QCOMPARE(Entry("JPEGFormat")(reinterpret_cast<std::intptr_t>(&owner), picFmtShowSettings, 0, 0), std::intptr_t(0));
    QCOMPARE(shown, 10);
    QCOMPARE(label, QStringLiteral("10"));
    {
      TVRegistry reg;
      QVERIFY(reg.OpenKey(SubKey("VarnelJPEGFormat"), false));
      QCOMPARE(reg.ReadInteger("CompRate"), 10);
      QCOMPARE(reg.ReadInteger("IncludeEXIF"), 1);
    }
    // Cancel changes nothing.
    OnModal(Named("JPEGFormatDlg"), [&](QWidget* w) {
      w->findChild<QSlider*>("tbComp")->setValue(90);
      w->findChild<QPushButton*>("Button2")->click();
    });
    Jpeg()->ShowSettings(&owner);
    QCOMPARE(reinterpret_cast<const TJpegSettingsView*>(Jpeg()->GetSettings())->CompRate, 10);
    TVRegistry reg;
    QVERIFY(reg.OpenKey(SubKey("VarnelJPEGFormat"), false));
    QCOMPARE(reg.ReadInteger("CompRate"), 10);
    ClearSettings();
  }

  // Higher quality gives larger files closer to the picture; the caller's bitmap stays valid.
  void encodeAndDecodeAtQualities() {
    const QImage image = Gradient(67, 45);
    qsizetype lastSize = 0;
    double lastError = 1e9;
    for (int quality : {10, 60, 100}) {
      StoreSettings(quality, false);
      ReloadSettings();
      const QByteArray file = Encode(image);
      QVERIFY(file.startsWith("\xFF\xD8"));
      QVERIFY2(file.contains("\xFF\xC0"), "baseline frame");
      const QImage back = Decode(file);
      QCOMPARE(back.size(), image.size());
      const double error = MeanError(image, back);
      QVERIFY2(file.size() > lastSize && error < lastError, qPrintable(QString::number(quality)));
      lastSize = file.size();
      lastError = error;
    }
    QVERIFY(lastError < 3.0);

    const std::intptr_t handle = VImageToBitmap(image);
    const std::intptr_t block = Entry("JPEGFormat")(handle, picFmtEncode, reinterpret_cast<std::intptr_t>(""), 0);
    QVERIFY(VGlobalSize(block) > 2);
    VGlobalFree(block);
    QVERIFY(VBitmapFromHandle(handle) != nullptr);
    QCOMPARE(VBitmapToImage(handle), image);
    VBitmapFree(handle);
    // Nothing to encode: no block.
    QCOMPARE(Entry("JPEGFormat")(0, picFmtEncode, reinterpret_cast<std::intptr_t>(""), 0), std::intptr_t(0));
    ClearSettings();
  }

  void otherColourSpaces() {
    const QImage gray = Decode(LibJpegFile(JCS_GRAYSCALE, 1, 16, 8, {200}));
    QCOMPARE(gray.size(), QSize(16, 8));
    QVERIFY(std::abs(qRed(gray.pixel(3, 3)) - 200) <= 2 && qRed(gray.pixel(3, 3)) == qBlue(gray.pixel(3, 3)));
    // CMYK as Adobe writes it (inverted): no ink but full cyan.
    const QImage cmyk = Decode(LibJpegFile(JCS_CMYK, 4, 16, 16, {0, 255, 255, 255}));
    QCOMPARE(cmyk.size(), QSize(16, 16));
    const QRgb p = cmyk.pixel(8, 8);
    QVERIFY2(qRed(p) < 10 && qGreen(p) > 245 && qBlue(p) > 245, qPrintable(QString::number(p, 16)));
  }

  // Pictures past the old 64 Mpx mark decode; past the limit they are refused, by their size,
  // before any pixel memory is taken.
  void largePictures() {
    const QByteArray wideFile = LibJpegFile(JCS_GRAYSCALE, 1, 8200, 6000, {90});
    const QImage wide = Decode(wideFile);
    QCOMPARE(wide.size(), QSize(8200, 6000));
    QCOMPARE(qRed(wide.pixel(8199, 5999)), qRed(wide.pixel(0, 0)));
    // For a thumbnail it is decoded reduced, as far as both sides stay at the size asked for; the
    // caller learns the picture's own size. Small pictures are always decoded whole.
    struct TReduce {
      int Least;
      QSize Full, Decoded;
    } reductions[] = {{100, {8200, 6000}, {1025, 750}},
                      {1000, {8200, 6000}, {2050, 1500}},
                      {4000, {8200, 6000}, {8200, 6000}},
                      {100, {1600, 1200}, {1600, 1200}}};
    for (const TReduce& r : reductions) {
      const QByteArray file = r.Full.width() == 8200 ? wideFile : LibJpegFile(JCS_GRAYSCALE, 1, 1600, 1200, {90});
      TMemoryStream stream;
      stream.WriteBuffer(file.constData(), file.size());
      QImage image;
      int width = 0, height = 0;
      Jpeg()->LoadPreviewFromStream(stream, image, r.Least, width, height);
      QCOMPARE(image.size(), r.Decoded);
      QCOMPARE(QSize(width, height), r.Full);
    }
    QCOMPARE(Decode(LibJpegFile(JCS_GRAYSCALE, 1, 65500, 8, {90})).size(), QSize(65500, 8));
    struct TCase {
      int Width, Height;
    } cases[] = {{65501, 8}, {8, 65535}, {20000, 20000}};
    const QImage marker = Gradient(3, 3);
    for (const TCase& c : cases) {
      QByteArray data = LibJpegFile(JCS_GRAYSCALE, 1, 8, 8, {90});
      const qsizetype sof = data.indexOf("\xFF\xC0");
      QVERIFY(sof > 0);
      data[sof + 5] = char(c.Height >> 8);
      data[sof + 6] = char(c.Height & 0xFF);
      data[sof + 7] = char(c.Width >> 8);
      data[sof + 8] = char(c.Width & 0xFF);
      QImage image = marker;
      try {
        TMemoryStream stream;
        stream.WriteBuffer(data.constData(), data.size());
        Jpeg()->LoadFromStream(stream, image);
        QFAIL("a picture over the limit decoded");
      } catch (const EPictureUnreadable& e) {
        QVERIFY(e.TooLarge());
        QCOMPARE(QSize(e.Width, e.Height), QSize(c.Width, c.Height));
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("图片太大（%1 × %2），无法显示！").arg(c.Width).arg(c.Height));
      }
      QCOMPARE(image, marker);
    }
  }

  // Damaged data never crashes: the command fails (-1), the program raises and the caller's
  // picture stays; a file cut short gives what could be read.
  void damagedData() {
    const QByteArray good = (StoreSettings(80, false), ReloadSettings(), Encode(Busy(96, 96)));
    ClearSettings();
    std::mt19937 random(7);
    QByteArray noise(4096, 0);
    for (char& c : noise) c = static_cast<char>(random());
    // A frame header claiming 65000 x 65000 pixels.
    QByteArray huge = good;
    const qsizetype sof = huge.indexOf("\xFF\xC0");
    QVERIFY(sof > 0);
    huge[sof + 5] = char(0xFD);
    huge[sof + 6] = char(0xE8);
    huge[sof + 7] = char(0xFD);
    huge[sof + 8] = char(0xE8);
    const QImage marker = Gradient(3, 3);
    for (const QByteArray& bad : {noise, QByteArray("\xFF\xD8"), good.left(20), huge, QByteArray("GIF89a")}) {
      const bool overTheLimit = bad.size() == huge.size() && bad == huge;
      QCOMPARE(Entry("JPEGFormat")(0, picFmtDecode, reinterpret_cast<std::intptr_t>(bad.constData()), bad.size()),
               std::intptr_t(-1));
      QImage image = marker;
      bool raised = false;
      try {
        image = Decode(bad, marker);
      } catch (const EPictureUnreadable& e) {
        raised = true;
        QCOMPARE(e.TooLarge(), overTheLimit);
        if (!overTheLimit) QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("无法读取此图片！"));
      }
      QVERIFY(raised);
      QCOMPARE(image, marker);
    }
    QVERIFY_THROWS_EXCEPTION(EPictureUnreadable, Decode(QByteArray()));
    QCOMPARE(Entry("JPEGFormat")(0, picFmtDecode, 0, 10), std::intptr_t(-1));
    const QImage cut = Decode(good.left(good.size() / 2));
    QCOMPARE(cut.size(), QSize(96, 96));
  }

  void readExif() {
    const QByteArray plain = Encode(Busy(96, 96));
    QCOMPARE(ExifOf(plain), std::string());
    QCOMPARE(ExifOf(WithApp1(plain, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42))), std::string());
    const QByteArray withExif = WithApp1(plain, ExifPayload(CameraTiff()));
    const std::string xml = ExifOf(withExif);
    QVERIFY2(xml.find("<ExifAPP1>") != std::string::npos, xml.c_str());
    QVERIFY(xml.find("<Value>Canon</Value>") != std::string::npos);
    QCOMPARE(IfdNames(xml), (QStringList{"IFD0", "EXIF", "GPS", "IFD1"}));
    // The text is written over the caller's buffer, never past its size.
    std::unique_ptr<char[]> buffer(new char[withExif.size()]);
    std::memcpy(buffer.get(), withExif.constData(), withExif.size());
    const auto* text = reinterpret_cast<const char*>(Entry("JPEGFormat")(
        0, picFmtExif, reinterpret_cast<std::intptr_t>(buffer.get()), withExif.size()));
    QCOMPARE(text, buffer.get());
    QCOMPARE(std::string(text), xml);
  }

  // A small file whose EXIF text is longer than the file gives "" and writes one byte.
  void exifTextLargerThanFile() {
    const QByteArray tiny = WithApp1(LibJpegFile(JCS_GRAYSCALE, 1, 1, 1, {0}), ExifPayload(CameraTiff()));
    QVERIFY(ExifOf(tiny).empty());
    const qsizetype n = tiny.size();
    std::unique_ptr<char[]> buffer(new char[n]);
    std::memcpy(buffer.get(), tiny.constData(), n);
    const auto* text =
        reinterpret_cast<const char*>(Entry("JPEGFormat")(0, picFmtExif, reinterpret_cast<std::intptr_t>(buffer.get()), n));
    QCOMPARE(text, buffer.get());
    QCOMPARE(text[0], '\0');
    QVERIFY(std::memcmp(buffer.get() + 1, tiny.constData() + 1, n - 1) == 0);
  }

  // With EXIF switched on, the photo's EXIF goes into the new file through "exiffilter.xsl":
  // IFD1 and the maker note are dropped, the rest kept. Switched off, nothing is embedded.
  void encodeWithExif() {
    const std::string xml = ExifOf(WithApp1(Encode(Busy(96, 96)), ExifPayload(CameraTiff())));
    QVERIFY(!xml.empty());
    StoreSettings(70, true);
    ReloadSettings();
    const QByteArray with = Encode(Busy(200, 150), xml);
    const std::string copied = ExifOf(with);
    QCOMPARE(IfdNames(copied), (QStringList{"IFD0", "EXIF", "GPS"}));
    QVERIFY(copied.find("<Value>Canon</Value>") != std::string::npos);
    QVERIFY(copied.find("0x927C") == std::string::npos);
    QCOMPARE(Decode(with).size(), QSize(200, 150));
    // Empty EXIF text or text that is not a document: the plain file.
    QVERIFY(!Encode(Gradient(40, 30), "").contains("Exif"));
    QVERIFY(!Encode(Gradient(40, 30), "<not-exif").contains("Exif"));

    StoreSettings(70, false);
    ReloadSettings();
    const QByteArray without = Encode(Busy(200, 150), xml);
    QVERIFY(!without.contains("Exif"));
    QVERIFY(!without.contains("Canon"));
    ClearSettings();
  }

  // A library that finds no "exiffilter.xsl" beside the program writes the plain JPEG.
  void missingFilterStyleSheet() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("Plug-ins"));
    const QString copy = dir.path() + "/Plug-ins/Standex.so";
    QVERIFY(QFile::copy(QString::fromStdString(Library()->GetFileName()), copy));
    StoreSettings(70, true);
    {
      // The copy stays loaded, as the program keeps its libraries until it ends.
      static TPIManager* other = new TPIManager();
      other->LoadPlugIns((dir.path() + "/Plug-ins").toStdString());
      IPlugInsFormat* format = nullptr;
      for (IVPlugInsItem* item : other->GetItems())
        if (item->GetName() == "JPEGFormat") format = dynamic_cast<IPlugInsFormat*>(item);
      QVERIFY(format != nullptr);
      QCOMPARE(reinterpret_cast<const TJpegSettingsView*>(format->GetSettings())->IncludeEXIF, std::uint8_t(1));
      const std::string xml = ExifOf(WithApp1(Encode(Busy(96, 96)), ExifPayload(CameraTiff())));
      TMemoryStream stream;
      QVERIFY(format->SaveToStream(stream, Gradient(20, 20), xml) > 0);
      const QByteArray out(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.GetSize()));
      QVERIFY(out.startsWith("\xFF\xD8"));
      QVERIFY(!out.contains("Exif"));
    }
    ClearSettings();
  }

  // "exiftags.xsl" names each tag as photographers know it, one "name=value<BR/>" line each.
  void tagsStyleSheet() {
    const std::string xml = ExifOf(WithApp1(Encode(Busy(96, 96)), ExifPayload(CameraTiff())));
    TVXMLDocument doc, xsl;
    doc.LoadFromXML(xml);
    xsl.LoadFromFile(std::string(ZV_OUTPUT_DIR) + "/exiftags.xsl");
    const QString text = QString::fromStdString(TVExifXML().Transform(doc, xsl));
    QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines, (QStringList{"Make=Canon<BR/>", "Model=EOS<BR/>", "FNumber=28/10<BR/>",
                                 QStringLiteral("MakerNote=") + QString(" 0xAB").repeated(40).trimmed() + "<BR/>",
                                 "GPSLatitude=35/1 40/1 0/1<BR/>"}));
  }
};

int main(int argc, char** argv) {
  standex_test::ConfigDir();
  QApplication app(argc, argv);
  TestStandexJpeg test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_StandexJpeg.moc"
