// The category password window: sets, changes or removes the password of a root category, or
// unlocks a locked one for the rest of the run. The mode follows from the category's state and
// from the rows the opener left visible: to unlock, the opener hides labNewPass, editNewPass,
// labConfirm and editConfirm before showing the window.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TAlbumDocument;
class TQENZVFolder;

class TPasswordDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TPasswordDlg(QWidget* owner = nullptr);
  ~TPasswordDlg() override;

  QGroupBox* GroupBox1;
  QLabel* labPassword;
  QLineEdit* editPassword;
  QLabel* labNewPass;
  QPushButton* Button1;
  QPushButton* Button2;
  QLineEdit* editNewPass;
  QLabel* labConfirm;
  QLineEdit* editConfirm;

  // The category whose password is handled; not owned. Set before the window is shown.
  TQENZVFolder* FFolder = nullptr;
  // The open album the category belongs to, which makes the change; none: the category is
  // changed directly.
  TAlbumDocument* FDocument = nullptr;

  // Arranges the rows for the mode.
  void FormShow();
  // The checks and the run when the window closes with OK; false refuses the close.
  bool FormCloseQuery();
  // The work run in the progress window.
  void PasswordStep(QObject* sender);

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Empties the three edits, so that no password stays in the window.
  void ClearPasswords();
  bool FArranged = false;
};
