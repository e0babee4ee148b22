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
#include <QWindow>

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

namespace {

// How long the work waits for the window to reach the screen (another desktop, a window manager
// that never maps it) before it starts anyway.
constexpr int kExposeWaitMs = 2000;

}  // namespace

void TProgressDlg::ShowText(const QString& text) {
  if (!text.isEmpty()) labText->setText(text);
  // The work holds the thread and no event is handled until it ends: paint now, straight to the
  // screen, so that the bar and the text follow each report.
  if (isVisible()) repaint();
}

void TProgressDlg::ProgressPercent(QObject*, int percent, const QString& text) {
  const int before = pbMain->value();
  pbMain->setValue(percent + 10);
  if (pbMain->value() != before || (!text.isEmpty() && text != labText->text())) ShowText(text);
}

void TProgressDlg::ProgressStep(QObject*, int percent, const QString& text) {
  const int p = pbMain->value();
  pbMain->setValue(p + percent - ((p - 10) % 100));
  if (pbMain->value() != p || (!text.isEmpty() && text != labText->text())) ShowText(text);
}

void TProgressDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FStarted) return;
  FStarted = true;
  // Nothing paints while the work runs, and a window is painted only once the display has shown
  // it: the work waits inside the modal loop until the window has been exposed and painted.
  if (QWindow* window = windowHandle()) {
    window->installEventFilter(this);
    if (window->isExposed()) QTimer::singleShot(0, this, &TProgressDlg::StartWork);
  }
  QTimer::singleShot(kExposeWaitMs, this, &TProgressDlg::StartWork);
}

bool TProgressDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed() &&
      !FWorkStarted) {
    // Queued: the expose paints the window first.
    QTimer::singleShot(0, this, &TProgressDlg::StartWork);
  }
  return QDialog::eventFilter(watched, event);
}

void TProgressDlg::StartWork() {
  if (FWorkStarted) return;
  FWorkStarted = true;
  if (QWindow* window = windowHandle()) window->removeEventFilter(this);
  FormActivate();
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
