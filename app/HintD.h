// The tip window: one of three fixed tips, shown before an operation until the user switches it
// off. The tips are bits of the ShowHint setting: 1 album import, 2 verify, 4 password.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;

class THintDlg : public QDialog {
  Q_OBJECT
 public:
  // showHint is the tip-bit setting that a ticked box clears the tip's bit of.
  THintDlg(QWidget* owner, int& showHint);

  QCheckBox* chkDontShow;
  QPlainTextEdit* mmHint;
  QGroupBox* GroupBox1;
  QPushButton* Button1;

  int FHintId = 0;

  static QString HintText(int id);

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void FormCloseQuery();
  int& FShowHint;
};

// Shows tip id modally unless its bit is cleared in showHint.
void ShowHintDlg(int id, int& showHint);
// The same with the ShowHint setting of the program's settings record (nothing without one).
void ShowHintDlg(int id);
