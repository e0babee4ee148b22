// The program entry.
#include "Common/VtCommon.h"
#include "app/DlgService.h"
#include "app/MainD.h"
#include "app/SplashD.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  VKeepFreedMemory();
  QApplication app(argc, argv);
  try {
    // The log file is named before any window exists.
    VLoggerInit(VDefaultLogFileName(QCoreApplication::applicationFilePath().toStdString()));
    SplashDlg = new TSplashDlg();
    SplashDlg->show();
    DlgService().SetAppTitle(QStringLiteral("QEN - Zorvale"));
    MainForm = new TMainForm();
    MainForm->setAttribute(Qt::WA_DeleteOnClose);
    MainForm->show();
    app.exec();
  } catch (...) {
    DlgService().ShowException(std::current_exception());
  }
  delete SplashDlg;
  SplashDlg = nullptr;
  return 0;
}
