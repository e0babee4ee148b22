// The main window and the photo viewer: the viewer's settings at the first show and at the
// close, the note that goes back into its photo before the album is saved, closed or cleared,
// and the toggle between a maximised and a normal viewer.
#include "app/MainD.h"

#include "Common/VListViewEx.h"
#include "app/PViewD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"

#include <QTabWidget>

void TMainForm::lvPhotosDblClick() {
  if (!PhotoDlg || lvPhotos->SelectedItems().size() != 1) return;
  if (PhotoDlg->isMaximized())
    PhotoDlg->showNormal();
  else
    PhotoDlg->showMaximized();
}

void TMainForm::StoreViewerNote() {
  if (!PhotoDlg || !PhotoDlg->FPhoto) return;
  // A photo of another album, or of none, is left alone.
  if (PhotoDlg->FPhoto->GetFile() != FileDoc) return;
  PhotoDlg->StoreNote();
}

void TMainForm::ReleaseViewerPhoto() {
  if (!PhotoDlg) return;
  StoreViewerNote();
  PhotoDlg->ForgetPhoto();
}

void TMainForm::ApplyViewerSettings() {
  if (!PhotoDlg || !Config) return;
  if (Config->WinW > 0) {
    PhotoDlg->setGeometry(Config->PhtL, Config->PhtT, Config->PhtW, Config->PhtH);
    PhotoDlg->PageControl1->setCurrentIndex(Config->PPage);
    ApplyViewerStyle();
  }
}

void TMainForm::ShowViewerAtStart() {
  if (!PhotoDlg || !Config) return;
  SetDockClient(PhotoDlg);
  ApplyViewerStyle();
  PhotoDlg->show();
  if (Config->PhtDock == 1)
    DockViewer(true);
  else if (Config->PhtMax == 1)
    PhotoDlg->showMaximized();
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
