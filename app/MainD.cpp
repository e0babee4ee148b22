// The main window's components, actions and menus.
#include "app/MainD.h"

#include "Common/About.h"
#include "Common/VListViewEx.h"
#include "Common/VOleDragDrop.h"
#include "Common/VUpdChkr.h"
#include "app/AlbumDocument.h"
#include "app/FormFont.h"
#include "app/StatusPanels.h"
#include "plugins/Zvpluginsu.h"
#include "plugins/ZvpluginsuZVF.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

// The global main window. The destructor resets it to null only while it still points at the
// window being destroyed.
TMainForm* MainForm = nullptr;

// Every action built through here is also appended to ActionList1, in creation order; an empty key
// sequence leaves the action without a shortcut.
QAction* TMainForm::NewAction(const char* name, const QString& caption, const QKeySequence& shortcut) {
  auto* a = new QAction(caption, this);
  a->setObjectName(QLatin1String(name));
  if (!shortcut.isEmpty()) a->setShortcut(shortcut);
  ActionList1.append(a);
  return a;
}

// Each submenu starts with one disabled placeholder item. FillSubMenu relies on that first item to
// mark the menu as empty, and keeps it when it replaces the rest.
QMenu* TMainForm::NewSubMenu(QMenu* parent, const char* name, const QString& caption) {
  auto* m = parent->addMenu(caption);
  m->setObjectName(QLatin1String(name));
  auto* placeholder = m->addAction(QStringLiteral("无(&Z)"));
  placeholder->setEnabled(false);
  return m;
}

TMainForm::TMainForm(QWidget* owner) : QMainWindow(owner) {
  setObjectName(QStringLiteral("MainForm"));
  SetFormFont(this, 15);
  setGeometry(193, 120, 696, 480);

  // The tree pane, the photo list and the panel the viewer docks into.
  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);
  Panel1 = new QWidget(Splitter1);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  tvCategory = new QTreeWidget(Panel1);
  tvCategory->setObjectName(QStringLiteral("tvCategory"));
  tvCategory->setHeaderHidden(true);
  auto* pl = new QVBoxLayout(Panel1);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->addWidget(tvCategory);
  VSplitter = new QSplitter(Qt::Horizontal, Splitter1);
  VSplitter->setObjectName(QStringLiteral("VSplitter"));
  VSplitter->setChildrenCollapsible(false);
  lvPhotos = new TVListViewEx(VSplitter);
  lvPhotos->setObjectName(QStringLiteral("lvPhotos"));
  lvPhotos->SetThumbnailWidth(100);
  lvPhotos->SetThumbnailHeight(110);
  lvPhotos->SetViewStyle(vvsReport);
  pnlRight = new QWidget(VSplitter);
  pnlRight->setObjectName(QStringLiteral("pnlRight"));
  pnlRight->setMinimumWidth(0);
  pnlRight->hide();  // nothing docked: the list has the whole width
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // With the 696-pixel window, the tree pane gets 129 pixels and the right side 696 - 129 - 3 =
  // 564, the 3 being the handle width. Stretch factors 0 and 1 send any extra width to the right
  // side, so the tree keeps its width.
  Splitter1->setSizes({129, 696 - 129 - 3});
  setCentralWidget(Splitter1);

  sbMain = new QStatusBar(this);
  sbMain->setObjectName(QStringLiteral("sbMain"));
  sbMainPanels = AddStatusPanels(sbMain);
  // The panels keep their widths without making the window any wider.
  sbMain->setMinimumWidth(1);
  setStatusBar(sbMain);

  // The actions must exist before CreateMenus adds them and before ConnectActions binds them.
  // ConnectActions also needs miFileRecent and its placeholder, which come from CreateMenus.
  CreateActions();
  CreateMenus();
  ConnectActions();
  SetupLayout();
  ConnectPlugInMenus();

  // The window owns the document: the destructor deletes it.
  Document = new TAlbumDocument();

  odZVFile.setObjectName(QStringLiteral("odZVFile"));
  sdZVFile.setObjectName(QStringLiteral("sdZVFile"));
  odPhoto.setObjectName(QStringLiteral("odPhoto"));
  // Each filter string alternates a description and its pattern, separated by bars. The open
  // dialog also offers all files; the save dialog offers only the album type.
  odZVFile.Filter = QStringLiteral("相册文件(*.zvf)|*.zvf|所有文件(*.*)|*.*");
  odZVFile.DefaultExt = QStringLiteral(".zvf");
  sdZVFile.Filter = QStringLiteral("相册文件(*.zvf)|*.zvf");
  sdZVFile.DefaultExt = QStringLiteral(".zvf");
  sdZVFile.Save = true;
  sdZVFile.PathMustExist = true;
  odPhoto.DefaultExt = QStringLiteral(".jpg");
  odPhoto.MultiSelect = true;

  AboutDialog1 = new TAboutDialog(this);
  AboutDialog1->setObjectName(QStringLiteral("AboutDialog1"));
  voddPhotos = new TVOleDragDrop(this);
  voddPhotos->setObjectName(QStringLiteral("voddPhotos"));
  voddPhotos->SetDropControl(lvPhotos);
  voddCategory = new TVOleDragDrop(this);
  voddCategory->setObjectName(QStringLiteral("voddCategory"));
  voddCategory->SetDropControl(tvCategory);
  VUpdateChecker1 = new TVUpdateChecker(this);
  VUpdateChecker1->setObjectName(QStringLiteral("VUpdateChecker1"));
  VUpdateChecker1->SoftwareName = "qenzv";
  VUpdateChecker1->URL = UpdatePageUrl().toStdString();
  VUpdateChecker1->OnCheckDone = [this](TVUpdateChecker*) { VUpdateChecker1CheckDone(); };

  SetupTree();
  SetupList();
  SetupDragging();
  SetupViewer();
  ConnectDrops();
  ConnectDocument();
}

TMainForm::~TMainForm() {
  RemovePictureThumbnailsReady(this);
  ReleaseDockClient();
  // Normally the close has written the settings already; a window destroyed without being
  // closed still writes them.
  if (!FClosed && FShown) {
    // With Config deleted and set to null, later code finds no settings record; ShowHintDlg(int),
    // for one, then shows nothing.
    delete Config;
    Config = nullptr;
  }
  // The built-in album items outlive the window: they stop using it.
  if (FShown) RegisterZVFPlugIns(*GetPIManager(), nullptr);
  delete Document;
  // The global is cleared only when it names this window, so destroying any other instance leaves
  // it alone.
  if (MainForm == this) MainForm = nullptr;
}

// Only Ctrl+N, Ctrl+O, Ctrl+S, Insert and Delete get shortcuts here; pmiSelAll gets its Ctrl+A in
// CreateMenus.
void TMainForm::CreateActions() {
  actFileNew = NewAction("actFileNew", QStringLiteral("新建(&N)"), QKeySequence(Qt::CTRL | Qt::Key_N));
  actFileOpen = NewAction("actFileOpen", QStringLiteral("打开(&O)"), QKeySequence(Qt::CTRL | Qt::Key_O));
  actFileSave = NewAction("actFileSave", QStringLiteral("保存(&S)"), QKeySequence(Qt::CTRL | Qt::Key_S));
  actFileSaveAs = NewAction("actFileSaveAs", QStringLiteral("另存为(&a)"));
  actFileProp = NewAction("actFileProp", QStringLiteral("文件属性(&P)"));
  actFileExit = NewAction("actFileExit", QStringLiteral("退出(&x)"));

  actCatNew = NewAction("actCatNew", QStringLiteral("新增(&N)"));
  actCatRen = NewAction("actCatRen", QStringLiteral("改名(&R)"));
  actCatDel = NewAction("actCatDel", QStringLiteral("删除(&D)"));
  actCatPass = NewAction("actCatPass", QStringLiteral("设置密码(&P)"));

  actPhotoAdd = NewAction("actPhotoAdd", QStringLiteral("添加(&A)"), QKeySequence(Qt::Key_Insert));
  actPhotoDel = NewAction("actPhotoDel", QStringLiteral("删除(&D)"), QKeySequence(Qt::Key_Delete));
  actPhotoProp = NewAction("actPhotoProp", QStringLiteral("属性(&P)"));
  // Photo properties is the only action created here that starts disabled.
  actPhotoProp->setEnabled(false);

  actViewByIcon = NewAction("actViewByIcon", QStringLiteral("大图标(&G)"));
  actViewBySmall = NewAction("actViewBySmall", QStringLiteral("小图标(&M)"));
  actViewByList = NewAction("actViewByList", QStringLiteral("列表(&L)"));
  actViewByDetail = NewAction("actViewByDetail", QStringLiteral("详细资料(&D)"));
  actViewByTn = NewAction("actViewByTn", QStringLiteral("缩略图(&H)"));
  // A QActionGroup is exclusive by default, so checking one view style unchecks the others. The
  // View menu and the list's popup share these same actions, so their check marks stay in step.
  actViewGroup = new QActionGroup(this);
  actViewGroup->setObjectName(QStringLiteral("actViewGroup"));
  for (QAction* a : {actViewByIcon, actViewBySmall, actViewByList, actViewByDetail, actViewByTn}) {
    a->setCheckable(true);
    actViewGroup->addAction(a);
  }
  actViewByDetail->setChecked(true);
  actViewPhoto = NewAction("actViewPhoto", QStringLiteral("相片视窗(&P)"));
  actViewPhoto->setCheckable(true);
  actViewPhoto->setChecked(true);
  actViewOptions = NewAction("actViewOptions", QStringLiteral("选项(&O)"));
  actHelpAbout = NewAction("actHelpAbout", QStringLiteral("关于(&A)"));
}

void TMainForm::CreateMenus() {
  // menuBar() creates the window's menu bar on its first call, and the window owns it.
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

  QMenu* file = MainMenu1->addMenu(QStringLiteral("文件(&F)"));
  file->setObjectName(QStringLiteral("F1"));
  file->addActions({actFileNew, actFileOpen, actFileSave, actFileSaveAs});
  file->addSeparator();
  file->addAction(actFileProp);
  file->addSeparator();
  miFileRecent = NewSubMenu(file, "miFileRecent", QStringLiteral("最近的文件(&R)"));
  // The recent-files placeholder is kept as miFileRecentEmpty, and ConnectActions compares each
  // clicked item against it to ignore it.
  miFileRecentEmpty = miFileRecent->actions().first();
  miFileRecentEmpty->setObjectName(QStringLiteral("miFileRecentEmpty"));
  file->addSeparator();
  file->addAction(actFileExit);

  QMenu* cat = MainMenu1->addMenu(QStringLiteral("分类(&C)"));
  cat->setObjectName(QStringLiteral("C1"));
  cat->addActions({actCatNew, actCatRen, actCatDel});
  cat->addSeparator();
  miCatImport = NewSubMenu(cat, "miCatImport", QStringLiteral("导入(&I)"));
  miCatExport = NewSubMenu(cat, "miCatExport", QStringLiteral("导出(&E)"));
  cat->addSeparator();
  cat->addAction(actCatPass);

  QMenu* photo = MainMenu1->addMenu(QStringLiteral("相片(&P)"));
  photo->setObjectName(QStringLiteral("N3"));
  photo->addActions({actPhotoAdd, actPhotoDel});
  photo->addSeparator();
  photo->addAction(actPhotoProp);
  miPhotoFilter = NewSubMenu(photo, "miPhotoFilter", QStringLiteral("滤镜(&F)"));
  // The filter submenu is built but starts hidden and disabled.
  miPhotoFilter->menuAction()->setVisible(false);
  miPhotoFilter->menuAction()->setEnabled(false);

  QMenu* view = MainMenu1->addMenu(QStringLiteral("查看(&V)"));
  view->setObjectName(QStringLiteral("W1"));
  QMenu* viewStyle = view->addMenu(QStringLiteral("查看方式(&T)"));
  viewStyle->setObjectName(QStringLiteral("O2"));
  viewStyle->addActions(actViewGroup->actions());
  view->addSeparator();
  view->addAction(actViewPhoto);
  view->addSeparator();
  view->addAction(actViewOptions);

  QMenu* help = MainMenu1->addMenu(QStringLiteral("帮助(&H)"));
  help->setObjectName(QStringLiteral("H1"));
  help->addSeparator();
  miAboutImport = NewSubMenu(help, "miAboutImport", QStringLiteral("导入插件(&I)"));
  miAboutExport = NewSubMenu(help, "miAboutExport", QStringLiteral("导出插件(&X)"));
  miAboutFormat = NewSubMenu(help, "miAboutFormat", QStringLiteral("格式插件(&M)"));
  miAboutFilter = NewSubMenu(help, "miAboutFilter", QStringLiteral("滤镜插件(&F)"));
  help->addSeparator();
  help->addAction(actHelpAbout);

  pmTree = new QMenu(this);
  pmTree->setObjectName(QStringLiteral("pmTree"));
  pmTree->addActions({actCatNew, actCatRen});
  pmTree->addSeparator();
  pmTree->addAction(actCatDel);
  pmTree->addSeparator();
  QMenu* treePhoto = pmTree->addMenu(QStringLiteral("相片"));
  treePhoto->setObjectName(QStringLiteral("N19"));
  treePhoto->addAction(actPhotoAdd);
  QAction* treePhotoImport = treePhoto->addAction(QStringLiteral("导入(&I)"));
  // The tree popup's import item and the test item start hidden and disabled. They are kept in no
  // member.
  treePhotoImport->setVisible(false);
  treePhotoImport->setEnabled(false);
  pmTree->addSeparator();
  pmiCatImport = NewSubMenu(pmTree, "pmiCatImport", QStringLiteral("导入(&I)"));
  pmiCatExport = NewSubMenu(pmTree, "pmiCatExport", QStringLiteral("导出(&E)"));
  pmTree->addSeparator();
  pmTree->addAction(actCatPass);
  QAction* test = pmTree->addAction(QStringLiteral("test"));
  test->setVisible(false);
  test->setEnabled(false);

  pmList = new QMenu(this);
  pmList->setObjectName(QStringLiteral("pmList"));
  QMenu* listStyle = pmList->addMenu(QStringLiteral("查看方式"));
  listStyle->addActions(actViewGroup->actions());
  pmList->addAction(actViewPhoto);
  pmList->addSeparator();
  pmList->addActions({actPhotoAdd, actPhotoDel});
  pmList->addSeparator();
  // pmiSelAll is added straight to the popup rather than through NewAction, so it is not in
  // ActionList1, and ConnectActions does not bind it.
  pmiSelAll = pmList->addAction(QStringLiteral("全选(&S)"));
  pmiSelAll->setObjectName(QStringLiteral("pmiSelAll"));
  pmiSelAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  pmList->addSeparator();
  pmiPhotoImport = NewSubMenu(pmList, "pmiPhotoImport", QStringLiteral("导入(&I)"));
  pmiPhotoExport = NewSubMenu(pmList, "pmiPhotoExport", QStringLiteral("导出(&E)"));
  pmList->addSeparator();
  pmList->addAction(actPhotoProp);
}

void TMainForm::ConnectActions() {
  // bind routes an action's triggered signal to a member handler that receives the action as its
  // sender, with each call wrapped in GuardHandler. The lambda captures action and handler by
  // value, so they outlive bind itself.
  auto bind = [this](QAction* action, void (TMainForm::*handler)(QObject*)) {
    connect(action, &QAction::triggered, this, [this, action, handler] {
      GuardHandler([&] { (this->*handler)(action); });
    });
  };
  bind(actFileNew, &TMainForm::actFileNewExecute);
  bind(actFileOpen, &TMainForm::actFileOpenExecute);
  bind(actFileSave, &TMainForm::actFileSaveExecute);
  bind(actFileSaveAs, &TMainForm::actFileSaveAsExecute);
  bind(actFileProp, &TMainForm::actFilePropExecute);
  bind(actFileExit, &TMainForm::actFileExitExecute);
  // Recent-file items are handled through the submenu's triggered signal, not one connection per
  // action. FillSubMenu deletes and recreates those items, so per-action connections would be
  // lost; clicks on the placeholder are skipped.
  connect(miFileRecent, &QMenu::triggered, this, [this](QAction* item) {
    if (item != miFileRecentEmpty) GuardHandler([&] { miFileRecentEmptyClick(item); });
  });
}

// Rebuilds a submenu made by NewSubMenu. The first item is the placeholder, kept and shown only
// when texts is empty; every later item is deleted and replaced with one item per text. A menu
// with no actions is left untouched.
void TMainForm::FillSubMenu(QMenu* menu, const QStringList& texts, const QList<QVariant>& objects) {
  QList<QAction*> items = menu->actions();
  if (items.isEmpty()) return;
  items.first()->setVisible(texts.isEmpty());
  // The loop deletes from the end down to index 1, so the placeholder at index 0 survives. items
  // is a copy of the action list, so removing actions does not shift it.
  for (int i = items.size() - 1; i >= 1; --i) {
    menu->removeAction(items[i]);
    delete items[i];
  }
  for (int i = 0; i < texts.size(); ++i) {
    // Captions number from 0, with the number as the accelerator: texts {"a", "b"} give "(&0). a"
    // and "(&1). b". From 10 on, only the first digit is underlined.
    auto* item = new QAction(QStringLiteral("(&%1). %2").arg(QString::number(i), texts[i]), menu);
    const QVariant object = i < objects.size() ? objects[i] : QVariant();
    // An item's data is the matching object when one is given and valid, otherwise its index. With
    // two texts and objects {x}, the items carry x and 1.
    item->setData(object.isValid() ? object : QVariant(i));
    menu->addAction(item);
  }
}
