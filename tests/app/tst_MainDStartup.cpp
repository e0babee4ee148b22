// The main window's start-up after a start that ended while a plug-in library was loading: that
// library is passed over once and the user is told which file it was.
#include "AppTestEnv.h"
#include "app/MainD.h"
#include "plugins/Zvpluginsu.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

class TestMainDStartup : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script

 private slots:
  void initTestCase() { Env.InitOnce(); }
  void init() { Env.Begin(); }
  void cleanup() { Env.End(); }

  void libraryThatEndedThePreviousStartIsPassedOverWithOneWarning() {
    const QString kit = QCoreApplication::applicationDirPath() + QStringLiteral("/Plug-ins/Kit.so");
    QVERIFY(QFile::exists(kit));
    // What the previous start left beside the settings when it died loading Kit.
    const QString marker = Env.Home.filePath(QStringLiteral("plugin-loading"));
    {
      QFile f(marker);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QDir::cleanPath(kit).toUtf8());
    }
    Dlg->Answers.push_back(QMessageBox::Ok);
    TMainForm f;
    f.show();
    QCOMPARE(Dlg->Calls.size(), size_t(1));
    QCOMPARE(Dlg->Calls[0].Title, QStringLiteral("警告"));
    QCOMPARE(Dlg->Calls[0].Icon, QMessageBox::Warning);
    QVERIFY2(Dlg->Calls[0].Text.contains(QDir::cleanPath(kit)), qPrintable(Dlg->Calls[0].Text));
    QVERIFY(GetPIManager()->GetLibraries().empty());
    QVERIFY(!QFile::exists(marker));
  }
};

QTEST_MAIN(TestMainDStartup)
#include "tst_MainDStartup.moc"
