// The program's real boxes and windows, answered as a user would: while it lives, the real dialog
// service stands in for the test's script, and each modal window that comes up is handed, in
// the order they come, to the next answer, which looks at it and ends it with real key presses.
// Nothing waits on a clock: the answers run from the modal windows' own event loops.
#pragma once

#include "app/DlgService.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QtTest>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

class TRealBoxes {
 public:
  using TAnswer = std::function<void(QWidget* window)>;

  // restore: the service to put back at the end (the test's script).
  TRealBoxes(TDlgService* restore, std::deque<TAnswer> answers) : FRestore(restore), FAnswers(std::move(answers)) {
    SetDlgService(nullptr);
    FLook.setInterval(0);
    QObject::connect(&FLook, &QTimer::timeout, [this] { Look(); });
    FLook.start();
  }
  ~TRealBoxes() {
    FLook.stop();
    SetDlgService(FRestore);
  }
  TRealBoxes(const TRealBoxes&) = delete;
  TRealBoxes& operator=(const TRealBoxes&) = delete;

  // The answers not used: a window that was expected did not come.
  std::size_t Left() const { return FAnswers.size(); }

 private:
  void Look() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) FLast = nullptr;  // a window shown again is answered again
    if (!w || w == FLast || !w->isVisible() || FAnswers.empty()) return;
    FLast = w;
    TAnswer answer = std::move(FAnswers.front());
    FAnswers.pop_front();
    answer(w);
  }

  TDlgService* FRestore;
  std::deque<TAnswer> FAnswers;
  QPointer<QWidget> FLast;
  QTimer FLook;
};

// What Act brings up, each box the real one answered No with Escape: the texts of the questions
// (message boxes) among them.
inline QStringList QuestionsRefusedWithEscape(TDlgService* Restore, const std::function<void()>& Act) {
  QStringList asked;
  TRealBoxes boxes(Restore, {[&asked](QWidget* box) {
                     if (auto* b = qobject_cast<QMessageBox*>(box)) asked << b->text();
                     QTest::keyClick(box, Qt::Key_Escape);
                   }});
  Act();
  return asked;
}

// The message box Act brings up, as it stood on the screen until Return closed it.
struct TShownBox {
  QString Text;
  QRect Frame;   // the box with its frame
  QRect Ok;      // its OK button
  QRect Screen;  // the available area of its screen

  bool OnScreen() const { return Screen.contains(Frame) && Screen.contains(Ok); }
  QString Where() const {
    return QStringLiteral("box %1,%2 %3x%4, OK at %5,%6, screen %7x%8")
        .arg(Frame.x())
        .arg(Frame.y())
        .arg(Frame.width())
        .arg(Frame.height())
        .arg(Ok.x())
        .arg(Ok.y())
        .arg(Screen.width())
        .arg(Screen.height());
  }
};

inline TShownBox MessageBoxShown(TDlgService* Restore, const std::function<void()>& Act) {
  TShownBox shown;
  TRealBoxes boxes(Restore, {[&shown](QWidget* w) {
                     if (auto* b = qobject_cast<QMessageBox*>(w)) {
                       shown.Text = b->text();
                       shown.Frame = b->frameGeometry();
                       if (QAbstractButton* ok = b->button(QMessageBox::Ok))
                         shown.Ok = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
                       shown.Screen = b->screen()->availableGeometry();
                     }
                     QTest::keyClick(w, Qt::Key_Return);
                   }});
  Act();
  return shown;
}
