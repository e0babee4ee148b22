// The main window's layout: the status panels, the photo viewer docked into the right-hand panel
// or floating, the options command and the drop basket that stands in for the minimised window.
#include "app/MainD.h"

#include "Common/VListViewEx.h"
#include "app/BasketU.h"
#include "app/OptionsDlg.h"
#include "app/PViewD.h"
#include "app/WindowPlace.h"
#include "store/ZVDataUConfig.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QWindowStateChangeEvent>
#include <QRubberBand>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Runs a function whenever the watched window has moved, been resized or changed its state.
class TMoveWatch : public QObject {
 public:
  TMoveWatch(QObject* owner, std::function<void(QEvent*)> fn) : QObject(owner), FFn(std::move(fn)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowStateChange) FFn(event);
    return false;
  }

 private:
  std::function<void(QEvent*)> FFn;
};

// A docking event's sender must be a panel.
QWidget* SenderPanel(QObject* sender) {
  auto* panel = qobject_cast<QWidget*>(sender);
  if (!panel) throw std::runtime_error("");
  return panel;
}

// The dock clients of a panel: the windows it has taken in (its caption strip is none).
QList<QWidget*> DockClients(QWidget* panel, QWidget* grip) {
  QList<QWidget*> clients;
  for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != grip && !w->isWindow()) clients << w;
  return clients;
}

}  // namespace

void TMainForm::SetupLayout() {
  VSplitter->setHandleWidth(3);
  auto* pl = new QVBoxLayout(pnlRight);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->setSpacing(0);
  auto* grip = new QLabel(QStringLiteral(" 相片视窗"), pnlRight);
  grip->setObjectName(QStringLiteral("pnlRightGrip"));
  grip->setFrameStyle(QFrame::Panel | QFrame::Raised);
  grip->setCursor(Qt::SizeAllCursor);
  grip->hide();
  pnlRightGrip = grip;
  pl->addWidget(grip);
  HookEvents(grip, [this](QEvent* e) {
    const auto type = e->type();
    return (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) &&
           GripEvent(e);
  });

  // Drawn anywhere on the screen, so a window of its own; it goes with the main window.
  DockPreview = new QRubberBand(QRubberBand::Rectangle);
  DockPreview->setObjectName(QStringLiteral("DockPreview"));
  connect(this, &QObject::destroyed, [preview = DockPreview] { delete preview; });
  DockTimer.setSingleShot(true);
  DockTimer.setInterval(400);
  connect(&DockTimer, &QTimer::timeout, this, [this] { GuardHandler([this] { DockTimerDone(); }); });

  connect(actViewOptions, &QAction::triggered, this,
          [this] { GuardHandler([this] { actViewOptionsExecute(actViewOptions); }); });
}

// ---- status panels ---------------------------------------------------------------------------

int TMainForm::StatusPanelWidth(int n, int textWidth) {
  // The third panel's texts run wider than measured: it gets 35% more.
  const int w = n == 2 ? textWidth * 135 / 100 : textWidth;
  return w + 25;
}

void TMainForm::SetStatusPanel(int n, const QString& text) {
  QLabel* panel = sbMainPanels.value(n);
  if (!panel) return;
  const int width = StatusPanelWidth(n, sbMain->fontMetrics().horizontalAdvance(text));
  panel->setFixedWidth(width);
  panel->setText(text);
  if (QLabel* own = PhotoDlg ? PhotoDlg->sbMainPanels.value(n) : nullptr) {
    own->setFixedWidth(width);
    own->setText(text);
  }
}

// ---- docking ---------------------------------------------------------------------------------

int TMainForm::DockPanelWidth(int listWidth, int share) {
  return static_cast<int>(static_cast<qint64>(100 - share) * listWidth / 100);
}

int TMainForm::MeasureDockShare(int listWidth, int panelWidth, int previous) {
  const qint64 total = static_cast<qint64>(listWidth) + panelWidth;
  if (total <= 0) return std::clamp(previous, 1, 100);  // nothing to measure (hidden, minimised)
  return static_cast<int>(std::clamp<qint64>(static_cast<qint64>(listWidth) * 100 / total, 1, 100));
}

int TMainForm::DockListShare() const {
  const int share = Config ? std::clamp(Config->DockW, 1, 100) : 50;
  return share >= 100 ? 50 : share;
}

void TMainForm::MeasureDockW() {
  if (!Config) return;
  Config->DockW = MeasureDockShare(lvPhotos->width(), pnlRight->isHidden() ? 0 : pnlRight->width(), Config->DockW);
}

void TMainForm::SetDockClient(QWidget* viewer) {
  if (FDockClient == viewer) return;
  delete FViewerHook;
  FViewerHook = nullptr;
  FDockClient = viewer;
  if (!viewer) return;
  FViewerParent = viewer->parentWidget();
  FViewerFlags = viewer->windowFlags();
  FDockArmed = false;
  FDockHold = QCursor::pos();
  FViewerRestored = false;
  FViewerHook = new TMoveWatch(this, [this, viewer](QEvent* event) {
    if (!viewer->isWindow()) return;
    const auto type = event->type();
    if (type == QEvent::WindowStateChange) {
      // Back from maximised: the window manager gives the old place back, which may be off the
      // screen; it is checked once the new place is known.
      const auto old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      FViewerRestored = (old & (Qt::WindowMaximized | Qt::WindowFullScreen)) && viewer->windowState() == Qt::WindowNoState;
      if (FViewerRestored)
        QTimer::singleShot(0, this, [viewer = QPointer<QWidget>(viewer)] { KeepWindowOnScreen(viewer); });
      return;
    }
    if (FViewerRestored && viewer->windowState() == Qt::WindowNoState) {
      FViewerRestored = type != QEvent::Move;  // the restore's move is the last one it makes
      KeepWindowOnScreen(viewer);
    }
    if (type == QEvent::Move) GuardHandler([this] { ViewerMoved(); });
  });
  viewer->installEventFilter(FViewerHook);
}

void TMainForm::ReleaseDockClient() {
  QWidget* client = FDockClient;
  FDockClient = nullptr;
  delete FViewerHook;
  FViewerHook = nullptr;
  if (!client || client->parentWidget() != pnlRight) return;
  client->hide();
  client->setParent(FViewerParent, FViewerFlags | Qt::Window);
}

bool TMainForm::ViewerDocked() const { return FDockClient && FDockClient->parentWidget() == pnlRight; }

void TMainForm::SetSplitSizes(int listWidth, int panelWidth) {
  VSplitter->setSizes({std::max(listWidth, 0), std::max(panelWidth, 0)});
}

void TMainForm::ShowDockPanel(QWidget* panel, bool show, QWidget* client) {
  if (!panel) return;
  if (!show) {
    int visible = 0;
    for (QWidget* w : DockClients(panel, pnlRightGrip)) visible += w->isVisible() ? 1 : 0;
    if (visible > 1) return;
  }
  if (show) {
    const int list = lvPhotos->width();
    const int width = DockPanelWidth(list, DockListShare());
    // The splitter between list and panel takes its few pixels from the list.
    const int total = panel->isVisible() ? list + VSplitter->handleWidth() + panel->width() : list;
    panel->show();
    if (ViewerDocked()) pnlRightGrip->show();
    SetSplitSizes(total - VSplitter->handleWidth() - width, width);
    if (client) client->show();
  } else {
    panel->hide();
  }
}

void TMainForm::pnlRightGetSiteInfo(QObject*, QWidget* client, bool& canDock) {
  canDock = client && client == FDockClient;
}

void TMainForm::pnlRightDockOver(QObject*, QWidget* source, bool& accept, QRect& preview) {
  accept = source && source == FDockClient && isVisible() && !isMinimized();
  if (!accept) return;
  // The right part of the list, where the panel will open.
  const int w = lvPhotos->width();
  const QPoint from = lvPhotos->mapToGlobal(QPoint(w * DockListShare() / 100, 0));
  const QPoint to = lvPhotos->mapToGlobal(QPoint(w, lvPhotos->height()));
  preview = QRect(from, QSize(to.x() - from.x(), to.y() - from.y()));
}

void TMainForm::pnlDockDrop(QObject* sender, QWidget*) {
  QWidget* panel = SenderPanel(sender);
  if (DockClients(panel, pnlRightGrip).size() == 1) ShowDockPanel(panel, true, nullptr);
  if (panel->layout()) panel->layout()->activate();
  if (Config) Config->PhtDock = 1;
}

void TMainForm::pnlRightUnDock(QObject* sender, QWidget* client, bool& allow) {
  QWidget* panel = SenderPanel(sender);
  if (Config) Config->PhtDock = 0;
  MeasureDockW();
  if (DockClients(panel, pnlRightGrip).size() == 1) ShowDockPanel(panel, false, nullptr);
  // The viewer's show turns its own status bar on again.
  if (PhotoDlg && client == PhotoDlg) PhotoDlg->sbMain->setEnabled(false);
  allow = true;
}

void TMainForm::DockInto(QWidget* panel, QWidget* client) {
  bool canDock = false;
  pnlRightGetSiteInfo(panel, client, canDock);
  if (!canDock || client->parentWidget() == panel) return;
  DockTimer.stop();
  DockPreview->hide();
  if (client->isWindow()) {
    FViewerParent = client->parentWidget();
    FViewerFlags = client->windowFlags();
    client->setWindowState(Qt::WindowNoState);  // a maximised viewer docks at the panel's size
  }
  client->setParent(panel, Qt::Widget);
  if (auto* layout = qobject_cast<QVBoxLayout*>(panel->layout())) layout->addWidget(client, 1);
  client->show();
  pnlRightGrip->show();
  pnlDockDrop(panel, client);
}

void TMainForm::FloatViewer(const QRect& rect) {
  QWidget* client = FDockClient;
  if (!client || !ViewerDocked()) return;
  bool allow = true;
  pnlRightUnDock(pnlRight, client, allow);
  if (!allow) return;
  const QSize size = client->size();
  if (pnlRight->layout()) pnlRight->layout()->removeWidget(client);
  pnlRightGrip->hide();
  client->setParent(FViewerParent, FViewerFlags | Qt::Window);
  // Inside the screen it lands on, title bar included.
  const QSize want = rect.width() > 0 && rect.height() > 0 ? rect.size() : size;
  client->setGeometry(FitWindowRect(client, rect.x(), rect.y(), want.width(), want.height()));
  client->show();
  // It docks again only once the user has moved it: its own placing, and what the window manager
  // makes of it, may leave it over the dock area.
  FDockArmed = false;
  FDockHold = QCursor::pos();
}

void TMainForm::DockViewer(bool dock) {
  if (!FDockClient) return;
  if (dock) {
    const int target = static_cast<int>(static_cast<qint64>(lvPhotos->width()) * DockListShare() / 100);
    const int total = lvPhotos->width();
    DockInto(pnlRight, FDockClient);
    if (ViewerDocked()) SetSplitSizes(target, total - VSplitter->handleWidth() - target);
  } else if (Config) {
    FloatViewer(FitWindowRect(FDockClient, Config->PhtL, Config->PhtT, Config->PhtW, Config->PhtH));
  }
}

void TMainForm::ViewerMoved() {
  // Only the user's own moving counts: the viewer is the active window in its normal state (a
  // maximise or restore from the photo list moves it too).
  if (!FDockClient || ViewerDocked() || FDockClient->windowState() != Qt::WindowNoState ||
      !FDockClient->isActiveWindow())
    return;
  // A window manager may report a move only once it has ended: the user's move is the one that
  // has taken the cursor away from where it was when the program placed the viewer.
  if (QCursor::pos() != FDockHold) FDockArmed = true;
  bool accept = false;
  QRect preview;
  pnlRightDockOver(pnlRight, FDockClient, accept, preview);
  if (!accept || !preview.contains(QCursor::pos())) {
    FDockArmed = true;
    DockTimer.stop();
    DockPreview->hide();
    return;
  }
  if (!FDockArmed) return;
  DockPreview->setGeometry(preview);
  DockPreview->show();
  DockTimer.start();
}

void TMainForm::DockTimerDone() {
  DockPreview->hide();
  if (!FDockClient || ViewerDocked() || !FDockArmed) return;
  bool accept = false;
  QRect preview;
  pnlRightDockOver(pnlRight, FDockClient, accept, preview);
  if (accept && preview.contains(QCursor::pos())) DockInto(pnlRight, FDockClient);
}

QRect TMainForm::GripFloatRect(const QPoint& cursor) const {
  if (!FDockClient) return {};
  qint64 w = FDockClient->width(), h = FDockClient->height();
  if (Config && Config->PhtW > 0 && Config->PhtH > 0) w = Config->PhtW, h = Config->PhtH;
  // Where it will land: inside the screen, title bar included.
  return FitWindowRect(FDockClient, qint64(cursor.x()) - FGripOffset.x(), qint64(cursor.y()) - FGripOffset.y(), w, h);
}

bool TMainForm::GripEvent(QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
    return false;
  auto* me = static_cast<QMouseEvent*>(event);
  const QPoint cursor = me->globalPosition().toPoint();
  const bool outside = !QRect(pnlRight->mapToGlobal(QPoint(0, 0)), pnlRight->size()).contains(cursor);
  if (type == QEvent::MouseButtonPress) {
    if (me->button() != Qt::LeftButton) return false;
    FGripPress = cursor;
    FGripOffset = me->position().toPoint();
    FGripDragging = false;
    return true;
  }
  if (FGripPress.x() < 0) return false;
  if (type == QEvent::MouseMove) {
    if (!FGripDragging && (cursor - FGripPress).manhattanLength() >= QApplication::startDragDistance())
      FGripDragging = true;
    if (FGripDragging && outside) {
      DockPreview->setGeometry(GripFloatRect(cursor));
      DockPreview->show();
    } else {
      DockPreview->hide();
    }
    return true;
  }
  if (me->button() != Qt::LeftButton) return false;
  DockPreview->hide();
  const bool drop = FGripDragging && outside;
  FGripPress = QPoint(-1, -1);
  FGripDragging = false;
  if (drop) GuardHandler([&] { FloatViewer(GripFloatRect(cursor)); });
  return true;
}

// ---- options ---------------------------------------------------------------------------------

void TMainForm::actViewOptionsExecute(QObject*) {
  if (!Config) return;
  auto dlg = std::make_unique<TOptDlg>(this);
  TConfigInfo& c = *Config;
  dlg->editMaxRecent->setText(QString::number(c.MaxRecent));
  dlg->chkAutoArrange->setChecked(c.AutoArrange == 1);
  dlg->chkThumbnailMask->setChecked(c.ThumbnailMask == 1);
  dlg->chkAlwaysOnTop->setChecked(c.AlwaysOnTop == 1);
  dlg->chkAutowrap->setChecked(c.Autowrap == 1);
  dlg->chkAssoc->setChecked(c.Associate == 1);
  dlg->chkUnicode->setChecked(c.Unicode == 1);
  dlg->chkAutoUpd->setChecked(c.AutoUpd == 1);
  dlg->chkMinToBasket->setChecked(c.MinToBasket == 1);
  dlg->editBasOpacity->setText(QString::number(c.BasketOpacity));
  dlg->chkHintImport->setChecked((c.ShowHint & 1) != 0);
  dlg->chkHintValidate->setChecked((c.ShowHint & 2) != 0);
  dlg->chkHintPassword->setChecked((c.ShowHint & 4) != 0);
  TVStringList importers;
  c.ImporterOrder->GetDescriptions(importers);
  for (const auto& e : importers.Entries()) {
    auto* item = new QListWidgetItem(QString::fromStdString(e.Text), dlg->lbImporter);
    item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(e.Object)));
  }

  if (DlgService().ExecModal(dlg.get()) != QDialog::Accepted || !Config) return;

  // The dialog has checked both numbers.
  TOptDlg::ReadNumber(dlg->editMaxRecent, c.MaxRecent);
  TOptDlg::ReadNumber(dlg->editBasOpacity, c.BasketOpacity);
  c.AutoArrange = dlg->chkAutoArrange->isChecked() ? 1 : 0;
  c.ThumbnailMask = dlg->chkThumbnailMask->isChecked() ? 1 : 0;
  c.AlwaysOnTop = dlg->chkAlwaysOnTop->isChecked() ? 1 : 0;
  c.Autowrap = dlg->chkAutowrap->isChecked() ? 1 : 0;
  c.Associate = dlg->chkAssoc->isChecked() ? 1 : 0;
  c.Unicode = dlg->chkUnicode->isChecked() ? 1 : 0;
  c.AutoUpd = dlg->chkAutoUpd->isChecked() ? 1 : 0;
  c.MinToBasket = dlg->chkMinToBasket->isChecked() ? 1 : 0;
  auto setBit = [&c](int bit, bool on) { c.ShowHint = on ? (c.ShowHint | bit) : (c.ShowHint & ~bit); };
  setBit(1, dlg->chkHintImport->isChecked());
  setBit(2, dlg->chkHintValidate->isChecked());
  setBit(4, dlg->chkHintPassword->isChecked());
  TVStringList order;
  for (int i = 0; i < dlg->lbImporter->count(); ++i) {
    const QListWidgetItem* item = dlg->lbImporter->item(i);
    order.Add(item->text().toStdString(), reinterpret_cast<void*>(item->data(Qt::UserRole).value<quintptr>()));
  }
  c.ImporterOrder->SetOrder(order);

  // Applied at once; the others act where they are next read.
  if (c.AutoArrange == 1) lvPhotos->Arrange();
  lvPhotos->MaskSelected = c.ThumbnailMask == 1;
  lvPhotos->ActiveView()->viewport()->update();
  ApplyViewerStyle();
}

void TMainForm::ApplyViewerStyle() {
  if (!PhotoDlg || !Config) return;
  const bool onTop = Config->AlwaysOnTop == 1;
  if (PhotoDlg->isWindow()) {
    if (PhotoDlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
      const bool visible = PhotoDlg->isVisible();
      PhotoDlg->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
      if (visible) PhotoDlg->show();
    }
  } else if (PhotoDlg == FDockClient) {
    FViewerFlags.setFlag(Qt::WindowStaysOnTopHint, onTop);
  }
  PhotoDlg->SetNoteWrap(Config->Autowrap == 1);
}

// ---- minimising to the drop basket -------------------------------------------------------------

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !isMinimized() || FInBasket) return;
  FWasMaximized = (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMaximized) != 0;
  // The basket's modal loop must not run inside the state change.
  QTimer::singleShot(0, this, [this] { GuardHandler([this] { ApplicationEvents1Minimize(); }); });
}

void TMainForm::ApplicationEvents1Minimize() {
  if (!Config || Config->MinToBasket == 0 || FInBasket || FClosed || !isMinimized()) return;
  FInBasket = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FInBasket};
  // The main window, and a floating viewer with it, make way for the basket.
  QPointer<QWidget> viewer = FDockClient && FDockClient->isWindow() && FDockClient->isVisible() ? FDockClient : nullptr;
  if (viewer) viewer->hide();
  hide();
  auto basket = std::make_unique<TBasketDlg>(this);
  // Inside the screen, at the size it takes when shown.
  basket->move(FitWindowRect(basket.get(), Config->BasL, Config->BasT, 54, 54).topLeft());
  const int opacity = Config->BasketOpacity;
  basket->setWindowOpacity(opacity > 0 && opacity < 256 ? opacity / 255.0 : 1.0);
  DlgService().ExecModal(basket.get());
  if (Config) {
    Config->BasL = basket->x();
    Config->BasT = basket->y();
  }
  basket.reset();
  if (FWasMaximized)
    showMaximized();
  else
    showNormal();
  raise();
  activateWindow();
  if (viewer) {
    // The window manager minimised it with the main window: it comes back in its own state, as
    // a minimised window it would take the main window down again.
    viewer->setWindowState(viewer->windowState() & ~Qt::WindowMinimized);
    viewer->show();
  }
}
