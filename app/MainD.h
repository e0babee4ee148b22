// The main window: the category tree, the photo list, the menus and actions, the life of the
// program from its first show to its close, and the commands on the open album.
#pragma once

#include "app/DlgService.h"

#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <QVariant>

class QAction;
class TAboutDialog;
class TVUpdateChecker;
class TVOleDragDrop;
class TVDSFile;
class TVListViewEx;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QTreeWidget;

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* owner = nullptr);
  ~TMainForm() override;

  // ---- Components
  QWidget* Panel1;
  QTreeWidget* tvCategory;
  QSplitter* Splitter1;
  TVListViewEx* lvPhotos;
  QWidget* pnlRight;
  QSplitter* VSplitter;
  QStatusBar* sbMain;
  QList<QLabel*> sbMainPanels;  // the five panels of the status bar
  QMenuBar* MainMenu1;
  QMenu* pmTree;
  QMenu* pmList;

  // The album dialogs and the picture dialog.
  TFileDialogInfo odZVFile;
  TFileDialogInfo sdZVFile;
  TFileDialogInfo odPhoto;
  TAboutDialog* AboutDialog1;
  TVUpdateChecker* VUpdateChecker1;
  TVOleDragDrop* voddPhotos;  // drops from other programs onto the photo list
  TVOleDragDrop* voddCategory;  // and onto the category tree

  // ---- Actions (ActionList1) and menus
  QList<QAction*> ActionList1;
  QAction* actFileNew;
  QAction* actFileOpen;
  QAction* actFileSave;
  QAction* actFileSaveAs;
  QAction* actFileProp;
  QAction* actFileExit;
  QAction* actCatNew;
  QAction* actCatRen;
  QAction* actCatDel;
  QAction* actCatPass;
  QAction* actPhotoAdd;
  QAction* actPhotoDel;
  QAction* actPhotoProp;
  QAction* actViewByIcon;
  QAction* actViewBySmall;
  QAction* actViewByList;
  QAction* actViewByDetail;
  QAction* actViewByTn;
  QActionGroup* actViewGroup;  // the view styles: one radio group
  QAction* actViewPhoto;
  QAction* actViewOptions;
  QAction* actHelpAbout;

  QMenu* miFileRecent;
  QAction* miFileRecentEmpty;
  QMenu* miCatImport;
  QMenu* miCatExport;
  QMenu* miPhotoFilter;
  QMenu* miAboutImport;
  QMenu* miAboutExport;
  QMenu* miAboutFormat;
  QMenu* miAboutFilter;
  QMenu* pmiCatImport;
  QMenu* pmiCatExport;
  QMenu* pmiPhotoImport;
  QMenu* pmiPhotoExport;
  QAction* pmiSelAll;

  // ---- The open album
  TVDSFile* FileDoc;              // owned; its file name is empty while no album is open
  TVDSFile* SaveAsDoc = nullptr;  // the copy's target, only during Save As
  QString SaveAsName;
  QStringList CommandLine;        // the program's arguments, the program first

  QString DocFileName() const;
  // An empty album document: a header and an album index.
  static TVDSFile* NewAlbumFile();

  // ---- Document commands; sender tells where a name comes from, as for the open command
  void actFileNewExecute(QObject* sender);
  void actFileOpenExecute(QObject* sender);
  void actFileSaveExecute(QObject* sender);
  void actFileSaveAsExecute(QObject* sender);
  void actFilePropExecute(QObject* sender);
  void actFileExitExecute(QObject* sender);
  void miFileRecentEmptyClick(QObject* sender);
  void CopyDocumentStep(QObject* sender);
  // Caption and application title from the album's name, "*" on the caption when modified.
  void UpdateCaption();
  // The album goes to the top of the recent files; a modified album is offered for saving.
  void SaveIfModified();
  void ClearViews();
  // Cuts the recent files to MaxRecent and rebuilds their menu.
  void RefreshRecentMenu();

  // ---- Shared routines
  // Rebuilds a sub-menu from a list: "(&i). text" per entry, tag the entry's object (or i); the
  // first item, the placeholder, shows only when the list is empty.
  void FillSubMenu(QMenu* menu, const QStringList& texts, const QList<QVariant>& objects = {});

  // ---- Life of the window
  // The first show: settings, update check, plug-ins and their menus; the splash goes away.
  void FormShow();
  void InitApp();
  // The start choice, once the first show is over: the album of the command line, else the
  // welcome window until an album is open.
  void FormPaint();
  // The plug-in manager's loading text, put on the splash window.
  void SplashProgress(const QString& text);
  // The plug-in sub-menus, filled from the manager's items.
  void FillPlugInMenus();
  // A newer version is on the update page: offer it once no modal window is up.
  void VUpdateChecker1CheckDone();
  // Runs once, when the window closes: save question, settings written, album closed.
  void FormCloseQuery();
  bool Closed() const { return FClosed; }

  // The addresses of the update page and of the page that offers the new version (settings).
  static QString UpdatePageUrl();
  static QString ProductPageUrl();

  // ---- Photo viewer (MainDViewer.cpp)
  // Enter on the one selected photo, or a double click on it or on the viewer's picture: the
  // viewer maximised, or back to its normal size.
  void lvPhotosDblClick();
  // The viewer's edited note goes back into its photo, when that photo belongs to the open album.
  void StoreViewerNote();
  // The viewer lets go of its photo (the album is about to be cleared or the photo deleted).
  void ReleaseViewerPhoto();
  // The viewer's part of the first show: its rectangle, page, style and note wrapping from the
  // settings (ApplyViewerSettings), then shown and placed (ShowViewerAtStart).
  void ApplyViewerSettings();
  void ShowViewerAtStart();
  // The viewer's part of the close: its layout into the settings; it lets go of its photo.
  void StoreViewerSettings();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool OpenAlbum(QObject* sender);
  void RunStartChoice(bool withCommandLine);
  bool FShown = false;
  bool FInStartChoice = false;
  bool FStartChoiceRan = false;
  bool FClosed = false;
  void CreateActions();
  void CreateMenus();
  void ConnectActions();
  QAction* NewAction(const char* name, const QString& caption, const QKeySequence& shortcut = {});
  QMenu* NewSubMenu(QMenu* parent, const char* name, const QString& caption);
};

extern TMainForm* MainForm;
