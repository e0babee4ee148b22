// The program entry.
#include "Common/VtCommon.h"
#include "app/AppTranslations.h"
#include "app/BoxLayer.h"
#include "app/DlgService.h"
#include "app/KeysTrace.h"
#include "app/MainD.h"
#include "app/PViewD.h"
#include "app/SplashD.h"
#include "store/VDSStream.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char* argv[]) {
  VKeepFreedMemory();
  QApplication app(argc, argv);
  InstallQtTranslations(QLocale());  // Qt's own buttons and dialogs speak the user's language
  // Every box, whoever opens it (the About box, a plug-in library's own windows), comes above the
  // program's windows that stay on top and the splash.
  TBoxLayer boxLayer;
  // Where the keys go, when that trace is switched on (see KeysTrace).
  TKeysTrace keysTrace;
  try {
    // The log file is named before any window exists.
    VLoggerInit(VDefaultLogFileName(QCoreApplication::applicationFilePath().toStdString()));
    SetStoreLogSink([](const std::string& Function, const std::string& Text) {
      static TVLogger log("VDSCommon");
      log.WriteLog(1, Function, Text);
    });
    SplashDlg = new TSplashDlg();
    SplashDlg->show();
    DlgService().SetAppTitle(QStringLiteral("QEN - Zorvale"));
    MainForm = new TMainForm();
    MainForm->setAttribute(Qt::WA_DeleteOnClose);
    // The arguments as they came, Qt's own options taken out: a file name need not be valid
    // UTF-8, so they are not decoded.
    for (int i = 0; i < argc; ++i) MainForm->CommandLine << QByteArray(argv[i]);
    // The viewer is a window of the main window's: the window manager keeps the two together (on
    // one desktop, minimised and restored with it). It does not keep the program running once
    // the main window has closed.
    PhotoDlg = new TPhotoDlg(MainForm);
    PhotoDlg->setAttribute(Qt::WA_QuitOnClose, false);
    MainForm->show();
    app.exec();
  } catch (...) {
    DlgService().ShowException(std::current_exception());
  }
  EndBackgroundWork();
  delete PhotoDlg;
  delete SplashDlg;
  SplashDlg = nullptr;
  return 0;
}
