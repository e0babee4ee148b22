// The progress window: runs one piece of work while it is shown modally and turns the progress
// reports of an album file into a bar and a line of text.
#pragma once

#include <QDialog>

#include <exception>
#include <functional>

class QGroupBox;
class QLabel;
class QProgressBar;
class TVDSFile;

class TProgressDlg : public QDialog {
  Q_OBJECT
 public:
  using TWork = std::function<void(QObject* sender)>;

  explicit TProgressDlg(QWidget* owner);
  ~TProgressDlg() override;

  QGroupBox* GroupBox1;
  QLabel* Animate1;
  QProgressBar* pbMain;
  QLabel* labText;

  // Set by the runners: the work, and how the album file's progress event is given back.
  TWork FWork;
  std::function<void()> FUnhook;

  // The two progress handlers; percent as the album file reports it, text may be empty.
  void ProgressPercent(QObject* sender, int percent, const QString& text);
  void ProgressStep(QObject* sender, int percent, const QString& text);

  // What the work raised, carried out of the modal loop to the runner.
  std::exception_ptr FError;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  void StartWork();
  void FormActivate();
  void ShowText(const QString& text);
  bool FStarted = false;
  bool FWorkStarted = false;  // the work has begun (once the window was on the screen)
  bool FDone = false;
};

// Runs work inside the modal progress window. hook connects the album file's progress event to
// the window (it receives the window and hooks ProgressPercent or ProgressStep); unhook gives the
// event back. The bar starts at 10 of maximum. An exception of the work closes the window and is raised again here.
void RunProgressWith(QWidget* owner, int maximum,
                     const std::function<void(TProgressDlg*)>& hook,
                     const std::function<void()>& unhook, TProgressDlg::TWork work);

// Runs work in the progress window with the album file's progress (0 to 100) on a bar from 10 to
// 110.
void RunProgress(QWidget* owner, TVDSFile* file, TProgressDlg::TWork work);
// The same with a bar from 10 to maximum, each report of 0 to 100 being one stretch of 100.
void RunProgressCount(QWidget* owner, TVDSFile* file, int maximum, TProgressDlg::TWork work);
