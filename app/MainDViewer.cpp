// The main window and the photo viewer: the photo of the list shown in the viewer, the
// viewer's settings at the first show and at the close, the note that goes back into its photo
// before the album is saved, closed or cleared, the viewer command, the toggle between a
// maximised floating viewer and a docked one; and the photo properties command.
#include "app/MainD.h"

#include "Common/VListViewEx.h"
#include "app/AlbumDocument.h"
#include "app/BoxLayer.h"
#include "app/DlgService.h"
#include "app/PPropD.h"
#include "app/PViewD.h"
#include "app/WindowPlace.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QStandardItem>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <memory>

void TMainForm::SetupViewer() {
  BindAction(actViewPhoto, &TMainForm::actViewPhotoExecute);
  BindAction(actPhotoProp, &TMainForm::actPhotoPropExecute);
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvPhotos->ListView()),
                                  static_cast<QAbstractItemView*>(lvPhotos->ReportView())}) {
    connect(view, &QAbstractItemView::doubleClicked, this, [this] { GuardHandler([this] { lvPhotosDblClick(); }); });
    // Enter does what the double click does; the key goes on to the list unchanged. The Enter
    // that ends a title edit passes here on its way up from the editor, which is still open for
    // the current row: that one only ends the edit.
    HookEvents(view, [this, view](QEvent* event) {
      if (event->type() != QEvent::KeyPress || view->indexWidget(view->currentIndex())) return false;
      auto* key = static_cast<QKeyEvent*>(event);
      const bool plain = !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
      if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
        GuardHandler([this] { lvPhotosDblClick(); });
      return false;
    });
  }
}

void TMainForm::ShowViewerPhoto(TQENZVPhoto* photo) {
  if (!PhotoDlg) return;
  PhotoDlg->ShowPhoto(photo);
  // The viewer's status bar carries the same details as the main window's.
  for (int i = 1; i <= 3; ++i)
    if (QLabel* panel = PhotoDlg->sbMainPanels.value(i)) panel->setText(sbMainPanels.value(i)->text());
}

void TMainForm::actViewPhotoExecute(QObject*) {
  if (!PhotoDlg) return;
  // The viewer ticks the command when it shows and unticks it when it closes.
  if (PhotoDlg->isVisible()) {
    PhotoDlg->close();
  } else if (ViewerDocked() && (pnlRight->isHidden() || pnlRight->width() == 0)) {
    // Docked into a collapsed panel: the panel opens again with the viewer in it.
    if (Config && Config->DockW == 100) Config->DockW = 50;
    ShowDockPanel(pnlRight, true, PhotoDlg);
  } else {
    PhotoDlg->show();
    PhotoDlg->raise();
  }
  actViewPhoto->setChecked(PhotoDlg->isVisible());
}

void TMainForm::actPhotoPropExecute(QObject*) {
  const QList<QStandardItem*> selected = lvPhotos->SelectedItems();
  if (selected.isEmpty()) return;
  auto dlg = std::make_unique<TPhotoPropDlg>(nullptr);
  StandWith(dlg.get(), this);
  dlg->ShowProp(ItemPhoto(selected.first()));
}

void TMainForm::lvPhotosDblClick() {
  if (!PhotoDlg || lvPhotos->SelectedItems().size() != 1) return;
  // A maximised viewer comes back docked; otherwise it floats and fills the screen with the
  // picture, whichever page it showed.
  if (PhotoDlg->isMaximized()) {
    LeaveViewerFullScreen();
  } else {
    // The keyboard comes back here when the viewer leaves the screen again.
    QWidget* focus = QApplication::focusWidget();
    FViewerReturnFocus = focus && focus->window() == this && !PhotoDlg->isAncestorOf(focus) ? focus : lvPhotos->ActiveView();
    PhotoDlg->PageControl1->setCurrentWidget(PhotoDlg->tsView);
    DockViewer(false);
    PhotoDlg->showMaximized();
    // The viewer that fills the screen has the keyboard, whether it floated or was docked: the
    // window manager is asked for it (a window shown anew is not always given it, and one that
    // was already on the screen never is), and the focus stands on the viewer's page tabs where
    // it has none left on the page it shows.
    QWidget* inside = PhotoDlg->focusWidget();
    if (!inside || !inside->isVisible()) PhotoDlg->PageControl1->setFocus(Qt::ActiveWindowFocusReason);
    PhotoDlg->raise();
    PhotoDlg->activateWindow();
  }
}

void TMainForm::LeaveViewerFullScreen() {
  if (!PhotoDlg || PhotoDlg->IsDocked() || !PhotoDlg->isMaximized()) return;
  PhotoDlg->showNormal();
  DockViewer(true);
  // The keyboard goes back to where it was before the viewer filled the screen.
  QWidget* focus = FViewerReturnFocus && FViewerReturnFocus->window() == this ? FViewerReturnFocus.data() : lvPhotos->ActiveView();
  GiveKeyboardTo(this, focus);
}

void TMainForm::StoreViewerNote() {
  if (!PhotoDlg || !PhotoDlg->FPhoto) return;
  // A photo of another album, or of none, is left alone.
  if (!Document->File() || PhotoDlg->FPhoto->GetFile() != Document->File()) return;
  PhotoDlg->StoreNote();
}

void TMainForm::ApplyViewerSettings() {
  if (!PhotoDlg || !Config) return;
  if (Config->WinW > 0) {
    // The style first: changing it makes the window anew, which would lose its place.
    ApplyViewerStyle();
    PhotoDlg->setGeometry(FitWindowRect(PhotoDlg, Config->PhtL, Config->PhtT, Config->PhtW, Config->PhtH));
    PhotoDlg->PageControl1->setCurrentIndex(Config->PPage);
  }
}

void TMainForm::ShowViewerAtStart() {
  if (!PhotoDlg || !Config) return;
  SetDockClient(PhotoDlg);
  ApplyViewerStyle();
  if (Config->PhtDock == 1) {
    PhotoDlg->show();
    DockViewer(true);
    return;
  }
  // A window manager keeps the floating viewer with the main window (on its desktop, minimised
  // with it) only when the main window is on the screen first: during the main window's first
  // show it is not yet, and the viewer follows as soon as it is.
  auto showFloating = [this] {
    if (!PhotoDlg || FClosed || ViewerDocked()) return;
    PhotoDlg->show();
    if (Config && Config->PhtMax == 1) PhotoDlg->showMaximized();
    // The keyboard stays with the main window, as it would had the viewer come first.
    if (isVisible() && !isMinimized()) activateWindow();
  };
  if (windowHandle() && windowHandle()->isVisible())
    showFloating();
  else
    QTimer::singleShot(0, this, [this, showFloating] { GuardHandler(showFloating); });
}

void TMainForm::StoreViewerSettings() {
  if (!PhotoDlg || !Config) return;
  const Qt::WindowStates state = PhotoDlg->windowState();
  if (!PhotoDlg->IsDocked() && !(state & (Qt::WindowMinimized | Qt::WindowMaximized))) {
    const QRect r = PhotoDlg->geometry();
    Config->PhtL = r.x();
    Config->PhtT = r.y();
    Config->PhtW = r.width();
    Config->PhtH = r.height();
  }
  Config->PhtMax = (state & Qt::WindowMaximized) ? 1 : 0;
  Config->PZoom = PhotoDlg->actZoomNor->isChecked() ? 0 : 1;
  Config->PPage = PhotoDlg->PageControl1->currentIndex();
  if (Config->PhtDock != 0 && PhotoDlg->isVisible()) MeasureDockW();
}
