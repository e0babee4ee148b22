// The about window shown by TAboutDialog (Common/About.h).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>

class QFrame;
class QPlainTextEdit;
class QPushButton;
class TAboutDialog;

// A label that can show a link: its hint holds the address, and a click opens it while the hint
// is displayed.
class TAboutLinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TAboutLinkLabel(QWidget* parent = nullptr);

  const QString& Hint() const { return FHint; }
  bool ShowHint() const { return FShowHint; }
  void SetHint(const QString& hint);
  void SetShowHint(bool show);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString FHint;
  bool FShowHint = false;
};

class TAboutDlg : public QDialog {
  Q_OBJECT

 public:
  // The window shows what the component read; it does not own the component.
  explicit TAboutDlg(TAboutDialog* about, QWidget* parent = nullptr);

  QLabel* imgIcon;
  QLabel* labProduct;
  QLabel* labVersion;
  QLabel* labCopyright;
  TAboutLinkLabel* labCompany;
  TAboutLinkLabel* labAuthor;
  QFrame* Panel2;
  QLabel* labUser;
  QPlainTextEdit* listLicence;
  QPushButton* btnOk;

  void FormShow();
  void WebLinkClick(QObject* sender);
  void imgIconMouseDown();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TAboutDialog* FAbout;
};

// The about window while it is shown, otherwise null.
extern TAboutDlg* AboutDlg;
