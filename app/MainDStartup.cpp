// The main window's life: the first show (settings, update check, plug-ins, menus), the start
// choice, the update prompt and the close.
#include "app/MainD.h"

#include "Common/VListViewEx.h"
#include "Common/VRegistry.h"
#include "app/AlbumDocument.h"
#include "app/PViewD.h"
#include "app/SplashD.h"
#include "app/WelcomeD.h"
#include "app/WindowPlace.h"
#include "plugins/Zvpluginsu.h"
#include "plugins/ZvpluginsuZVF.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"

#include "Common/VUpdChkr.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QCloseEvent>
#include <algorithm>

#include <QItemSelectionModel>
#include <QSplitter>
#include <QTreeWidget>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

QString StringSetting(const char* name, const QString& fallback) {
  try {
    TVRegistry reg;
    if (reg.OpenKey(ZvSettingsKey, false) && reg.GetDataType(name) == rdString) {
      const QString value = QString::fromStdString(reg.ReadString(name)).trimmed();
      if (!value.isEmpty()) return value;
    }
  } catch (const std::exception&) {
    // an unreadable setting keeps the default
  }
  return fallback;
}

// After the settings have been written: when that failed, the user is told, once in the
// program's run (the log has every failure).
void TellIfSettingsNotSaved() {
  static bool told = false;
  const std::string why = TVRegistry::TakeWriteFailure();
  if (why.empty() || told) return;
  told = true;
  DlgService().Message(nullptr, QStringLiteral("无法保存设置：%1").arg(QString::fromStdString(why)),
                       QStringLiteral("警告"), QMessageBox::Ok, QMessageBox::Warning);
}

}  // namespace

QString TMainForm::UpdatePageUrl() {
  return StringSetting("UpdateURL", QStringLiteral("https://www.varnel.example/update/qenzv.txt"));
}

QString TMainForm::ProductPageUrl() {
  return StringSetting("UpdatePage", QStringLiteral("https://www.varnel.example/zorvale/"));
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (FShown) return;
  FShown = true;
  GuardHandler([this] { FormShow(); });
  // The start choice runs once the first show is over, with the window on the screen.
  QTimer::singleShot(0, this, [this] { GuardHandler([this] { FormPaint(); }); });
}

void TMainForm::FormShow() {
  if (SplashDlg) SplashDlg->repaint();
  InitApp();
  ShowViewerAtStart();
  UpdateCaption();
  delete SplashDlg;
  SplashDlg = nullptr;
}

void TMainForm::SplashProgress(const QString& text) {
  if (SplashDlg) SplashDlg->SetProgress(text);
}

void TMainForm::InitApp() {
  Config = new TConfigInfo();
  TellIfSettingsNotSaved();  // the keys made at the first start
  // Without a stored layout the window keeps its own. Either is kept inside the screen it lands
  // on, frame included, whatever the settings hold and however small the screen is.
  const QRect own = geometry();
  setGeometry(Config->WinW > 0 ? FitWindowRect(this, Config->WinL, Config->WinT, Config->WinW, Config->WinH)
                               : FitWindowRect(this, own.x(), own.y(), own.width(), own.height()));
  if (Config->WinW > 0) {
    if (Config->WinMax == 1) setWindowState(windowState() | Qt::WindowMaximized);
    const int tree = std::clamp(Config->TreeW, 0, width());
    Splitter1->setSizes({tree, width() - tree});
    switch (Config->ViewStyle) {
      case 0: actViewByDetail->trigger(); break;
      case 1: actViewByTn->trigger(); break;
      case 2: actViewByIcon->trigger(); break;
      case 3: actViewBySmall->trigger(); break;
      default: actViewByList->trigger(); break;
    }
    lvPhotos->MaskSelected = Config->ThumbnailMask == 1;
  }
  ApplyViewerSettings();
  if (Config->AutoUpd != 0) {
    SplashProgress(QStringLiteral("正在检查新版本..."));
    VUpdateChecker1->CheckNow();
  }
  TPIManager* manager = GetPIManager();
  manager->OnLoading = [this](TVPlugInsManager*, const std::string& text) {
    SplashProgress(QString::fromStdString(text));
  };
  // The manager lives for the whole process and loads its folder once.
  if (manager->GetItems().empty()) {
    // The library being loaded is noted beside the settings, so that one that ends the program
    // is passed over at the next starts, until its file changes.
    const std::string settings = TVRegistry::StorageFileName();
    std::string markerFile;
    if (!settings.empty()) {
      const std::string folder = settings.substr(0, settings.rfind('/'));
      ::mkdir(folder.c_str(), 0700);
      markerFile = folder + "/plugin-loading";
      manager->LoadMarkerFile = markerFile;
    }
    manager->LoadPlugIns((QCoreApplication::applicationDirPath() + QStringLiteral("/Plug-ins/")).toStdString());
    manager->LoadMarkerFile.clear();
    if (!manager->GetPassedOver().empty())
      DlgService().Message(nullptr,
                           QStringLiteral("上次启动时程序在装入插件 %1 时异常终止，本次没有装入该插件。")
                               .arg(QString::fromStdString(manager->GetPassedOver())),
                           QStringLiteral("警告"), QMessageBox::Ok, QMessageBox::Warning);
    // Once a run: without the note, a library that ends a start cannot be passed over at the next.
    if (!manager->GetMarkerError().empty())
      DlgService().Message(nullptr,
                           QStringLiteral("无法写入插件装入记录文件 %1：%2\n若程序在装入插件时异常终止，下次启动时将不能跳过该插件。")
                               .arg(QString::fromStdString(markerFile), QString::fromStdString(manager->GetMarkerError())),
                           QStringLiteral("警告"), QMessageBox::Ok, QMessageBox::Warning);
  }
  manager->OnLoading = nullptr;
  // The built-in album import and export follow every library item and the BMP format.
  RegisterZVFPlugIns(*manager, ZVFHost.get());
  odPhoto.Filter = QString::fromStdString(manager->GetOpenFilter());
  FillPlugInMenus();
}

void TMainForm::FillPlugInMenus() {
  TVStringList names;
  auto fill = [&](int kind, std::initializer_list<QMenu*> menus) {
    GetPIManager()->GetNames(kind, names);
    QStringList texts;
    QList<QVariant> objects;
    for (const auto& e : names.Entries()) {
      texts << QString::fromStdString(e.Text);
      objects << QVariant::fromValue(reinterpret_cast<quintptr>(e.Object));
    }
    for (QMenu* m : menus) FillSubMenu(m, texts, objects);
  };
  fill(1, {miCatImport, pmiCatImport, pmiPhotoImport, miAboutImport});
  // The saved order of the import items is rebuilt from them; the menus keep the manager's order.
  if (Config) Config->ImporterOrder->Apply(names);
  fill(4, {miCatExport, pmiCatExport, pmiPhotoExport, miAboutExport});
  fill(2, {miAboutFormat});
  fill(3, {miPhotoFilter, miAboutFilter});
}

QByteArray CommandLineAlbum(const QByteArrayList& arguments) {
  // Every argument after the program's name, joined with blanks, names the album.
  return arguments.mid(1).join(' ');
}

void TMainForm::FormPaint() {
  if (SplashDlg || FStartChoiceRan || !Document->FileName().isEmpty() || FClosed) return;
  RunStartChoice(true);
}

void TMainForm::RunStartChoice(bool withCommandLine) {
  if (!Config || FInStartChoice) return;
  FInStartChoice = true;
  FStartChoiceRan = true;
  auto welcome = std::make_unique<TWelcomeDlg>(nullptr, Config->Welcome, Config->MaxRecent, *Config->RecentFiles);
  WelcomeDlg = welcome.get();
  struct TDone {
    bool& flag;
    ~TDone() {
      flag = false;
      WelcomeDlg = nullptr;
    }
  } done{FInStartChoice};
  if (withCommandLine && CommandLine.size() > 1) {
    // Opened by the name's bytes; Save As offers it as well as text can show it.
    const QByteArray album = CommandLineAlbum(CommandLine);
    sdZVFile.FileName = QString::fromUtf8(album);
    RunOpenCommand(&sdZVFile, album.toStdString());
  }
  // A command that fails or is cancelled leaves no album open: the choice comes back.
  const bool firstStart = withCommandLine && Config->WinW <= 0;
  bool placed = false;
  while (Document->FileName().isEmpty()) {
    if (!placed) PlaceWelcome(welcome.get(), firstStart);
    placed = true;
    if (DlgService().ExecModal(welcome.get()) != QDialog::Accepted) {
      close();  // ends the program; the settings are still written
      return;
    }
    switch (welcome->ItemIndex()) {
      case 0: GuardHandler([&] { actFileNewExecute(actFileNew); }); break;
      case 1: GuardHandler([&] { actFileOpenExecute(welcome.get()); }); break;
      case 2: GuardHandler([&] { actFileOpenExecute(actFileOpen); }); break;
      default: break;
    }
  }
  RefreshRecentMenu();
}

void TMainForm::PlaceWelcome(QWidget* welcome, bool firstStart) {
  // Centred on the main window's screen, and above the floating viewer when that stays on top.
  const QRect area = AvailableAreaNear(geometry().center().x(), geometry().center().y());
  const QMargins frame = WindowFrame(welcome);
  const QSize outer = welcome->size().grownBy(frame);
  const QRect welcomeRect(area.left() + (area.width() - outer.width()) / 2,
                          area.top() + (area.height() - outer.height()) / 2, outer.width(), outer.height());
  welcome->move(welcomeRect.topLeft());  // a window's position is its frame's
  const bool viewerFloats = PhotoDlg && PhotoDlg->isWindow() && PhotoDlg->isVisible();
  if (viewerFloats && PhotoDlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
    welcome->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // At the first start the viewer has no place of its own yet: it goes beside the welcome window,
  // made smaller down to its least size where that keeps it clear.
  if (!firstStart || !viewerFloats || PhotoDlg->windowState() != Qt::WindowNoState) return;
  const QMargins viewerFrame = WindowFrame(PhotoDlg);
  const QRect place = PlaceBeside(area, welcomeRect, PhotoDlg->size().grownBy(viewerFrame),
                                  PhotoDlg->minimumSize().grownBy(viewerFrame));
  PhotoDlg->resize(place.marginsRemoved(viewerFrame).size());
  PhotoDlg->move(place.topLeft());
}

void TMainForm::VUpdateChecker1CheckDone() {
  // The check may end while another modal window is up: the prompt waits for it to close.
  DlgService().WhenNoModal([self = QPointer<TMainForm>(this)] {
    if (!self || self->FClosed) return;
    if (DlgService().Message(nullptr, QStringLiteral("发现更新版本的程序，是否现在更新？"),
                             QStringLiteral("新版本检查"), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::Information) != QMessageBox::Yes)
      return;
    // Only web pages are opened from this setting.
    const QUrl page(ProductPageUrl());
    if (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"))
      QDesktopServices::openUrl(page);
    if (self) self->close();  // the normal way: save question and settings still run
  });
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (DlgService().ModalDepth() > 0) {
    // A modal window still uses the album or the settings: close once it has gone.
    event->ignore();
    DlgService().WhenNoModal([self = QPointer<TMainForm>(this)] {
      if (self) self->close();
    });
    return;
  }
  bool canClose = true;
  GuardHandler([&] { canClose = FormCloseQuery(); });
  // Refused only when the user wanted the album saved and it could not be: the program and the
  // album stay as they were.
  if (canClose)
    event->accept();
  else
    event->ignore();
}

bool TMainForm::FormCloseQuery() {
  if (FClosed) return true;
  if (!Document->FileName().isEmpty()) {
    bool saved = true;
    try {
      saved = SaveIfModified();
    } catch (...) {
      DlgService().ShowException(std::current_exception());
    }
    if (!saved) return false;
  }
  FClosed = true;
  if (Config) {
    // A minimised or maximised window keeps the stored normal rectangle.
    const Qt::WindowStates state = windowState();
    if (!(state & (Qt::WindowMinimized | Qt::WindowMaximized))) {
      const QRect r = geometry();
      Config->WinL = r.x();
      Config->WinT = r.y();
      Config->WinW = r.width();
      Config->WinH = r.height();
    }
    Config->WinMax = (state & Qt::WindowMaximized) ? 1 : 0;
    Config->TreeW = tvCategory->width();
    StoreViewerSettings();
    delete Config;  // writes the settings
    Config = nullptr;
    TellIfSettingsNotSaved();
  }
  // Nothing reaches the deleted album from the controls while they are torn down.
  tvCategory->blockSignals(true);
  lvPhotos->Selection()->blockSignals(true);
  Document->Close();
  return true;
}

void EndBackgroundWork() {
  // A decode that stops between rows ends at once; one in a library's decoder may take a minute.
  constexpr std::chrono::milliseconds kWait{2000};
  if (StopPictureThumbnails(kWait)) return;
  std::fflush(nullptr);
  std::_Exit(0);
}
