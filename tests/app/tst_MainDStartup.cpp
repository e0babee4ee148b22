// The main window's start-up and the plug-in libraries' load marker beside the settings: a library
// that ended a start is passed over at the next starts, and the user is told once; a marker that
// cannot be written is told once.
#include "AppTestEnv.h"
#include "app/MainD.h"
#include "plugins/Zvpluginsu.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
};

QTEST_MAIN(TestMainDStartup)
#include "tst_MainDStartup.moc"
