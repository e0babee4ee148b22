// The options dialog: the controls for the program's settings and the order in which import
// plug-ins are asked to take a drop. The options command fills it from the settings and stores
// it back after OK; the dialog itself checks the two numbers and reorders the importers.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;

class TOptDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TOptDlg(QWidget* owner);

  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QPushButton* Button1;  // OK
  QPushButton* Button2;  // Cancel
  QGroupBox* GroupBox2;
  QCheckBox* chkAlwaysOnTop;
  QGroupBox* GroupBox1;
  QLabel* Label1;
  QLineEdit* editMaxRecent;
  QCheckBox* chkAutoArrange;
  QCheckBox* chkAutowrap;
  QCheckBox* chkThumbnailMask;
  QGroupBox* GroupBox4;
  QCheckBox* chkAssoc;
  QCheckBox* chkUnicode;  // hidden
  QWidget* TabSheet2;
  QGroupBox* GroupBox10;
  QCheckBox* chkHintImport;
  QCheckBox* chkHintValidate;
  QCheckBox* chkAutoUpd;
  QCheckBox* chkHintPassword;
  QWidget* TabSheet3;
  QListWidget* lbImporter;  // descriptions; each line's data is its import item
  QPushButton* Button3;     // to the top
  QPushButton* Button4;     // up
  QPushButton* Button5;     // down
  QPushButton* Button6;     // to the bottom
  QGroupBox* GroupBox3;
  QCheckBox* chkMinToBasket;
  QLineEdit* editBasOpacity;
  QLabel* Label2;

  // Closing with OK: refused, with a message, while a number is out of range or not a number.
  // Returns whether the dialog may close.
  bool FormCloseQuery();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();

  // Every way of closing passes here; only OK is checked.
  void done(int result) override;

  // A box's text read as a decimal integer; false when it is none.
  static bool ReadNumber(const QLineEdit* edit, int& value);

 private:
  int SelectedImporter() const;
  void SwapImporters(int a, int b);
};
