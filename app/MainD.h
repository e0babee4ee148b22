// The main window: the category tree, the photo list, the menus and actions, the life of the
// program from its first show to its close, and the commands on the open album.
#pragma once

#include "Common/VOleDragDrop.h"
#include "app/DlgService.h"
#include "plugins/Zvpluginscomm.h"

#include <QByteArrayList>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class TAboutDialog;
class TAlbumDocument;
class TVUpdateChecker;
class TVOleDragDrop;
class TVDSFile;
class TVListViewEx;
class QActionGroup;
class QLabel;
class QMenu;
class QRubberBand;
class QSplitter;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class QStandardItem;
class QImage;
class QItemSelection;
class QEvent;
class QAbstractItemView;
class TVDSIndexTree;
class TVDSIndexTreeNode;
class TVImageList;
class TQENZVFolder;
class TQENZVPhoto;
class QMimeData;
class IPlugInsImport;
class IPlugInsExport;
class IZVFPlugInsHost;
struct TQENZVExportItems;

// The main window's record of one drop from another program: what the drop carried, the drop
// record handed to import plug-ins (its texts point into the strings here, its bitmap is this
// record's), the import record of the run, and the import item in use.
struct TQENZVPIImportDataTemp {
  std::string Text;
  std::string URL;
  std::string HTML;      // with the clipboard header (StartFragment, EndFragment, SourceURL)
  std::string FileList;  // each name followed by CR LF
  QImage Image;
  TQENZVPIImportData ImportData{};
  TQENZVPIDropData DropData{};
  IPlugInsImport* Importer = nullptr;

  TQENZVPIImportDataTemp();
  ~TQENZVPIImportDataTemp();
  TQENZVPIImportDataTemp(const TQENZVPIImportDataTemp&) = delete;
  TQENZVPIImportDataTemp& operator=(const TQENZVPIImportDataTemp&) = delete;
  // Empties the strings and the picture, zero-fills both records and forgets the item; the drop
  // record's texts then point to "".
  void Clear();
  // Points the drop record at the strings and at a bitmap of the picture (0 when none).
  void FillDropData();
};

class QCollator;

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
  TAlbumDocument* Document;  // owned; its file name is empty while no album is open
  // The program's arguments as the system gave them, the program first: bytes, as a file name
  // need not be valid UTF-8. The program's entry sets them before the window is shown.
  QByteArrayList CommandLine;

  // ---- Document commands; sender tells where a name comes from, as for the open command
  void actFileNewExecute(QObject* sender);
  void actFileOpenExecute(QObject* sender);
  void actFileSaveExecute(QObject* sender);
  void actFileSaveAsExecute(QObject* sender);
  void actFilePropExecute(QObject* sender);
  void actFileExitExecute(QObject* sender);
  void miFileRecentEmptyClick(QObject* sender);
  // Caption and application title from the album's name, "*" on the caption when modified.
  void UpdateCaption();
  // The album goes to the top of the recent files; a modified album is offered for saving.
  // False when the user wanted it saved and it could not be, neither in its own file nor, when
  // offered, under another name: the caller then stops and leaves the album as it is.
  bool SaveIfModified();
  // After a failed save: offers to save the album under another name. True when the copy was
  // made and is now the open album.
  bool OfferSaveAs();
  // Save As; true when the copy was made and opened. keepChanges: the open album's changes are
  // all in the copy, so it is not offered for saving again when the copy is opened.
  bool SaveAlbumAs(bool keepChanges);
  // The tree and the list let go of the album's categories and photos.
  void ClearViews();
  // What the document's signals do to the window: the caption, the tree, the list and the viewer
  // follow the album.
  void ConnectDocument();
  // The viewer's note goes back into its photo; closing: the viewer, the tree and the list let go
  // of the album.
  void DocumentAboutToSaveOrClose(bool closing);
  // Cuts the recent files to MaxRecent and rebuilds their menu.
  void RefreshRecentMenu();

  // ---- Shared routines
  // Rebuilds a sub-menu from a list: "(&i). text" per entry, tag the entry's object (or i); the
  // first item, the placeholder, shows only when the list is empty.
  void FillSubMenu(QMenu* menu, const QStringList& texts, const QList<QVariant>& objects = {});

  // ---- Window layout, viewer docking, options and minimising (MainDLayout.cpp)
  // The viewer either stands as a window of its own or sits in pnlRight below a caption strip;
  // dragging the strip out of the panel floats it, and moving the floating viewer over the right
  // part of the photo list (holding it there a moment) docks it.
  QWidget* pnlRightGrip;       // the docked viewer's caption strip
  QRubberBand* DockPreview;    // where a dragged viewer would go
  QTimer DockTimer;            // the floating viewer has rested over the dock area
  // Writes status panel n of the main window's and the viewer's status bars; the panel takes the
  // text's width.
  void SetStatusPanel(int n, const QString& text);
  // Shows (at the share DockW leaves it) or hides a dock panel and its splitter.
  void ShowDockPanel(QWidget* panel, bool show, QWidget* client);
  // Docks the viewer into pnlRight, or floats it at its stored rectangle.
  void DockViewer(bool dock);
  void pnlDockDrop(QObject* sender, QWidget* client);
  // accept: the dragged control may dock; preview: where, in screen coordinates.
  void pnlRightDockOver(QObject* sender, QWidget* source, bool& accept, QRect& preview);
  void pnlRightGetSiteInfo(QObject* sender, QWidget* client, bool& canDock);
  void pnlRightUnDock(QObject* sender, QWidget* client, bool& allow);
  void actViewOptionsExecute(QObject* sender);
  // The viewer's form style from AlwaysOnTop (kept for its next floating while it is docked) and
  // its note's wrapping from Autowrap.
  void ApplyViewerStyle();
  // The program has been minimised: the drop basket stands in for it while MinToBasket is set.
  void ApplicationEvents1Minimize();
  // The window that docks: the photo viewer (none until it is made).
  QWidget* DockClient() const { return FDockClient; }
  void SetDockClient(QWidget* viewer);
  // A docked viewer is given back (hidden), a window again, before the main window goes: it is
  // not one of the window's controls.
  void ReleaseDockClient();
  bool ViewerDocked() const;
  // The list's share of the width while the viewer is docked, in percent: DockW kept within 1 to
  // 100, and 50 in place of 100 (which a measure while the panel was hidden leaves).
  int DockListShare() const;
  // DockW = the list's present share of the list and the panel; a measure without any width
  // keeps the value it had.
  void MeasureDockW();
  static int DockPanelWidth(int listWidth, int share);
  static int MeasureDockShare(int listWidth, int panelWidth, int previous);
  static int StatusPanelWidth(int n, int textWidth);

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
  // Runs once, when the window closes: save question, settings written, album closed. False,
  // with nothing done, when the album was to be saved and could not be: the window stays open.
  bool FormCloseQuery();
  bool Closed() const { return FClosed; }

  // The addresses of the update page and of the page that offers the new version (settings).
  static QString UpdatePageUrl();
  static QString ProductPageUrl();

  // ---- Category tree and category commands (MainDTree.cpp)
  // ilTree: 0 a category, 1 a category selected, 2 a locked encrypted root, 3 an unlocked one.
  QList<QPixmap> ilTree;
  // A node's image indexes, kept on the node beside its icon.
  static constexpr int NodeImageRole = Qt::UserRole + 1;
  static constexpr int NodeSelectedImageRole = Qt::UserRole + 2;
  // A category added to or deleted from the album: its tree node made or removed. None: the
  // categories are all new, and no category is selected.
  void OnIndexNodeEvent(TQENZVFolder* folder, int action);
  void tvCategoryChanging(QTreeWidgetItem* node, bool& allow);
  void tvCategoryChange(QTreeWidgetItem* node);
  void tvCategoryExpanding(QTreeWidgetItem* node, bool& allow);
  void tvCategoryClick(const QPoint& pos);
  void tvCategoryEditing(QTreeWidgetItem* node);
  void tvCategoryEdited(QTreeWidgetItem* node, QString& text);
  void tvCategoryEnter();
  void tvCategoryExit();
  // A navigation key with no category selected selects the first category (End the last one
  // shown); true when the key was used up.
  bool tvCategoryKeyDown(int key, Qt::KeyboardModifiers shift);
  void pmTreePopup(const QPoint& pos);
  void actCatNewExecute(QObject* sender);
  void actCatRenExecute(QObject* sender);
  void actCatDelExecute(QObject* sender);
  void actCatPassExecute(QObject* sender);
  // Opens the password dialog in unlock mode; true when the category was unlocked.
  bool AskFolderPassword(TQENZVFolder* folder);
  // True when any character of set occurs in text (characters, not bytes).
  static bool ContainsAnyChar(const QString& text, const QString& set);
  // The order of titles and category names: the user's locale's sort order (letter case and
  // accents after the letters, digits one by one), ties broken by character code so that the
  // order is total.
  static bool TextLess(const QString& a, const QString& b);
  // The collator of that order, for the user's locale.
  static const QCollator& TextCollator();
  static TQENZVFolder* NodeFolder(const QTreeWidgetItem* node);
  void SetNodeImages(QTreeWidgetItem* node, int image, int selectedImage);
  QTreeWidgetItem* SelectedNode() const;
  // The selected node's category, or none.
  TQENZVFolder* SelectedFolder() const;
  // Encrypted in its chain and no key held in it.
  static bool FolderLocked(const TQENZVFolder* folder);
  // The Del key: actCatDel holds it while the tree has it, else actPhotoDel while the list has it.
  void SetDelShortcut(QAction* action, bool on);
  // Whether the focus that a control loses for that reason comes back to it: no leaving.
  static bool FocusGoesForAWhile(Qt::FocusReason reason);
  // An in-place editor of view (the tree's label editor, the list's title editor) has closed:
  // however the edit ended, the keys that the editor held are the view's again.
  void KeysBackAfterEdit(QAbstractItemView* view);

  // ---- Photo list and photo commands (MainDList.cpp)
  // The list's pictures for the icon styles; freed after the list, which reads them to the end.
  TVImageList* ilPhotoL = nullptr;
  TVImageList* ilPhotoS = nullptr;
  void FillPhotoList();
  void SelectPhotoItem(TQENZVPhoto* photo);
  void ShowPhotoDetails(TQENZVPhoto* photo);
  // One message naming the imported pictures too large to show, when there are any.
  void ShowPicturesTooLarge(const QStringList& Files);
  void lvPhotosSelectItem(QStandardItem* item, bool selected);
  void lvPhotosItemThumbnail(QStandardItem* item, QImage& picture);
  void lvPhotosEditing(QStandardItem* item);
  void lvPhotosEdited(QStandardItem* item, const QString& text);
  void lvPhotosEnter();
  void lvPhotosExit();
  void lvPhotosResize();
  void pmiSelAllClick();
  void pmListPopup();
  void actPhotoAddExecute(QObject* sender);
  void actPhotoDelExecute(QObject* sender);
  // The view styles; each stores its code in the ViewStyle setting.
  void SetListViewStyle(QAction* action);
  static TQENZVPhoto* ItemPhoto(const QStandardItem* item);
  // The stored size as the status bar shows it: bytes up to 1024, then KB with one decimal, then MB.
  static QString PhotoSizeText(quint32 bytes);
  // Hands the photo (or none) to the photo viewer; does nothing until the viewer is there.
  void ShowViewerPhoto(TQENZVPhoto* photo);

  // ---- Moving categories and photos by dragging (MainDDragging.cpp)
  // The press that may start a drag: (0, 0) none armed, (-1, -1) the next press on the tree arms
  // nothing.
  QPoint DragStart{0, 0};
  // What an in-window drag carries: which control it started from.
  static const QString DragMimeType;
  void tvCategoryMouseDown(Qt::MouseButton button, const QPoint& pos);
  void lvPhotosMouseDown(Qt::MouseButton button, const QPoint& pos);
  void tvCategoryMouseMove(const QPoint& pos);
  void lvPhotosMouseMove(const QPoint& pos);
  void tvCategoryMouseUp();
  void lvPhotosMouseUp();
  // source: the control the drag started from (tvCategory, lvPhotos or anything else).
  void tvCategoryDragOver(QObject* source, const QPoint& pos, bool& accept);
  void tvCategoryDragDrop(QObject* source, const QPoint& pos);
  static int PointDistance(const QPoint& p, const QPoint& q);
  void MoveNodeTo(QTreeWidgetItem* target, TVDSIndexTreeNode* item);
  // Starts the drag (runs until the drop); a separate step so that tests can stand in for it.
  std::function<void(QWidget* source)> StartDrag;

  // ---- Photo viewer and photo properties (MainDViewer.cpp)
  void SetupViewer();
  // Enter on the one selected photo, or a double click on it or on the viewer's picture: the
  // viewer floating and maximised on its picture, or back docked.
  void lvPhotosDblClick();
  // The maximised floating viewer back docked, whatever the list holds (Escape, or a double
  // click on the viewer's picture); nothing when the viewer is not so.
  void LeaveViewerFullScreen();
  // The viewer window on (shown) or off (closed).
  void actViewPhotoExecute(QObject* sender);
  // The properties of the first selected photo.
  void actPhotoPropExecute(QObject* sender);
  // The viewer's edited note goes back into its photo, when that photo belongs to the open album.
  void StoreViewerNote();
  // The viewer's part of the first show: its rectangle, page, style and note wrapping from the
  // settings (ApplyViewerSettings), then shown and placed (ShowViewerAtStart).
  void ApplyViewerSettings();
  void ShowViewerAtStart();
  // The viewer's part of the close: its rectangle, zoom, page and the list's share of the width
  // into the settings; it lets go of its photo.
  void StoreViewerSettings();

  // ---- Running plug-ins (MainDPlugins.cpp)
  // What the built-in album items use of this window: its album dialogs, boxes, tip, progress
  // window and About box.
  std::unique_ptr<IZVFPlugInsHost> ZVFHost;
  void miCatImportItemClick(QAction* item);
  // Exports the list pop-up's selected photos, or the selected category with its sub-categories.
  void miCatExportItemClick(QAction* item);
  void miAboutItemClick(QAction* item);
  void actHelpAboutExecute(QObject* sender);
  // Runs an import item (or none, for a drop no item took) into the category; the album saves
  // when files came in and the window follows it. Files the item could not hand over are named
  // in one message afterwards; a dropped picture that no item took is imported as a file. True
  // when something was imported.
  bool RunImportPlugIn(TQENZVFolder* folder, IPlugInsImport* importer, TQENZVPIDropData* drop);
  // Runs an export item on the photos; returns their count (0 when nothing ran). Photos that
  // could not be written are named in one message afterwards.
  int RunExportPlugIn(IPlugInsExport* exporter, TQENZVExportItems& items);

  // ---- Drops from other programs (MainDDrops.cpp)
  TQENZVPIImportDataTemp DropTemp;
  // Reads what the drop offers into the record; the record's drop record, or none without a
  // component.
  static TQENZVPIDropData* ReadDropData(TQENZVPIImportDataTemp& record, TVOleDragDrop* component,
                                        const QMimeData* data, TVDropTypes kinds);
  void voddPhotosSimpleDrop(TVOleDragDrop* sender, const QMimeData* data, std::uint32_t keyState, QPoint pt,
                            std::uint32_t& effect, TVDropTypes kinds);
  void voddCategoryDragEnter(std::uint32_t& effect);
  void voddCategoryDragOver(QPoint pt, std::uint32_t& effect, TVDropTypes kinds);
  void voddCategorySimpleDrop(TVOleDragDrop* sender, const QMimeData* data, std::uint32_t keyState, QPoint pt,
                              std::uint32_t& effect, TVDropTypes kinds);
  // The unlocked category under a point of the screen, or none.
  TQENZVFolder* DropFolderAt(QPoint pt) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The open command: the name comes from sender (as for actFileOpenExecute) unless systemName
  // gives it as the system spells it (the command line's bytes). RunOpenCommand shows what fails.
  bool OpenAlbum(QObject* sender, const std::string& systemName);
  void RunOpenCommand(QObject* sender, const std::string& systemName);
  void RunStartChoice(bool withCommandLine);
  bool FShown = false;
  bool FInStartChoice = false;
  bool FStartChoiceRan = false;
  bool FClosed = false;
  void CreateActions();
  void CreateMenus();
  void ConnectActions();
  // Running plug-ins and drops
  void ConnectPlugInMenus();
  void ConnectDrops();
  // A drop onto a category: read, handed to the first import item that takes it, imported.
  // True when something came in.
  bool DropOnFolder(TQENZVFolder* folder, TVOleDragDrop* sender, const QMimeData* data, TVDropTypes kinds);
  QAction* NewAction(const char* name, const QString& caption, const QKeySequence& shortcut = {});
  QMenu* NewSubMenu(QMenu* parent, const char* name, const QString& caption);

  // Window layout and docking
  void SetupLayout();
  void DockInto(QWidget* panel, QWidget* client);
  void FloatViewer(const QRect& rect);
  // Puts the welcome window in the middle of the screen, and at the first start the viewer beside it.
  void PlaceWelcome(QWidget* welcome, bool firstStart);
  void SetSplitSizes(int listWidth, int panelWidth);
  void ViewerMoved();
  void DockTimerDone();
  bool GripEvent(QEvent* event);
  QRect GripFloatRect(const QPoint& cursor) const;
  QPointer<QWidget> FDockClient;
  QObject* FViewerHook = nullptr;   // watches the floating viewer's moves; goes before the window
  QPointer<QWidget> FViewerReturnFocus;  // the control the keyboard goes back to from the full-screen viewer
  QPointer<QWidget> FViewerParent;  // the viewer's own parent and window flags, given back
  Qt::WindowFlags FViewerFlags;      // when it floats
  bool FDockArmed = false;       // the floating viewer has been moved by the user since it was placed
  QPoint FDockHold{-1, -1};      // the cursor when the program last placed the floating viewer
  bool FViewerRestored = false;  // the viewer has come back from maximised: its place is checked
  QPoint FGripPress{-1, -1};     // where the left button went down on the caption strip
  QPoint FGripOffset;            // that point inside the viewer
  bool FGripDragging = false;
  bool FInBasket = false;
  bool FWasMaximized = false;  // the state the basket gives back
  // Category tree
  void SetupTree();
  // Runs fn for every event of target before target sees it; true from fn eats the event.
  void HookEvents(QObject* target, std::function<bool(QEvent*)> fn);
  // The action runs the handler, with the action as sender, under GuardHandler.
  void BindAction(QAction* action, void (TMainForm::*handler)(QObject*));
  // The tree's selection has moved: the changing handler may refuse it, the change handler runs.
  void TreeSelectionChanged();
  // A node has been expanded: the expanding handler may refuse it, and the node closes again.
  void TreeExpanded(QTreeWidgetItem* node);
  bool FTreeChangingAttached = true;
  bool FTreeCurrentChosen = false;  // the tree's current node is one the user or the program went to
  bool FTreeEditing = false;  // a label editor is open
  QPersistentModelIndex FTreeSelected;  // the selection the handlers last admitted
  QPersistentModelIndex FTreeRefused;   // its password was refused while the present event is handled
  QPersistentModelIndex FTreeExpandRefused;  // the same, for an expansion
  bool FCatDelKey = false;              // the Del key's owners as the handlers set them
  bool FPhotoDelKey = true;
  // Photo list
  void SetupList();
  void ListSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  // The two views of the list (icon styles and report).
  QList<QAbstractItemView*> PhotoViews() const;
  bool FListEditing = false;  // a title editor is open
  bool FListTitleChanged = false;  // the open title editor changed a title
  // Status panel 0 follows the list's rows, whatever added or took them out; a refill shows the
  // count once, when it is done.
  void ShowPhotoCount();
  bool FListFilling = false;
  static constexpr int FListTitleWidth = 100;  // the title column's width as designed
  // Widens the report columns that cut their caption or texts off.
  void FitListColumns();
  // Dragging
  void SetupDragging();
  bool FTreeMoveArmed = false;
  bool FListMoveArmed = false;
  void DoStartDrag(QWidget* source);
};

extern TMainForm* MainForm;

// At the program's end, once the event loop has returned and while the application object still
// stands: gives up the thumbnails being decoded in the background and waits a little for the
// decodes under way, which mostly stop at once. When one cannot be stopped in time (a plug-in
// library's decoder), the process ends here with exit status 0: the settings and the album are
// written by then, and nothing of Qt may be taken down under a decode that still runs.
void EndBackgroundWork();
