// The main window's start-up: the plug-in libraries' load marker beside the settings (a library
// that ended a start is passed over at the next starts, and the user is told once; a marker that
// cannot be written is told once); the album named on the command line, also by a name that is
// not valid UTF-8 or when it is a named pipe; settings that cannot be saved; a box at start and
// the splash.
#include "AppTestEnv.h"
#include "RealBoxes.h"
#include "app/AlbumDocument.h"
#include "app/MainD.h"
#include "app/SplashD.h"
#include "plugins/Zvpluginsu.h"
#include "store/VDSCommon.h"
#include "tests/FifoWatch.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QtTest>

#include <limits>

class TestMainDStartup : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script

  QString Kit() const { return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/Plug-ins/Kit.so")); }
  QString Marker() const { return Env.Home.filePath(QStringLiteral("plugin-loading")); }
  // One start of the program: the main window's first show loads the plug-ins into a manager of
  // its own (the process's manager loads once), which waits for Kit's info entry without a limit.
  void Start() {
    delete GetPIManager();
    GetPIManager()->InfoTimeoutMs = std::numeric_limits<int>::max();
    TMainForm f;
    f.show();
  }

 private slots:
  void initTestCase() { Env.InitOnce(); }
  void init() { Env.Begin(); }
  void cleanup() {
    QFile::remove(Marker());
    QDir().rmdir(Marker());
    Env.End();
  }

  void libraryThatEndedAStartIsPassedOverAtEveryStartWithOneWarning() {
    QVERIFY(QFile::exists(Kit()));
    // What the previous start left beside the settings when it died loading Kit.
    {
      QFile f(Marker());
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(Kit().toUtf8());
    }
    Dlg->Answers.push_back(QMessageBox::Ok);
    Start();
    QCOMPARE(Dlg->Calls.size(), size_t(1));
    QCOMPARE(Dlg->Calls[0].Title, QStringLiteral("警告"));
    QCOMPARE(Dlg->Calls[0].Icon, QMessageBox::Warning);
    QVERIFY2(Dlg->Calls[0].Text.contains(Kit()), qPrintable(Dlg->Calls[0].Text));
    QVERIFY(GetPIManager()->GetLibraries().empty());
    // The next start passes it over again, without a word.
    Start();
    QCOMPARE(Dlg->Calls.size(), size_t(1));
    QVERIFY(GetPIManager()->GetLibraries().empty());
  }

  // The warning comes while the splash is up, from the real box: the splash makes way for it, so
  // that it can be seen and answered, and is gone once the main window is up.
  void boxAtStartIsNotHiddenByTheSplash() {
    {
      QFile f(Marker());
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(Kit().toUtf8());
    }
    SplashDlg = new TSplashDlg();
    SplashDlg->show();
    QString text;
    bool splashShown = true;
    {
      TRealBoxes boxes(Dlg, {[&](QWidget* box) {
                         if (auto* b = qobject_cast<QMessageBox*>(box)) text = b->text();
                         splashShown = SplashDlg && SplashDlg->isVisible();
                         QTest::keyClick(box, Qt::Key_Return);
                       }});
      Start();
      QCOMPARE(boxes.Left(), std::size_t(0));
    }
    QVERIFY2(text.contains(Kit()), qPrintable(text));
    QVERIFY(!splashShown);
    QVERIFY(!SplashDlg);
  }

  void markerThatCannotBeWrittenIsToldOnceAndKitStillLoads() {
    QVERIFY(QDir().mkpath(Marker()));
    Dlg->Answers.push_back(QMessageBox::Ok);
    Start();
    QCOMPARE(Dlg->Calls.size(), size_t(1));
    QCOMPARE(Dlg->Calls[0].Title, QStringLiteral("警告"));
    QVERIFY2(Dlg->Calls[0].Text.startsWith(QStringLiteral("无法写入插件装入记录文件 ") + Marker()),
             qPrintable(Dlg->Calls[0].Text));
    QCOMPARE(GetPIManager()->GetLibraries().size(), size_t(1));
    QVERIFY(QFileInfo(Marker()).isDir());
  }

  // A named pipe given as the album (read-only, so that it would be opened for reading) is
  // refused at once as a file that cannot be opened; the start choice follows.
  void namedPipeAsTheAlbumIsRefusedWithoutWaiting() {
    const QString pipe = Env.Home.filePath(QStringLiteral("pipe.zvf"));
    QVERIFY(MakeFifo(QFile::encodeName(pipe).toStdString(), 0444));
    Dlg->Answers.push_back(QMessageBox::Ok);
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back([](QDialog* d) { d->reject(); });
    TFifoWatch watch({QFile::encodeName(pipe).toStdString()});
    {
      TMainForm f;
      f.CommandLine = {QByteArrayLiteral("Zorvale"), QFile::encodeName(pipe)};
      f.show();
      QTRY_VERIFY(!f.isVisible());
    }
    QVERIFY(!watch.Stop());
    QCOMPARE(Dlg->Calls.size(), size_t(2));
    QCOMPARE(Dlg->Calls[0].Text, QStringLiteral("无法打开文件“%1”：不是普通文件").arg(pipe));
    QCOMPARE(Dlg->Calls[0].Icon, QMessageBox::Critical);
    QCOMPARE(Dlg->Calls[1].Text, QStringLiteral("WelcomeDlg"));
  }

  // An album named by bytes that are not valid UTF-8 opens from the command line; the caption
  // shows its name as well as text can, and the recent files, which hold text, leave it out.
  void albumNamedByBytesThatAreNotUtf8OpensFromTheCommandLine() {
    const QString made = Env.Home.filePath(QStringLiteral("made.zvf"));
    {
      TAlbumDocument doc;
      doc.New(made);
    }
    const QByteArray name = QFile::encodeName(Env.Home.path()) + "/bad\xff\xfename.zvf";
    QCOMPARE(std::rename(QFile::encodeName(made).constData(), name.constData()), 0);
    {
      TMainForm f;
      f.CommandLine = {QByteArrayLiteral("Zorvale"), name};
      f.show();
      QTRY_VERIFY(!f.Document->FileName().isEmpty());
      QCOMPARE(QByteArray::fromStdString(f.Document->File()->FileName()), name);
      QCOMPARE(f.windowTitle(), QStringLiteral("QEN - Zorvale - ") + QString::fromUtf8(name));
      QVERIFY(Dlg->Calls.empty());
      f.close();
    }
    TVRegistry reg;
    QVERIFY(reg.OpenKey(std::string(kZorvaleKey) + "\\RecentFiles", false));
    QVERIFY(reg.GetValueNames().empty());
  }

  // With a link in place of the settings' lock, no save of the settings succeeds: the user is told
  // once in the program's run, at the first failed save, and not at the later ones.
  void settingsThatCannotBeSavedAreToldOncePerRun() {
    const QString settings = Env.Home.filePath(QStringLiteral("registry.ini"));
    const QString lock = settings + QStringLiteral(".lock");
    QFile::remove(lock);
    QVERIFY(QFile::link(Env.Home.filePath(QStringLiteral("elsewhere")), lock));
    (void)TVRegistry::TakeWriteFailure();
    Dlg->Answers.push_back(QMessageBox::Ok);
    for (int run = 0; run < 2; ++run) {
      // Each window saves the settings twice: the keys made at its start, and all at its close.
      Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back([](QDialog* d) { d->reject(); });
      TMainForm f;
      f.CommandLine = {QByteArrayLiteral("Zorvale")};
      f.show();
      QTRY_VERIFY(!f.isVisible());
    }
    QFile::remove(lock);
    (void)TVRegistry::TakeWriteFailure();
    int messages = 0;
    for (const auto& c : Dlg->Calls) messages += c.Kind == TScriptedDlgService::TCall::Message;
    QCOMPARE(messages, 1);
    QCOMPARE(Dlg->Calls[0].Text, QStringLiteral("无法保存设置：无法锁定设置文件 %1：%2 是符号链接")
                                     .arg(settings, lock));
    QCOMPARE(Dlg->Calls[0].Title, QStringLiteral("警告"));
    QCOMPARE(Dlg->Calls[0].Icon, QMessageBox::Warning);
    QVERIFY(!QFile::exists(Env.Home.filePath(QStringLiteral("elsewhere"))));
  }
};

QTEST_MAIN(TestMainDStartup)
#include "tst_MainDStartup.moc"
