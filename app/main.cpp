// The program entry.
#include "app/DlgService.h"
#include "app/MainD.h"
#include "app/SplashD.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  try {
    QApplication app(argc, argv);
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
  return 0;
}
