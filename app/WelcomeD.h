// The welcome window: at start-up it asks whether to create a new album, open a recent one or
// open another file, and it tidies the recent-file list.
#pragma once

#include "Common/VRegistry.h"

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TWelcomeDlg : public QDialog {
  Q_OBJECT
 public:
  // welcome: the stored choice (read at show, written on OK); maxRecent: the most rows kept;
  // recentFiles: the recent-file list, most recent first, rewritten from the rows at show.
  TWelcomeDlg(QWidget* owner, int& welcome, int maxRecent, TVStringList& recentFiles);

  QGroupBox* rgType;
  QButtonGroup* rgTypeButtons;
  QTreeWidget* lvRecent;
  QPushButton* Button1;
  QPushButton* Button2;

  int ItemIndex() const;
  void SetItemIndex(int index);
  // The file name of the selected row; empty without one.
  QString SelectedFile() const;

  void rgTypeClick(QObject* sender);
  void lvRecentDblClick();

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  bool FormCloseQuery();
  int& FWelcome;
  int FMaxRecent;
  TVStringList& FRecentFiles;
};

// Sort order of the recent rows: the dates compared as text, newest first.
int CompareRecentRows(const QTreeWidgetItem* row1, const QTreeWidgetItem* row2, int unused = 0);

// The welcome window while the start choice runs; nullptr otherwise.
extern TWelcomeDlg* WelcomeDlg;
