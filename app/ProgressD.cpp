#include "app/ProgressD.h"

#include "app/DlgService.h"
#include "app/FormFont.h"
#include "store/VDSCommon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

TProgressDlg::TProgressDlg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("ProgressDlg"));
  setProperty("zvClosesItself", true);
  setWindowTitle(QStringLiteral("操作进度"));
  // Fixed border, no system menu and no close box, on top of the program's windows.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  SetFormFont(this, 12);

  GroupBox1 = new QGroupBox(QStringLiteral(" 操作正在进行中…… "), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  Animate1 = new QLabel(GroupBox1);
  Animate1->setObjectName(QStringLiteral("Animate1"));
  Animate1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
  pbMain = new QProgressBar(GroupBox1);
  pbMain->setObjectName(QStringLiteral("pbMain"));
  pbMain->setMinimum(0);
  pbMain->setTextVisible(false);
  labText = new QLabel(QStringLiteral("请等待……"), GroupBox1);
  labText->setObjectName(QStringLiteral("labText"));
  labText->setFixedWidth(300);

  auto* inner = new QVBoxLayout(GroupBox1);
  auto* top = new QHBoxLayout;
  top->addWidget(Animate1);
  top->addStretch();
  inner->addLayout(top);
  inner->addWidget(pbMain);
  inner->addWidget(labText);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(GroupBox1);
  setFixedSize(sizeHint());
}

TProgressDlg::~TProgressDlg() {
  if (FUnhook) FUnhook();
}

void TProgressDlg::ShowText(const QString& text) {
  if (!text.isEmpty()) labText->setText(text);
  // The work holds the thread: paint now so that the bar and the text follow each report.
  if (isVisible()) repaint();
}

void TProgressDlg::ProgressPercent(QObject*, int percent, const QString& text) {
  pbMain->setValue(percent + 10);
  ShowText(text);
}

void TProgressDlg::ProgressStep(QObject*, int percent, const QString& text) {
  const int p = pbMain->value();
  pbMain->setValue(p + percent - ((p - 10) % 100));
  ShowText(text);
}

void TProgressDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The work starts once the modal loop runs, so that its end can close the window at once.
  if (!FStarted) {
    FStarted = true;
    QTimer::singleShot(0, this, &TProgressDlg::FormActivate);
  }
}

void TProgressDlg::FormActivate() {
  if (FWork) {
    try {
      FWork(this);
    } catch (...) {
      FError = std::current_exception();
    }
  }
  FDone = true;
  accept();
}

void TProgressDlg::closeEvent(QCloseEvent* event) {
  // The user cannot stop the work; the window closes when the work returns.
  if (!FDone) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TProgressDlg::reject() {
  if (FDone) QDialog::reject();
}

void RunProgressWith(QWidget* owner, int maximum, const std::function<void(TProgressDlg*)>& hook,
                     const std::function<void()>& unhook, TProgressDlg::TWork work) {
  std::exception_ptr error;
  {
    auto dlg = std::make_unique<TProgressDlg>(owner);
    dlg->pbMain->setMaximum(maximum);
    dlg->pbMain->setValue(10);
    if (hook) hook(dlg.get());
    dlg->FUnhook = unhook;
    dlg->FWork = std::move(work);
    DlgService().ExecModal(dlg.get());
    error = dlg->FError;
  }  // deleting the window gives the file's progress event back
  if (error) std::rethrow_exception(error);
}

namespace {

// Runs work with the file's progress reports going to the window's report routine.
void RunFileProgress(QWidget* owner, TVDSFile* file, int maximum,
                     void (TProgressDlg::*report)(QObject*, int, const QString&), TProgressDlg::TWork work) {
  RunProgressWith(
      owner, maximum,
      [file, report](TProgressDlg* dlg) {
        file->OnProgress = [dlg, report](TVDSFile*, std::int32_t percent, const std::string& text) {
          (dlg->*report)(nullptr, percent, QString::fromStdString(text));
        };
      },
      [file] { file->OnProgress = nullptr; }, std::move(work));
}

}  // namespace

void RunProgress(QWidget* owner, TVDSFile* file, TProgressDlg::TWork work) {
  RunFileProgress(owner, file, 110, &TProgressDlg::ProgressPercent, std::move(work));
}

void RunProgressCount(QWidget* owner, TVDSFile* file, int maximum, TProgressDlg::TWork work) {
  RunFileProgress(owner, file, maximum, &TProgressDlg::ProgressStep, std::move(work));
}
