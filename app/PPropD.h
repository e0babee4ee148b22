// The photo properties window: a photo's file name, format, size and stored size, and on a
// second page its EXIF data as a table of tag names and values.
#pragma once

#include "Common/Exifxml.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class TQENZVPhoto;

class TPhotoPropDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TPhotoPropDlg(QWidget* owner = nullptr);

  QTabWidget* PageControl1;
  QWidget* tsGeneral;
  QWidget* TabSheet2;
  QTableWidget* lvExtProp;
  QPushButton* Button1;
  QGroupBox* GroupBox1;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* editFormat;
  QLabel* Label3;
  QLineEdit* editWidth;
  QLabel* Label4;
  QLineEdit* editHeight;
  QLabel* Label5;
  QLineEdit* editSize;
  QPlainTextEdit* editFileName;
  QLabel* Label6;
  QLabel* Label7;
  TVXMLDocument xmlDoc;  // the EXIF document
  QPlainTextEdit* mmExtProp;
  TVXMLDocument xmlXsl;  // the style sheet

  // Fills both pages for the photo, then shows the window modally.
  void ShowProp(TQENZVPhoto* photo);
  // The EXIF page from the format's information text (an EXIF XML document); empty: no rows.
  void FillExifPage(const std::string& xml);
};

// The style sheet that turns an EXIF document into the table's lines: "exiftags.xsl" beside the
// program.
std::string ExifTagsStyleSheet();
