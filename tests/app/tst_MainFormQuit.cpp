// Quitting the program and closing the album while pictures are decoded in the background for
// the thumbnail view: the close does not wait for the decodes, the decode under way is told to
// stop, and the program ends with status 0 whether the decode stops or cannot be stopped. The
// quit runs in a child process (this program started again), so that a crash after main has
// returned shows in its exit.
#include "MainFormAlbum.h"
#include "app/AlbumDocument.h"
#include "app/MainD.h"

#include <QAction>
#include <QFileInfo>
#include <QListView>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/DecodeGate.h"

using namespace album;

namespace {

constexpr char kChild[] = "--quit-while-decoding";

// An album whose root 甲 holds photos without thumbnail pictures, titled "a" to "f".
void MakeAlbum(const QString& path) {
  Make(path, [&](TVDSFile& file, TQENZVIndex& index) {
    TQENZVFolder* jia = Folder(index, nullptr, "甲");
    for (const char* title : {"a", "b", "c", "d", "e", "f"}) PhotoWithoutThumbnail(file, index, jia, title);
  });
}

// Shows the album's 甲 as thumbnails and waits until the decode of "a" has begun.
void ShowThumbnails(TMainForm& f, TDecodeGate& gate, const QString& album) {
  Start(f, album);
  f.tvCategory->setCurrentItem(Node(f, "甲"));
  f.actViewByTn->trigger();
  f.lvPhotos->ListView()->viewport()->repaint();
  QCoreApplication::processEvents();
  gate.WaitStarted("a");
}

// The child: the program's life with decodes under way when the main window closes, ended as
// main ends it. "held": the decodes wait for a gate that never opens (a decoder that cannot be
// stopped); "stops": they pass it and stop once told to, as a decoder that checks between rows.
int QuitWhileDecoding(int argc, char** argv) {
  QApplication app(argc, argv);
  // Settings beside the album, in the test's own folder: nothing of the child is left behind.
  const QString album = QString::fromLocal8Bit(argv[2]);
  const QString home = QFileInfo(album).absolutePath() + QStringLiteral("/child");
  qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
  qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
  TVRegistry::SetStorageFileName((home + QStringLiteral("/registry.ini")).toStdString());
  {
    TVRegistry reg;
    reg.OpenKey(kZorvaleKey, true);
    reg.WriteString("UpdatePage", "about:blank");
    reg.WriteInteger("Associate", 0);
  }
  SetDlgService(new TScriptedDlgService);
  const bool held = std::strcmp(argv[3], "held") == 0;
  static TDecodeGate gate;  // outlives main for a decode left running
  if (!held) gate.Open();
  SetPhotoPictureLoader([](TQENZVPhoto& photo) {
    TPhotoPictureDecode decode;
    decode.AnyThread = true;
    decode.Cost = 1;
    decode.Decode = [name = photo.Title](QImage&) {
      gate.Pass(name);
      while (!WorkCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      throw EWorkCancelled();
    };
    return decode;
  });
  auto* f = new TMainForm;
  f->setAttribute(Qt::WA_DeleteOnClose);
  f->resize(800, 600);
  ShowThumbnails(*f, gate, album);
  QTimer::singleShot(0, f, [f] { f->close(); });
  app.exec();
  EndBackgroundWork();
  return 0;
}

}  // namespace

class TestMainFormQuit : public QObject {
  Q_OBJECT
  TWindowTest W;

 private slots:
  void initTestCase() { W.Env.InitOnce(); }
  void init() { W.Begin(); }
  void cleanup() { W.Env.End(); }

  // The album closed (another opened) while a picture of it is decoded: the close does not wait
  // for the decode, the decode is told to stop, and nothing of it reaches the next album. The
  // album opened again draws its thumbnails anew.
  void closingTheAlbumGivesUpItsDecodes() {
    const QString a = W.Path("a.zvf"), b = W.Path("b.zvf");
    MakeAlbum(a);
    Make(b, [](TVDSFile&, TQENZVIndex&) {});
    TGatedPictures gate;
    TMainForm f;
    f.resize(800, 600);
    ShowThumbnails(f, gate, a);
    f.Document->Open(b);  // returns with the gate still shut
    QCOMPARE(f.Document->FileName(), b);
    gate.Open();
    QVERIFY(!FinishPictureThumbnails());
    QCOMPARE(gate.GivenUpCount("a"), 1);
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 0);

    f.Document->Open(a);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    f.lvPhotos->ListView()->viewport()->repaint();
    QCoreApplication::processEvents();
    FinishPictureThumbnails();
    QCOMPARE(gate.Started("a"), 2);
    QCOMPARE(gate.GivenUpCount("a"), 1);
    QImage thumb;
    f.lvPhotosItemThumbnail(f.lvPhotos->Items()->item(0, 0), thumb);
    QCOMPARE(thumb.pixelColor(50, 50), QColor(Qt::black));
    f.close();
  }

  // The program quit while a decode is under way ends, with exit status 0, both when the decode
  // stops once told to and when it cannot be stopped.
  void quittingWhilePicturesAreDecodedEndsTheProgram() {
    const QString a = W.Path("a.zvf");
    MakeAlbum(a);
    for (const char* kind : {"stops", "held"}) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedChannels);
      child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChild), a, QString::fromLatin1(kind)});
      QVERIFY2(child.waitForFinished(240000), kind);
      QCOMPARE(child.exitStatus(), QProcess::NormalExit);
      QVERIFY2(child.exitCode() == 0, kind);
    }
  }
};

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kChild) == 0) return QuitWhileDecoding(argc, argv);
  QApplication app(argc, argv);
  TestMainFormQuit test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_MainFormQuit.moc"
