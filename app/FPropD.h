// The file properties window: four figures of the open album and the verify of every stored
// photo.
#pragma once

#include <QDialog>

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TVDSFile;

class TFilePropDlg : public QDialog {
  Q_OBJECT
 public:
  // file: the open album, read by the verify.
  TFilePropDlg(QWidget* owner, TVDSFile* file);

  QGroupBox* GroupBox1;
  QLabel* Label1;
  QLineEdit* editCategories;
  QLabel* Label2;
  QLineEdit* editPhotos;
  QPushButton* Button1;
  QLabel* Label3;
  QLineEdit* editFileSize;
  QLabel* Label4;
  QLineEdit* editFreeSize;
  QLabel* Label5;
  QPushButton* Button2;
  QGroupBox* GroupBox2;
  QProgressBar* pbCheck;
  QLabel* Label6;
  QLineEdit* editBad;
  QLabel* Animate1;
  QLabel* Label7;
  QLineEdit* editSkip;

  // The verify run over the album that the window was given.
  void Button2Click();

 private:
  TVDSFile* FFile;
};

// "1,234,567 字节"
QString FormatByteCount(quint64 bytes);
