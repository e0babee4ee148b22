/*
 * Implements the photo viewer: a picture page with zoom toolbar, pop-up menu and status bar, and a
 * page for the photo's note and date. ShowPhoto first stores the previous photo's pending note,
 * then fills both pages and decodes the picture once into FBitmap. UpdateLayout then sets the
 * shown size and offset that painting and panning read. An application-wide event filter catches
 * keys, wheel turns and the events of the viewer's own panels. The viewer calls back into the main
 * form for list moves, full screen, deletion and properties.
 */
#include "app/PViewD.h"

#include "Common/VListViewEx.h"
#include "app/DlgService.h"
#include "app/FormFont.h"
#include "app/StatusPanels.h"
#include "app/MainD.h"
#include "plugins/Zvpluginsu.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

// The one viewer the main form works with. It is null before the viewer is made and after it is
// destroyed, so callers test it first.
TPhotoDlg* PhotoDlg = nullptr;

namespace {

// Day counts since 1899-12-30 with the time of day as the fraction, and back.
const QDate kDayZero(1899, 12, 30);

// Example: 2.75 is two days after 1899-12-30 plus three quarters of a day, which gives 1900-01-01
// 18:00. -0.25 floors to day -1 with 0.75 left, which gives 1899-12-29 18:00, because the fraction
// always counts forward from the floored day.
QDateTime DayCountToDateTime(double value) {
  const double days = std::floor(value);
  const auto ms = static_cast<int>(std::llround((value - days) * 86400000.0));
  return QDateTime(kDayZero.addDays(static_cast<qint64>(days)), QTime(0, 0)).addMSecs(ms);
}

// The inverse: 1900-01-01 06:00 gives 2 + 21600000 / 86400000 = 2.25.
double DayCount(const QDate& date, const QTime& time) {
  return static_cast<double>(kDayZero.daysTo(date)) + time.msecsSinceStartOfDay() / 86400000.0;
}

// The two toolbar pictures: one-to-one and shrink-to-fit.
QIcon ToolIcon(bool fit) {
  // The icons are drawn at run time on a 16 by 16 transparent pixmap, the toolbar's icon size.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(0, 0, 128));
  if (!fit) {
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.drawRect(1, 2, 13, 11);
    p.drawText(QRect(1, 2, 14, 12), Qt::AlignCenter, QStringLiteral("1:1"));
  } else {
    p.drawRect(1, 1, 13, 13);
    p.drawRect(5, 5, 5, 5);
    p.drawLine(2, 2, 4, 4);
    p.drawLine(13, 2, 11, 4);
    p.drawLine(2, 13, 4, 11);
    p.drawLine(13, 13, 11, 11);
  }
  return QIcon(pm);
}

// Every empty background in the viewer uses this colour, so the blank picture, the panel and the
// date box match.
QColor ButtonFace(const QWidget* w) { return w->palette().color(QPalette::Button); }

}  // namespace

// Starts as a top-level window kept above others; IsDocked is true once it is no longer a window.
TPhotoDlg::TPhotoDlg(QWidget* owner) : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("PhotoDlg"));
  setWindowTitle(QStringLiteral("相片视窗"));
  SetFormFont(this, 15);
  setMinimumSize(245, 254);
  resize(360, 400);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  tsView = new QWidget;
  tsView->setObjectName(QStringLiteral("tsView"));
  tsProp = new QWidget;
  tsProp->setObjectName(QStringLiteral("tsProp"));
  PageControl1->addTab(tsView, QStringLiteral("浏览"));
  PageControl1->addTab(tsProp, QStringLiteral("属性"));
  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->addWidget(PageControl1);

  // ---- Zoom actions, toolbar and the picture's pop-up menu
  ilTool = {ToolIcon(false), ToolIcon(true)};
  // The group is exclusive, so checking one zoom action unchecks the other.
  actZoomGroup = new QActionGroup(this);
  actZoomNor = new QAction(ilTool[0], QStringLiteral("原始大小"), this);
  actZoomNor->setObjectName(QStringLiteral("actZoomNor"));
  actZoomFit = new QAction(ilTool[1], QStringLiteral("缩小到合适"), this);
  actZoomFit->setObjectName(QStringLiteral("actZoomFit"));
  for (QAction* a : {actZoomNor, actZoomFit}) {
    a->setCheckable(true);
    a->setToolTip(a->text());
    actZoomGroup->addAction(a);
    ActionList1.append(a);
  }
  // One-to-one is the starting zoom; FormShow switches to fit when the stored setting asks for it.
  actZoomNor->setChecked(true);
  connect(actZoomNor, &QAction::triggered, this, [this] { GuardHandler([this] { actZoomNorExecute(); }); });
  connect(actZoomFit, &QAction::triggered, this, [this] { GuardHandler([this] { actZoomFitExecute(); }); });

  ToolBar1 = new QToolBar(tsView);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setIconSize(QSize(16, 16));
  ToolBar1->setStyleSheet(QStringLiteral("QToolBar { border-bottom: 1px solid palette(mid); }"));
  ToolBar1->addAction(actZoomNor);
  ToolBar1->addAction(actZoomFit);
  tbZoomNor = qobject_cast<QToolButton*>(ToolBar1->widgetForAction(actZoomNor));
  tbZoomNor->setObjectName(QStringLiteral("tbZoomNor"));
  tbZoomFit = qobject_cast<QToolButton*>(ToolBar1->widgetForAction(actZoomFit));
  tbZoomFit->setObjectName(QStringLiteral("tbZoomFit"));
  // The tool buttons that the toolbar made for the two actions are flat until hovered and 25
  // pixels wide.
  for (QToolButton* b : {tbZoomNor, tbZoomFit}) {
    b->setAutoRaise(true);
    b->setFixedWidth(25);
  }
  ToolButton1 = ToolBar1->addSeparator();

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  // The menu items are separate actions: triggering one triggers its zoom action, and their checks
  // are copied from those actions each time the menu opens.
  N1 = PopupMenu1->addAction(actZoomNor->text());
  N2 = PopupMenu1->addAction(actZoomFit->text());
  // The menu items follow their actions.
  for (auto [item, action] : {std::pair{N1, actZoomNor}, std::pair{N2, actZoomFit}}) {
    item->setIcon(action->icon());
    item->setCheckable(true);
    connect(item, &QAction::triggered, action, &QAction::trigger);
  }
  N3 = PopupMenu1->addSeparator();
  D1 = PopupMenu1->addAction(QStringLiteral("删除(&D)"));
  N4 = PopupMenu1->addSeparator();
  P1 = PopupMenu1->addAction(QStringLiteral("属性(&P)"));
  N1->setObjectName(QStringLiteral("N1"));
  N2->setObjectName(QStringLiteral("N2"));
  N3->setObjectName(QStringLiteral("N3"));
  D1->setObjectName(QStringLiteral("D1"));
  N4->setObjectName(QStringLiteral("N4"));
  P1->setObjectName(QStringLiteral("P1"));
  // Delete and properties trigger the main form's own commands and take their enabled state from
  // them when the menu opens.
  connect(D1, &QAction::triggered, this, [] {
    if (MainForm) MainForm->actPhotoDel->trigger();
  });
  connect(P1, &QAction::triggered, this, [] {
    if (MainForm) MainForm->actPhotoProp->trigger();
  });
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] {
    N1->setChecked(actZoomNor->isChecked());
    N2->setChecked(actZoomFit->isChecked());
    D1->setEnabled(MainForm && MainForm->actPhotoDel->isEnabled());
    P1->setEnabled(MainForm && MainForm->actPhotoProp->isEnabled());
  });

  // ---- The picture panel and the status bar
  Panel1 = new QWidget(tsView);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setAutoFillBackground(true);
  QPalette pal = Panel1->palette();
  pal.setColor(QPalette::Window, ButtonFace(this));
  Panel1->setPalette(pal);
  PaintBox1 = new QWidget(Panel1);
  PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
  // Mouse tracking delivers moves with no button pressed, which PaintBox1MouseMove needs to turn
  // the cursor into a hand before a drag.
  PaintBox1->setMouseTracking(true);
  PaintBox1->setAttribute(Qt::WA_OpaquePaintEvent, false);
  PaintBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(PaintBox1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(PaintBox1->mapToGlobal(pos)); });
  auto* panelLayout = new QVBoxLayout(Panel1);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->addWidget(PaintBox1);
  // A child of Panel1 outside its layout, so ShowPhoto places it by hand over the picture area.
  labError = new QLabel(Panel1);
  labError->setObjectName(QStringLiteral("labError"));
  labError->setStyleSheet(QStringLiteral("color: red;"));
  labError->hide();

  sbMain = new QStatusBar(tsView);
  sbMain->setObjectName(QStringLiteral("sbMain"));
  sbMain->setSizeGripEnabled(false);
  // The main form copies its own status panels 1 to 3 into these, by index.
  sbMainPanels = AddStatusPanels(sbMain);
  sbMain->setMinimumWidth(1);
  auto* viewLayout = new QVBoxLayout(tsView);
  viewLayout->setContentsMargins(0, 0, 0, 0);
  viewLayout->setSpacing(0);
  viewLayout->addWidget(ToolBar1);
  viewLayout->addWidget(Panel1, 1);
  viewLayout->addWidget(sbMain);

  // ---- The note and the date
  Panel2 = new QWidget(tsProp);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  GroupBox1 = new QGroupBox(QStringLiteral(" 说明 "), Panel2);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  mmNote = new QPlainTextEdit(GroupBox1);
  mmNote->setObjectName(QStringLiteral("mmNote"));
  mmNote->setReadOnly(true);  // until a photo is shown
  auto* noteLayout = new QVBoxLayout(GroupBox1);
  noteLayout->addWidget(mmNote);
  GroupBox2 = new QGroupBox(QStringLiteral(" 时间 "), Panel2);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  Panel3 = new QWidget(GroupBox2);
  Panel3->setObjectName(QStringLiteral("Panel3"));
  editDateTime = new QLineEdit(Panel3);
  editDateTime->setObjectName(QStringLiteral("editDateTime"));
  editDateTime->setFrame(false);
  editDateTime->setReadOnly(true);
  QPalette editPal = editDateTime->palette();
  editPal.setColor(QPalette::Base, ButtonFace(this));
  editDateTime->setPalette(editPal);
  labModDate = new QLabel(QStringLiteral("修改"), GroupBox2);
  labModDate->setObjectName(QStringLiteral("labModDate"));
  labModDate->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
  labModDate->setCursor(Qt::PointingHandCursor);
  // The pickers share the row with the read-only text and stay hidden until labModDateClick
  // switches to editing.
  dtpDate = new QDateEdit(Panel3);
  dtpDate->setObjectName(QStringLiteral("dtpDate"));
  dtpDate->setCalendarPopup(true);
  dtpDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  dtpDate->hide();
  dtpTime = new QTimeEdit(Panel3);
  dtpTime->setObjectName(QStringLiteral("dtpTime"));
  dtpTime->setDisplayFormat(QStringLiteral("hh:mm"));
  dtpTime->hide();
  auto* dateLayout = new QHBoxLayout(Panel3);
  dateLayout->setContentsMargins(4, 4, 4, 4);
  dateLayout->addWidget(editDateTime, 1);
  dateLayout->addWidget(dtpDate, 1);
  dateLayout->addWidget(dtpTime, 1);
  auto* timeLayout = new QVBoxLayout(GroupBox2);
  timeLayout->setContentsMargins(2, 8, 2, 2);
  timeLayout->addWidget(Panel3);
  // 57 pixels high, or what the pickers need where the style's controls are taller; the row
  // keeps its height whether the text or the pickers show.
  editDateTime->setMinimumHeight(dtpDate->sizeHint().height());
  GroupBox2->setFixedHeight(std::max(57, GroupBox2->sizeHint().height()));
  auto* propLayout = new QVBoxLayout(Panel2);
  propLayout->setContentsMargins(8, 8, 8, 8);
  propLayout->addWidget(GroupBox1, 1);
  propLayout->addWidget(GroupBox2);
  auto* pageLayout = new QVBoxLayout(tsProp);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(Panel2);
  SetNoteWrap(true);

  // The window sees every key and wheel turn before the control under it does; the events of
  // its own panels come the same way.
  qApp->installEventFilter(this);
  // Starts blank: no photo and no note, a button-coloured picture, and the date controls disabled.
  ShowPhoto(nullptr);
}

TPhotoDlg::~TPhotoDlg() {
  // The filter is removed first, so no event reaches a window being destroyed; the global is
  // cleared only if it still points here.
  qApp->removeEventFilter(this);
  if (PhotoDlg == this) PhotoDlg = nullptr;
}

void TPhotoDlg::SetNoteWrap(bool wrap) {
  // Wrapped text needs no horizontal bar; unwrapped text always has one. The vertical bar shows
  // either way.
  mmNote->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  mmNote->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  mmNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// A viewer placed inside another widget is no longer a window; that is what docked means
// throughout this file.
bool TPhotoDlg::IsDocked() const { return !isWindow(); }

void TPhotoDlg::SetStayOnTop(bool onTop) {
  // Returns when the flag already matches, which avoids the hide and show that changing it costs.
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  if (shown) show();  // a new style hides the window
}

// ---------------------------------------------------------------------------------------------
// Showing a photo

void TPhotoDlg::StoreNote() {
  if (!FPhoto) return;
  const QString text = mmNote->toPlainText();
  // FNote holds the text last read from or written to the photo, so unchanged text writes nothing.
  // When SetThumbnail refuses, FNote keeps the old text and the next call tries again.
  if (text == FNote) return;
  // A photo below a locked category takes no note; its text stays in the memo.
  if (SetThumbnail(*FPhoto, text.toStdString(), nullptr)) FNote = text;
}

void TPhotoDlg::ForgetPhoto() {
  // Clearing FPhoto first means neither StoreNote nor labModDateClick writes anything into the
  // photo.
  FPhoto = nullptr;
  FDecodedPhoto = nullptr;
  if (editDateTime->isHidden()) labModDateClick();  // date editing ends without storing
  ShowPhoto(nullptr);
}

void TPhotoDlg::ShowPhoto(TQENZVPhoto* photo) {
  labError->hide();
  // The wait cursor is pushed here, and the TRestoreCursor destructor pops it on every way out,
  // including the throws below.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TRestoreCursor {
    ~TRestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restore;
  try {
    // Nothing typed is lost: the note goes back into the photo before another is shown (or the
    // same one read again).
    StoreNote();
    // FPhoto is cleared before labModDateClick, so the switch back to the text writes no picked
    // date into the old photo.
    if (photo != FPhoto) {
      if (editDateTime->isHidden()) {
        // Date editing ends without storing.
        FPhoto = nullptr;
        labModDateClick();
      }
      FPhoto = photo;
    }
    // The note box takes typing only while it shows a photo's note: with none, nothing typed
    // would have a photo to go into.
    mmNote->setReadOnly(!photo);
    if (photo) {
      const QDateTime when = DayCountToDateTime(photo->Date);
      dtpDate->setEnabled(true);
      dtpTime->setEnabled(true);
      dtpDate->setDate(when.date());
      dtpTime->setTime(when.time());
      editDateTime->setText(when.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
      labModDate->setEnabled(true);
      labModDate->show();
      std::string note;
      // A note that cannot be read shows as empty.
      if (!GetThumbnail(*photo, note, nullptr)) note.clear();
      FNote = QString::fromStdString(note);
      mmNote->setPlainText(FNote);
      // A photo without stored data keeps its note and date on screen, but the damage message
      // shows in place of the picture.
      if (photo->GetChunkPos() == 0) {
        FBitmap = QImage();
        FDecodedPhoto = nullptr;
        throw EQENZV("此图片已经损坏！");
      }
      // The picture is decoded once for each photo shown.
      if (photo != FDecodedPhoto || photo->GetChunkPos() != FDecodedChunk || FBitmap.isNull()) {
        // The cache is cleared before loading, so a throw from LoadPhotoImage leaves no stale
        // picture marked as decoded.
        FDecodedPhoto = nullptr;
        FBitmap = QImage();
        FScaled = QImage();
        QImage picture;
        LoadPhotoImage(*photo, picture);
        if (picture.isNull()) throw EQENZV(EPictureUnreadable().what());
        FBitmap = std::move(picture);
        FDecodedPhoto = photo;
        FDecodedChunk = photo->GetChunkPos();
      }
    } else {
      const QDateTime now = QDateTime::currentDateTime();
      dtpDate->setDate(now.date());
      dtpTime->setTime(now.time());
      dtpDate->setEnabled(false);
      dtpTime->setEnabled(false);
      editDateTime->clear();
      labModDate->setEnabled(false);
      labModDate->hide();
      FNote.clear();
      mmNote->clear();
      // A blank image the size of the panel, at least 1 by 1, so it is never null and painting
      // fills the panel with the button colour.
      FBitmap = QImage(std::max(Panel1->width(), 1), std::max(Panel1->height(), 1), QImage::Format_RGB32);
      FBitmap.fill(ButtonFace(this));
      FScaled = QImage();
      FDecodedPhoto = nullptr;
      FLeft = 0;
      FTop = 0;
      FShownWidth = FBitmap.width();
      FShownHeight = FBitmap.height();
    }
    UpdateLayout();
  } catch (const std::exception&) {
    // The panel shows the reason alone, in its middle; the picture shown before goes away.
    FBitmap = QImage();
    FScaled = QImage();
    FDecodedPhoto = nullptr;
    // FBitmap is now null, so the repaint leaves the panel empty behind the label.
    PaintBox1->update();
    labError->setText(ExceptionText(std::current_exception()));
    labError->adjustSize();
    // For a 400 by 300 panel and a 200 by 20 label, it lands at (100, 140).
    labError->move((Panel1->width() - labError->width()) / 2, (Panel1->height() - labError->height()) / 2);
    labError->show();
    labError->raise();
  }
}

void TPhotoDlg::UpdateLayout() {
  const int w = FBitmap.width(), h = FBitmap.height();
  const int pw = Panel1->width(), ph = Panel1->height();
  // Shrinking happens only in fit mode, only when the picture is wider or taller than the panel,
  // and never onto a zero-sized panel; a smaller picture is never enlarged.
  if (actZoomFit->isChecked() && (w > pw || h > ph) && pw > 0 && ph > 0) {
    const double rw = static_cast<double>(w) / pw;
    const double rh = static_cast<double>(h) / ph;
    // The larger ratio wins so both sides fit. A 2000 by 1000 picture in a 500 by 400 panel gives
    // ratios 4 and 2.5, so FZoom is 4 and the shown size 500 by 250; FLeft is then 0 and FTop 75.
    FZoom = rw >= rh ? rw : rh;
    FShownWidth = static_cast<int>(w / FZoom);
    FShownHeight = static_cast<int>(h / FZoom);
  } else {
    FShownWidth = w;
    FShownHeight = h;
  }
  // A picture smaller than the panel is centred; a larger one starts at its top-left corner, and
  // panning moves it from there.
  FLeft = pw > FShownWidth ? (pw - FShownWidth) / 2 : 0;
  FTop = ph > FShownHeight ? (ph - FShownHeight) / 2 : 0;
  PaintBox1->update();
}

const QImage& TPhotoDlg::ShownImage() {
  // At full size the decoded image is used as it is. The scaled copy in FScaled is made again only
  // when the shown size changes.
  if (FShownWidth == FBitmap.width() && FShownHeight == FBitmap.height()) return FBitmap;
  if (FScaled.width() != FShownWidth || FScaled.height() != FShownHeight)
    FScaled = FBitmap.scaled(FShownWidth, FShownHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return FScaled;
}

void TPhotoDlg::PaintBox1Paint() {
  if (FBitmap.isNull() || FShownWidth <= 0 || FShownHeight <= 0) return;
  QPainter p(PaintBox1);
  if (actZoomNor->isChecked()) {
    // Only the part of the picture that falls inside the paint box.
    const QRect visible = QRect(FLeft, FTop, FBitmap.width(), FBitmap.height()) & PaintBox1->rect();
    if (!visible.isEmpty()) p.drawImage(visible.topLeft(), FBitmap, visible.translated(-FLeft, -FTop));
  } else {
    p.drawImage(QPoint(FLeft, FTop), ShownImage());
  }
}

void TPhotoDlg::Panel1Resize() { UpdateLayout(); }

// ---------------------------------------------------------------------------------------------
// Panning

void TPhotoDlg::PaintBox1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y) {
  // The hand cursor means panning is possible: no button or modifier held, one-to-one zoom, and a
  // picture wider or taller than the panel.
  const bool larger = FBitmap.width() > Panel1->width() || FBitmap.height() > Panel1->height();
  const bool hand = buttons == Qt::NoButton && shift == Qt::NoModifier && actZoomNor->isChecked() && larger;
  PaintBox1->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // -1 in both anchors means no drag is under way, so only the cursor is updated.
  if (FAnchorX == -1 && FAnchorY == -1) return;
  // Works per axis. A picture no larger than the panel stays centred; otherwise the offset is
  // clamped between panel - shown and 0. With panel 400, shown 1000, offset -100 and a 550-pixel
  // move left, the candidate -650 would leave the right edge at 350, inside the panel, so the
  // offset stops at -600.
  auto pan = [](int panel, int shown, int pos, int delta) {
    if (panel >= shown) return (panel - shown) / 2;
    const int candidate = pos + delta;
    if (candidate > 0) return 0;
    if (panel > candidate + shown) return panel - shown;
    return candidate;
  };
  const int left = pan(Panel1->width(), FShownWidth, FLeft, x - FAnchorX);
  const int top = pan(Panel1->height(), FShownHeight, FTop, y - FAnchorY);
  // The anchor follows the mouse, so each move pans by the distance since the previous one.
  FAnchorX = x;
  FAnchorY = y;
  if (left != FLeft || top != FTop) {
    FLeft = left;
    FTop = top;
    // repaint draws at once rather than later, so the picture keeps up with the drag.
    PaintBox1->repaint();
  }
}

void TPhotoDlg::PaintBox1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
  // A drag starts only where the last move set the hand cursor, so the conditions for panning live
  // in PaintBox1MouseMove alone.
  if (button == Qt::LeftButton && PaintBox1->cursor().shape() == Qt::PointingHandCursor) {
    FAnchorX = x;
    FAnchorY = y;
  }
}

void TPhotoDlg::PaintBox1MouseUp() {
  // Releasing any button ends the drag.
  FAnchorX = -1;
  FAnchorY = -1;
}

void TPhotoDlg::PaintBox1DblClick() {
  if (!MainForm) return;
  // The viewer that fills the screen lets the user out also when no photo is selected.
  if (!IsDocked() && isMaximized())
    MainForm->LeaveViewerFullScreen();
  else
    MainForm->lvPhotosDblClick();
}

// ---------------------------------------------------------------------------------------------
// Zoom

void TPhotoDlg::actZoomNorExecute() {
  actZoomNor->setChecked(true);
  // The stored zoom setting follows the choice, so FormShow opens the next show at the same zoom.
  FZoom = 1.0;
  UpdateLayout();
  if (Config) Config->PZoom = 0;
}

void TPhotoDlg::actZoomFitExecute() {
  actZoomFit->setChecked(true);
  UpdateLayout();
  if (Config) Config->PZoom = 1;
}

// ---------------------------------------------------------------------------------------------
// Keys and the wheel

bool TPhotoDlg::OnePhotoSelected() const {
  // The list moves and Enter need exactly one selected photo.
  return MainForm && MainForm->lvPhotos->SelectedItems().size() == 1;
}

void TPhotoDlg::SelectListRow(int target) {
  // MainForm must exist; the only caller has already checked OnePhotoSelected.
  TVListViewEx* list = MainForm->lvPhotos;
  const QList<QStandardItem*> selected = list->SelectedItems();
  if (selected.size() != 1) return;
  const int row = selected.first()->row();
  // Targets past either end, and the row already selected, change nothing: PageUp on the first
  // photo and PageDown on the last do nothing.
  if (target < 0 || target >= list->Items()->rowCount() || target == row) return;
  // The selection moves; the current row stays where it is, so the list does not scroll.
  QItemSelectionModel* sel = list->Selection();
  sel->select(list->Items()->index(row, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  sel->select(list->Items()->index(target, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TPhotoDlg::FormKeyDown(int key, Qt::KeyboardModifiers shift) {
  const bool plain = !(shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
  // Pad keys carry KeypadModifier; that is how the pad's 8 is kept from zooming.
  const bool keypad = shift.testFlag(Qt::KeypadModifier);
  // The 8 key of the main keyboard (with Shift it gives "*") and the pad's "*" fit the picture;
  // "/" of either keyboard (with Shift "?") shows it at its own size.
  if ((key == Qt::Key_8 && !keypad) || key == Qt::Key_Asterisk) {
    actZoomFit->trigger();
    return;
  }
  if (key == Qt::Key_Slash || (key == Qt::Key_Question && !keypad)) {
    actZoomNor->trigger();
    return;
  }
  // The zoom keys above work with any modifier and without a selection; the keys below need a
  // plain key and one selected photo.
  if (!plain || !OnePhotoSelected()) return;
  const int row = MainForm->lvPhotos->SelectedItems().first()->row();
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter toggles full screen, as a double click in the list does.
      MainForm->lvPhotosDblClick();
      break;
    case Qt::Key_PageUp:
      SelectListRow(row - 1);
      break;
    case Qt::Key_PageDown:
      SelectListRow(row + 1);
      break;
    case Qt::Key_Home:
      SelectListRow(0);
      break;
    case Qt::Key_End:
      SelectListRow(MainForm->lvPhotos->Items()->rowCount() - 1);
      break;
    default:
      break;
  }
}

void TPhotoDlg::FormMouseWheelDown(bool& handled) {
  // Only on the picture page; on the note page the wheel reaches the control under it.
  if (PageControl1->currentIndex() != 0) return;
  FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
  // handled stops the event, so the control under the pointer does not scroll as well; turning
  // down moves to the next photo.
  handled = true;
}

void TPhotoDlg::FormMouseWheelUp(bool& handled) {
  if (PageControl1->currentIndex() != 0) return;
  FormKeyDown(Qt::Key_PageUp, Qt::NoModifier);
  handled = true;
}

// ---------------------------------------------------------------------------------------------
// Date editing

void TPhotoDlg::labModDateClick() {
  // While the text shows, a click switches to the pickers, which already hold the photo's date
  // from ShowPhoto; the next click stores the date and switches back.
  if (!editDateTime->isHidden()) {
    editDateTime->hide();
    dtpDate->show();
    dtpTime->show();
    labModDate->setText(QStringLiteral("完成"));
    labModDate->adjustSize();
    return;
  }
  if (FPhoto) {
    const double value = DayCount(dtpDate->date(), dtpTime->time());
    // Whole minutes between the two, counted on milliseconds so that rounding cannot hide one.
    const qint64 diff = std::llround(value * 86400000.0) - std::llround(FPhoto->Date * 86400000.0);
    if (diff / 60000 != 0) {
      if (value != FPhoto->Date) {
        FPhoto->Date = value;
        FPhoto->Changed();
      }
      editDateTime->setText(DayCountToDateTime(value).toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    }
  }
  editDateTime->show();
  dtpDate->hide();
  dtpTime->hide();
  labModDate->setText(QStringLiteral("修改"));
  labModDate->adjustSize();
}

// ---------------------------------------------------------------------------------------------
// Showing and closing the window

void TPhotoDlg::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shows that the window system makes on its own skip FormShow.
  if (!event->spontaneous()) GuardHandler([this] { FormShow(); });
}

void TPhotoDlg::FormShow() {
  // The status bar shows on the floating viewer and is hidden in the docked one.
  sbMain->setVisible(!IsDocked());
  if (!sbMain->isEnabled()) sbMain->setVisible(true);
  sbMain->setEnabled(true);
  if (MainForm) MainForm->actViewPhoto->setChecked(true);
  // Restores fit zoom from the settings; ShowPhoto then reads the kept photo again, storing its
  // note first.
  if (Config && Config->PZoom == 1) actZoomFit->trigger();
  ShowPhoto(FPhoto);
}

void TPhotoDlg::closeEvent(QCloseEvent* event) {
  GuardHandler([this] { FormClose(); });
  event->accept();  // hidden, not destroyed
}

void TPhotoDlg::FormClose() {
  // The photo stays in the viewer while it is hidden; its note goes back now.
  StoreNote();
  if (IsDocked() && MainForm) {
    // The docked width is measured before the right panel folds away, while the viewer still sits
    // in it.
    MainForm->MeasureDockW();
    MainForm->ShowDockPanel(MainForm->pnlRight, false, nullptr);
  }
  if (MainForm) MainForm->actViewPhoto->setChecked(false);
}

// Installed on the application, so it sees the events of every object; it takes keys and wheel
// turns only from this window and its children.
bool TPhotoDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyRelease:
      // A release ends the key, so the same key pressed again is never taken for the one already
      // handled.
      FLastKey = {};
      break;
    case QEvent::KeyPress: {
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w || (w != this && !isAncestorOf(w))) break;
      // A key the control did not take goes up to its parents: it is handled once, where it
      // arrived first.
      auto* key = static_cast<QKeyEvent*>(event);
      // A key climbing to its parents arrives as the same event object, with the same key,
      // modifiers and time, at an ancestor of where it was last seen.
      const TKeySeen seen{event, key->key(), key->modifiers(), key->timestamp(), w};
      auto* last = qobject_cast<QWidget*>(FLastKey.Target);
      const bool again = seen.Event == FLastKey.Event && seen.Key == FLastKey.Key &&
                         seen.Modifiers == FLastKey.Modifiers && seen.Time == FLastKey.Time && last &&
                         (w == last || w->isAncestorOf(last));
      FLastKey = seen;
      // Keys typed into the note and the date pickers are theirs alone (Enter is a line break in
      // the note); the viewer's own keys act from the picture page and the page tabs.
      const bool editor = w == tsProp || tsProp->isAncestorOf(w);
      // Escape leaves the viewer that fills the screen, from every control of it.
      const bool plain = !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
      // Neither branch returns true, so the key still reaches the control after the viewer has
      // acted on it.
      if (!again && plain && key->key() == Qt::Key_Escape && !IsDocked() && isMaximized() && MainForm)
        GuardHandler([] { MainForm->LeaveViewerFullScreen(); });
      else if (!again && !editor)
        GuardHandler([&] { FormKeyDown(key->key(), key->modifiers()); });
      break;
    }
    case QEvent::Wheel: {
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w || (w != this && !isAncestorOf(w))) break;
      const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
      // Turns with no vertical part pass through.
      if (delta == 0) break;
      bool handled = false;
      GuardHandler([&] {
        if (delta < 0)
          FormMouseWheelDown(handled);
        else
          FormMouseWheelUp(handled);
      });
      if (handled) return true;
      break;
    }
    default:
      break;
  }
  if (watched == Panel1 && event->type() == QEvent::Resize) {
    GuardHandler([this] { Panel1Resize(); });
  } else if (watched == PaintBox1) {
    switch (event->type()) {
      case QEvent::Paint:
        PaintBox1Paint();
        // The paint box is a plain widget: the filter paints it and stops the event.
        return true;
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        PaintBox1MouseDown(m->button(), m->modifiers(), m->position().toPoint().x(), m->position().toPoint().y());
        break;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        PaintBox1MouseMove(m->buttons(), m->modifiers(), m->position().toPoint().x(), m->position().toPoint().y());
        break;
      }
      case QEvent::MouseButtonRelease:
        PaintBox1MouseUp();
        break;
      case QEvent::MouseButtonDblClick:
        GuardHandler([this] { PaintBox1DblClick(); });
        break;
      default:
        break;
    }
  } else if (watched == labModDate && event->type() == QEvent::MouseButtonRelease) {
    // The link reacts on release, and not while it is disabled, which is whenever no photo is
    // shown.
    if (labModDate->isEnabled()) GuardHandler([this] { labModDateClick(); });
  } else if (watched == GroupBox2 && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    // The link stands on the group box's frame, at its right end.
    labModDate->adjustSize();
    // A 300-pixel-wide box and a 30-pixel link put the link at x 260, y 0.
    labModDate->move(GroupBox2->width() - labModDate->width() - 10, 0);
  }
  // Every event, handled or not, goes on to its target unless a branch above returned true.
  return QWidget::eventFilter(watched, event);
}
