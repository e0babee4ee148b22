// The photo properties window: the general page, the EXIF table through the style sheet beside
// the program, and the fall-back to the XML text with one log line.
#include "AppTestEnv.h"
#include "Common/VtCommon.h"
#include "app/DlgService.h"
#include "app/PPropD.h"
#include "plugins/Zvpluginsu.h"
#include "store/Datacrypt.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "tests/store/AlbumFixture.h"
#include "tests/store/FormatFixture.h"

#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QtTest>

namespace {

// A format whose information text is whatever the test puts into it.
class TExifFormat : public TVPlugInsItem<IPlugInsFormat> {
 public:
  // Only IsKind, the extension pair and GetExif matter here; the loaders, the saver and the
  // settings do nothing.
  TExifFormat() : TVPlugInsItem<IPlugInsFormat>(nullptr, "FmtExf", "EXIF test format", 1) {}
  bool IsKind(int Kind) override { return Kind == pikFormat; }
  std::string GetExtensions() override { return ".exf;"; }
  bool SupportsExt(const std::string& Ext) override { return Ext == ".exf"; }
  void LoadFromStream(TStream&, QImage&) override {}
  void LoadFromFile(const std::string&, QImage&) override {}
  // Ignores the stream and returns whatever the test last stored in Exif.
  std::string GetExif(TStream&) override { return Exif; }
  void ShowSettings(QWidget*) override {}
  std::int64_t SaveToStream(TStream&, const QImage&, const std::string&) override { return 0; }
  const TQENZVPIFormatSettings* GetSettings() override { return nullptr; }
  std::string Exif;
};

// Created and added to the plug-in manager on the first call only. Later calls return the same
// item, so each test can change its Exif.
TExifFormat* ExifFormat() {
  static TExifFormat* f = [] {
    auto* item = new TExifFormat;
    GetPIManager()->AddItem(item);
    return item;
  }();
  return f;
}

// An EXIF document as the JPEG format gives it: declared GB2312, its texts in that coding.
std::string ExifDocument(const std::string& resolution) {
  // Converted with Utf8ToStoreText so that the bytes match the declared encoding. The two 0x10F
  // entries must come out as two Make rows. The 0x8769 entry must not appear. The resolution is
  // spliced in so a caller can supply a value such as "1/0" that makes the table fail.
  return Utf8ToStoreText(
      "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<ExifAPP1><ExifID>Exif</ExifID><TIFFHeader>"
      "<ByteOrder>II</ByteOrder><Flag>0x002A</Flag>"
      "<IFD name=\"IFD0\"><Count>0x4</Count>"
      "<Entry><Tag>0x10F</Tag><Type>2</Type><Size>0x5</Size><Value>佳能</Value></Entry>"
      "<Entry><Tag>0x10F</Tag><Type>2</Type><Size>0x6</Size><Value>Canon</Value></Entry>"
      "<Entry><Tag>0x11A</Tag><Type>5</Type><Size>0x1</Size><Value> " + resolution + "</Value></Entry>"
      "<Entry><Tag>0x8769</Tag><Type>4</Type><Size>0x1</Size><Value> 0x26</Value></Entry></IFD>"
      "<IFD name=\"EXIF\"><Count>0x1</Count>"
      "<Entry><Tag>0x9000</Tag><Type>7</Type><Size>0x4</Size><Value> 0x30 0x32 0x32 0x30</Value></Entry>"
      "</IFD></TIFFHeader></ExifAPP1>\n");
}

// Reads columns 0 and 1 of every row, assuming each of those cells has an item.
QList<QStringList> Rows(QTableWidget* t) {
  QList<QStringList> rows;
  for (int r = 0; r < t->rowCount(); ++r) rows << QStringList{t->item(r, 0)->text(), t->item(r, 1)->text()};
  return rows;
}

}  // namespace

class TestPPropD : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  // A reference to Env's pointer, so it always names whatever script Env currently holds.
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script
  std::unique_ptr<TTempDir> Temp;
  QString LogFile;

  // Counts newline bytes. A log file that is missing or can't be opened counts as 0 lines, so a
  // test can take a baseline before anything is logged.
  int LogLines() const {
    QFile f(LogFile);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return f.readAll().count('\n');
  }
  // Runs the window for the photo; check sees it while it is up.
  void Show(TQENZVPhoto* photo, const std::function<void(TPhotoPropDlg*)>& check) {
    TPhotoPropDlg dlg;
    // Runs while ShowProp has the window up. accept() closes the window so that ShowProp returns.
    Dlg->Handlers["PhotoPropDlg"].push_back([&](QDialog* d) {
      check(static_cast<TPhotoPropDlg*>(d));
      d->accept();
    });
    dlg.ShowProp(photo);
  }

 private slots:
  void initTestCase() {
    Env.InitOnce();
    LogFile = Env.Home.filePath("zorvale.log");
    VLoggerInit(LogFile.toStdString());
    ExifFormat();  // before the formats' extensions are gathered
    TestFormats();
    // The EXIF table test depends on this file being found beside the program.
    QVERIFY2(QFile::exists(QString::fromStdString(ExifTagsStyleSheet())), "exiftags.xsl beside the program");
  }
  void init() {
    Env.Begin();
    Temp = std::make_unique<TTempDir>();
  }
  void cleanup() {
    // Puts the default locale back to C, because a test sets US English for digit grouping.
    QLocale::setDefault(QLocale::c());
    Temp.reset();
    Env.End();
  }

  void generalPageAndAnEmptyTableForABmp() {
    // US English grouping makes the size read "1,234,567".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TTestAlbum album(Temp->File("a.zvf"));
    TQENZVFolder* root = album.Folder("相册");
    // A stored record of 1,234,567 bytes: its 16-byte chunk header and the picture's bytes.
    TQENZVPhoto* photo = album.Photo(root, "一张很长的名字的图片", Bytes(1234567 - 16, 3));
    photo->FileName = "一张很长的名字的图片.bmp";
    photo->Width = 640;
    photo->Height = 480;
    // The chunk size includes the 16-byte header: 1,234,551 picture bytes plus 16 gives 1,234,567.
    QCOMPARE(album.File->GetChunkSize(photo->GetChunkPos()), 1234567u);
    const int lines = LogLines();
    Show(photo, [&](TPhotoPropDlg* d) {
      QCOMPARE(d->editFileName->toPlainText(), QStringLiteral("一张很长的名字的图片.bmp"));
      QCOMPARE(d->editFormat->text(), QString::fromStdString(TestFormats().Bmp->GetDescription()));
      QCOMPARE(d->editWidth->text(), QStringLiteral("640"));
      QCOMPARE(d->editHeight->text(), QStringLiteral("480"));
      QCOMPARE(d->editSize->text(), QStringLiteral("1,234,567"));
      QCOMPARE(d->lvExtProp->rowCount(), 0);
      // A BMP gives no EXIF, so the empty table is shown and the text box stays hidden.
      QVERIFY(!d->lvExtProp->isHidden() && d->mmExtProp->isHidden());
    });
    // Neither the BMP nor the record without a chunk may write a log line.
    QCOMPARE(LogLines(), lines);
    // No chunk: size 0.
    TQENZVPhoto* none = album.Photo(root, "none");
    Show(none, [&](TPhotoPropDlg* d) { QCOMPARE(d->editSize->text(), QStringLiteral("0")); });
  }

  void exifTableThroughTheStyleSheet() {
    TTestAlbum album(Temp->File("a.zvf"));
    TQENZVPhoto* photo = album.Photo(album.Folder("相册"), "x", Bytes(100, 1));
    photo->FileName = "x.exf";
    ExifFormat()->Exif = ExifDocument("72/1");
    const int lines = LogLines();
    Show(photo, [&](TPhotoPropDlg* d) {
      QVERIFY(!d->lvExtProp->isHidden() && d->mmExtProp->isHidden());
      // Two entries of one name keep their own values; the directory pointer is not shown.
      QCOMPARE(Rows(d->lvExtProp), (QList<QStringList>{{QStringLiteral("Make"), QStringLiteral("佳能")},
                                                       {QStringLiteral("Make"), QStringLiteral("Canon")},
                                                       {QStringLiteral("XResolution"), QStringLiteral("72")},
                                                       {QStringLiteral("ExifVersion"), QStringLiteral("2.20")}}));
    });
    QCOMPARE(LogLines(), lines);
  }

  void failuresShowTheXmlTextAndWriteOneLogLine() {
    TTestAlbum album(Temp->File("a.zvf"));
    TQENZVPhoto* photo = album.Photo(album.Folder("相册"), "x", Bytes(100, 1));
    photo->FileName = "x.exf";
    // Two failures, each of which must fall back to the text: a well-formed document whose
    // resolution is "1/0", and XML that does not parse.
    for (const std::string& xml : {ExifDocument("1/0"), std::string("<ExifAPP1><unclosed></ExifAPP1>")}) {
      ExifFormat()->Exif = xml;
      const int lines = LogLines();
      Show(photo, [&](TPhotoPropDlg* d) {
        QVERIFY(d->lvExtProp->isHidden() && !d->mmExtProp->isHidden());
        // The text box shows the document converted back from the store coding, not the raw bytes.
        QCOMPARE(d->mmExtProp->toPlainText(), QString::fromStdString(StoreTextToUtf8(xml)));
      });
      QCOMPARE(LogLines(), lines + 1);
      QFile f(LogFile);
      QVERIFY(f.open(QIODevice::ReadOnly));
      // The newest log line must name the window's source and its ShowProp method.
      QVERIFY(f.readAll().trimmed().split('\n').last().contains("PPropD \"ShowProp\""));
    }
  }

};

QTEST_MAIN(TestPPropD)
#include "tst_PPropD.moc"
