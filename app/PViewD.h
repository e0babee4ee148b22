// The photo viewer: the photo selected in the main window's photo list, at one-to-one scale with
// panning or shrunk to fit, and on a second page the photo's note and date, both editable. One
// viewer lives for the whole run, a window of its own (the main window may take it into its
// right-hand panel).
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class QAction;
class QActionGroup;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QTabWidget;
class QTimeEdit;
class QToolBar;
class QToolButton;
class TQENZVPhoto;

class TPhotoDlg : public QWidget {
  Q_OBJECT
 public:
  explicit TPhotoDlg(QWidget* owner = nullptr);
  ~TPhotoDlg() override;

  // ---- Components
  QTabWidget* PageControl1;
  QWidget* tsView;
  QWidget* tsProp;
  QToolBar* ToolBar1;
  QToolButton* tbZoomNor;
  QToolButton* tbZoomFit;
  QList<QIcon> ilTool;  // 0 normal size, 1 fit
  QMenu* PopupMenu1;
  QList<QAction*> ActionList1;
  QActionGroup* actZoomGroup;  // group 1: one of the two zoom actions is always ticked
  QAction* ToolButton1;        // the toolbar's separator
  QAction* actZoomNor;
  QAction* actZoomFit;
  QAction* N1;
  QAction* N2;
  QWidget* Panel1;     // the picture panel
  QWidget* PaintBox1;  // fills the picture panel
  QWidget* Panel2;
  QGroupBox* GroupBox1;
  QPlainTextEdit* mmNote;
  QGroupBox* GroupBox2;
  QWidget* Panel3;
  QLineEdit* editDateTime;
  QLabel* labModDate;
  QDateEdit* dtpDate;
  QTimeEdit* dtpTime;
  QLabel* labError;
  QStatusBar* sbMain;
  QList<QLabel*> sbMainPanels;  // the five panels of the status bar
  QAction* N3;
  QAction* D1;  // the main window's delete-photo command
  QAction* N4;
  QAction* P1;  // the main window's photo properties command

  // ---- State
  TQENZVPhoto* FPhoto = nullptr;  // the photo shown, not owned
  QString FNote;                  // FPhoto's note as read, to tell whether it was edited
  int FAnchorX = -1;              // the mouse at the last panning step; -1, -1 while not panning
  int FAnchorY = -1;
  int FLeft = 0;  // the picture's top-left corner in the picture area
  int FTop = 0;
  int FShownWidth = 1;  // the size the picture is drawn at
  int FShownHeight = 1;
  double FZoom = 1.0;  // the shrink ratio of the last fit
  QImage FBitmap;      // the decoded picture

  // Shows a photo, or clears the viewer (nullptr). An edited note of the photo shown before is
  // written back first.
  void ShowPhoto(TQENZVPhoto* photo);
  // Recomputes the shown size and place of the picture and repaints.
  void UpdateLayout();
  // Writes an edited note back into the photo shown (marks the album modified).
  void StoreNote();
  // Lets go of the photo shown without writing anything into it (it is about to go away) and
  // shows nothing.
  void ForgetPhoto();
  // Whether the viewer sits inside another window instead of standing as a window of its own.
  bool IsDocked() const;
  // Always on top of other windows, or a normal window; nothing changes when it already is so.
  void SetStayOnTop(bool onTop);
  // Word wrap with a vertical scroll bar only, or no wrap with both scroll bars.
  void SetNoteWrap(bool wrap);

  // ---- Handlers
  void FormShow();
  void FormClose();
  // What a key does in the viewer; the key always goes on to the control that has the focus.
  // Keys typed into the controls of the note and date page never come here.
  void FormKeyDown(int key, Qt::KeyboardModifiers shift);
  void FormMouseWheelDown(bool& handled);
  void FormMouseWheelUp(bool& handled);
  void actZoomNorExecute();
  void actZoomFitExecute();
  void Panel1Resize();
  void PaintBox1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void PaintBox1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
  void PaintBox1MouseUp();
  void PaintBox1Paint();
  void PaintBox1DblClick();
  void labModDateClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Selects the photo of another row of the main window's list (the list shows it).
  void SelectListRow(int target);
  bool OnePhotoSelected() const;
  // The picture at the shown size, scaled once per size.
  const QImage& ShownImage();
  QImage FScaled;
  const TQENZVPhoto* FDecodedPhoto = nullptr;  // whose picture FBitmap holds
  std::uint32_t FDecodedChunk = 0;
  // The last key press handled, to know it again while it goes up from the control it reached
  // first to that control's parents; a key release ends it.
  struct TKeySeen {
    const QEvent* Event = nullptr;
    int Key = 0;
    Qt::KeyboardModifiers Modifiers;
    quint64 Time = 0;
    QObject* Target = nullptr;
  } FLastKey;
};

// The one viewer of the program; nullptr until the program entry has made it and after it is gone.
extern TPhotoDlg* PhotoDlg;
