// The small windows of the program: progress, tips, welcome, drop basket.
#include "AppTestEnv.h"
#include "RealBoxes.h"
#include "Common/VtCommon.h"
#include "app/AlbumDocument.h"
#include "app/AppTranslations.h"
#include "app/BasketU.h"
#include "app/DlgService.h"
#include "app/FPropD.h"
#include "app/HintD.h"
#include "app/MainD.h"
#include "app/ProgressD.h"
#include "app/WelcomeD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utime.h>

namespace {

// An album file needs an index; the progress window never looks at it.
struct TEmptyIndex : TVDSIndexTree {
  // Reads nothing and answers 0; the progress tests build a file only to have its OnProgress hook
  // to call.
  std::int32_t LoadFromStream(TStream&) override { return 0; }
};

// Counts the paint events a widget receives.
struct TPaintCount : QObject {
  int N = 0;
  // Counts every paint event the watched object receives, whatever widget it is installed on.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++N;
    // Answering false lets the paint go on to the widget, so counting never changes what is drawn.
    return false;
  }
};

// Turns each Qt string into a UTF-8 std::string, keeping the order, so a list built here reads
// back unchanged through Items.
TVStringList List(const QStringList& items) {
  TVStringList l;
  for (const auto& s : items) l.Add(s.toStdString());
  return l;
}

// The reverse of List: one QString per entry, in the list's order, read from each entry's Text.
QStringList Items(const TVStringList& l) {
  QStringList out;
  for (const auto& e : l.Entries()) out << QString::fromStdString(e.Text);
  return out;
}

// Opening write-only creates the file or empties it; the times are then set back by whole days, so
// daysAgo 10 gives both access and modification time 864000 seconds before now.
void Touch(const QString& path, int daysAgo) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.close();
  const time_t t = time(nullptr) - daysAgo * 86400;
  utimbuf times{t, t};
  // The path goes through QFile::encodeName so a non-ASCII temporary path reaches utime as the
  // system expects it; 0 means the times were set.
  QCOMPARE(utime(QFile::encodeName(path).constData(), &times), 0);
}

}  // namespace

class TestAppDialogs : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  // A reference to the environment's pointer, not a copy of it, so it always reads whatever
  // Env.Dlg holds once Begin has run for the current test.
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script

 private slots:
  void initTestCase() { Env.InitOnce(); }
  void init() { Env.Begin(); }
  void cleanup() { Env.End(); }

  void progressPercentMapsReportsOntoTheBar() {
    TVDSFile file(new TVDSHeaderBase(), new TEmptyIndex());
    bool oldHandlerCalled = false;
    // A handler already in place before the run; the checks below show the run neither calls it
    // nor puts it back afterwards.
    file.OnProgress = [&](TVDSFile*, std::int32_t, const std::string&) { oldHandlerCalled = true; };
    QList<int> bars;
    QStringList texts;
    RunProgress(nullptr, &file, [&](QObject* sender) {
      auto* d = qobject_cast<TProgressDlg*>(sender);
      QVERIFY(d && d->isVisible());
      // The bar's maximum is 110: a first stretch of 10 and then 100 for the percent reported.
      QCOMPARE(d->pbMain->maximum(), 110);
      for (auto [p, t] : {std::pair{0, ""}, {40, "复制中"}, {100, ""}}) {
        file.OnProgress(&file, p, t);
        bars << d->pbMain->value();
        texts << d->labText->text();
      }
    });
    // Each report lands at 10 plus its percent: 0 gives 10, 40 gives 50, 100 gives 110.
    QCOMPARE(bars, (QList<int>{10, 50, 110}));
    // Before any text the wait message shows; a report with an empty text keeps the text shown
    // before it, so the third row still reads the copying text.
    QCOMPARE(texts, (QStringList{QStringLiteral("请等待……"), QStringLiteral("复制中"), QStringLiteral("复制中")}));
    QVERIFY(!oldHandlerCalled);
    QVERIFY(!file.OnProgress);  // given back unassigned, whatever was there before
  }

  void progressStepGivesEachStepAStretch() {
    TVDSFile file(new TVDSHeaderBase(), new TEmptyIndex());
    QList<int> bars;
    // 3 * 100 + 10 is three steps of 100 after the first stretch of 10, so the bar starts at 10.
    RunProgressCount(nullptr, &file, 3 * 100 + 10, [&](QObject* sender) {
      auto* d = static_cast<TProgressDlg*>(sender);
      QCOMPARE(d->pbMain->value(), 10);
      for (int p : {30, 70, 100, 20}) {
        file.OnProgress(&file, p, {});
        bars << d->pbMain->value();
      }
    });
    // A percent lower than the one before begins the next step: 30, 70 and 100 give 40, 80 and
    // 110, and the following 20 is counted from 110, giving 130.
    QCOMPARE(bars, (QList<int>{40, 80, 110, 130}));
    QVERIFY(!file.OnProgress);
  }

  // The work holds the thread: the window must be on the screen before it starts, and each report
  // must reach the screen without the event loop.
  void progressWindowPaintsBeforeAndDuringTheWork() {
    TVDSFile file(new TVDSHeaderBase(), new TEmptyIndex());
    TPaintCount window, bar, text;
    int paintedBefore = -1;
    QList<bool> barPainted, textPainted;
    RunProgressWith(
        nullptr, 3 * 100 + 10,
        [&](TProgressDlg* d) {
          // Each filter counts paints of its own object, so the window, the bar and the text can
          // be told apart.
          d->installEventFilter(&window);
          d->pbMain->installEventFilter(&bar);
          d->labText->installEventFilter(&text);
          file.OnProgress = [d](TVDSFile*, std::int32_t p, const std::string& t) {
            d->ProgressStep(nullptr, p, QString::fromStdString(t));
          };
        },
        [&] { file.OnProgress = nullptr; },
        [&](QObject* sender) {
          auto* d = static_cast<TProgressDlg*>(sender);
          // The window must already be exposed when the work starts, and it must have painted at
          // least once by then.
          QVERIFY(d->windowHandle() && d->windowHandle()->isExposed());
          paintedBefore = window.N;
          for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            // Counts taken just before each report; a rise right after it means the paint happened
            // inside the report, with no return to the event loop.
            const int b = bar.N, t = text.N;
            // A report of 100 against a maximum of 310 fills one whole step, so each of the three
            // names gets its own step.
            file.OnProgress(&file, 100, name);
            barPainted << (bar.N > b);
            textPainted << (text.N > t);
            QCOMPARE(d->labText->text(), QString::fromLatin1(name));
          }
        });
    QVERIFY(paintedBefore > 0);
    QCOMPARE(barPainted, (QList<bool>{true, true, true}));
    QCOMPARE(textPainted, (QList<bool>{true, true, true}));
  }

  void progressCarriesTheWorksErrorToTheCaller() {
    bool unhooked = false;
    try {
      // An empty setup, a teardown that only notes it ran, and work that throws at once.
      RunProgressWith(
          nullptr, 110, {}, [&] { unhooked = true; },
          [](QObject*) { throw std::runtime_error("数据已经损坏！"); });
      QFAIL("no exception");
    } catch (const std::runtime_error& e) {
      // The work's own exception, message and type unchanged, comes out of RunProgressWith.
      QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("数据已经损坏！"));
    }
    // The teardown ran even though the work threw.
    QVERIFY(unhooked);
    // No work at all: the window closes by itself.
    RunProgressWith(nullptr, 110, {}, {}, {});
  }

  // A bar whose maximum is 0 would keep moving as if the verify were still busy.
  void verifyOfAnEmptyAlbumLeavesAStillBar() {
    // The unique_ptr owns the new album file and frees it at the end of the test.
    std::unique_ptr<TVDSFile> file(TAlbumDocument::NewAlbumFile());
    TFilePropDlg dlg(nullptr, file.get());
    // The queued OK answers the message box that reports the finished verify.
    Dlg->Answers = {QMessageBox::Ok};
    dlg.Button2Click();
    QCOMPARE(Dlg->CountMessages(QStringLiteral("校验完成。")), 1);
    // A QProgressBar whose maximum equals its minimum shows a busy indicator; with no photos to
    // check the range must still be wider than zero.
    QVERIFY(dlg.pbCheck->maximum() > dlg.pbCheck->minimum());
    QCOMPARE(dlg.editBad->text(), QStringLiteral("0"));
  }

  void hintShownOnlyWhileItsBitIsSet() {
    // 5 holds the bits 1 and 4, so a call with 2 finds its bit clear and opens nothing.
    int showHint = 5;
    ShowHintDlg(2, showHint);
    QVERIFY(Dlg->Calls.empty());

    struct TCase {
      bool tick;
      int expected;
    };
    // Unticked leaves every bit as it was; ticked clears only the bit passed as the first
    // argument, here 2.
    for (const TCase& c : {TCase{false, 0x7fffffff}, TCase{true, 0x7fffffff & ~2}}) {
      showHint = 0x7fffffff;
      QString shown;
      // The handler runs when the dialog with that name is shown, reads its text and answers it
      // like a user.
      Dlg->Handlers[QStringLiteral("HintDlg")].push_back([&](QDialog* d) {
        auto* h = static_cast<THintDlg*>(d);
        shown = h->mmHint->toPlainText();
        h->chkDontShow->setChecked(c.tick);
        h->Button1->click();
      });
      ShowHintDlg(2, showHint);
      QCOMPARE(shown, QStringLiteral("请在打开所有加密分类后校验，否则所有未打开的加密图片将不被校验！"));
      QCOMPARE(showHint, c.expected);
    }
    // Closing with Esc goes through the same test.
    showHint = 0x7fffffff;
    Dlg->Handlers[QStringLiteral("HintDlg")].push_back([&](QDialog* d) {
      static_cast<THintDlg*>(d)->chkDontShow->setChecked(true);
      d->reject();
    });
    // With 4 and the box ticked, only bit 4 goes, even though the dialog was rejected rather than
    // closed with its button.
    ShowHintDlg(4, showHint);
    QCOMPARE(showHint, 0x7fffffff & ~4);
    QCOMPARE(THintDlg::HintText(3), QStringLiteral("没什么可提示的^_^"));
  }

  void welcomeTidiesTheRecentList() {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.zvf"), gone = dir.filePath("gone.zvf"), c = dir.filePath("c.zvf");
    // Ten days old against one day old, so the newer file c must come first.
    Touch(a, 10);
    Touch(c, 1);
    TVStringList recent = List({a, gone, c});
    int welcome = 0;
    TWelcomeDlg dlg(nullptr, welcome, 8, recent);
    QStringList rows;
    auto readRows = [&](QDialog*) {
      rows.clear();
      for (int i = 0; i < dlg.lvRecent->topLevelItemCount(); ++i) rows << dlg.lvRecent->topLevelItem(i)->text(1);
      dlg.reject();
    };
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back(readRows);
    QCOMPARE(DlgService().ExecModal(&dlg), int(QDialog::Rejected));
    // The file that no longer exists is dropped and the rest are ordered newest first: c, then a.
    QCOMPARE(rows, (QStringList{c, a}));
    // The caller's list is rewritten to the same tidied order, not only the rows shown.
    QCOMPARE(Items(recent), (QStringList{c, a}));
    // Shown again (a failed open brings it back): the rows are not doubled.
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back(readRows);
    DlgService().ExecModal(&dlg);
    QCOMPARE(rows, (QStringList{c, a}));
    QCOMPARE(Items(recent), (QStringList{c, a}));
    QCOMPARE(welcome, 0);  // Cancel stores nothing

    // With 0 in place of 8 the dialog leaves the recent list empty once it is shown.
    TWelcomeDlg none(nullptr, welcome, 0, recent);
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back([](QDialog* d) { d->reject(); });
    DlgService().ExecModal(&none);
    QCOMPARE(recent.Count(), 0);
  }

  void welcomeRecentChoiceNeedsARow() {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.zvf");
    Touch(a, 0);
    TVStringList recent = List({a});
    int welcome = 1;
    TWelcomeDlg dlg(nullptr, welcome, 8, recent);
    // selectedAtShow starts true so that only a real check can make it false.
    bool enabledAtShow = false, selectedAtShow = true, stayedOpen = false;
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back([&](QDialog*) {
      enabledAtShow = dlg.lvRecent->isEnabled();
      selectedAtShow = !dlg.lvRecent->selectedItems().isEmpty();
      // OK with the recent option chosen but no row selected must not close the dialog; the queued
      // OK below answers the warning it raises.
      dlg.Button1->click();
      stayedOpen = dlg.isVisible();
      dlg.lvRecent->setCurrentItem(dlg.lvRecent->topLevelItem(0));
      // With a row current, the double click accepts the dialog with that file.
      dlg.lvRecentDblClick();
    });
    Dlg->Answers.push_back(QMessageBox::Ok);
    welcome = 1;
    QCOMPARE(DlgService().ExecModal(&dlg), int(QDialog::Accepted));
    QVERIFY(enabledAtShow);
    QVERIFY(!selectedAtShow);
    QVERIFY(stayedOpen);
    QCOMPARE(Dlg->CountMessages(QStringLiteral("无最近打开的文件！")), 1);
    // The second recorded call is that warning box, carrying its warning title.
    QCOMPARE(Dlg->Calls[1].Title, QStringLiteral("警告"));
    QCOMPARE(dlg.SelectedFile(), a);
    QCOMPARE(welcome, 1);

    // Choosing another option by clicking disables the list and is stored on OK.
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back([&](QDialog*) {
      // Option 2 turns the list off at once; OK then stores 2 in the caller's int.
      dlg.rgTypeButtons->button(2)->click();
      QVERIFY(!dlg.lvRecent->isEnabled());
      dlg.Button1->click();
    });
    QCOMPARE(DlgService().ExecModal(&dlg), int(QDialog::Accepted));
    QCOMPARE(welcome, 2);
  }

  void basketSnapsToTheWorkAreaEdges() {
    const QRect area(100, 50, 1000, 800);  // right edge 1100, bottom edge 850
    const QSize size(54, 54);
    struct TCase {
      QPoint in, out;
    };
    // Snapping works edge by edge: a side within 7 pixels of the area's edge moves onto it, at 8
    // it stays, and the right and bottom sides are measured from the basket's far side, that is x
    // + 54 and y + 54.
    const TCase cases[] = {
        {{107, 400}, {100, 400}},  // 7 from the left: onto the edge
        {{108, 400}, {108, 400}},  // 8 from the left: stays
        {{1100 - 54 - 9, 58}, {1100 - 54 - 9, 58}},
        {{1100 - 54 - 7, 56}, {1100 - 54, 50}},  // 7 from the right, 6 from the top
        {{500, 850 - 54 - 8}, {500, 850 - 54 - 8}},
        {{500, 850 - 54 - 7}, {500, 850 - 54}},
    };
    for (const auto& c : cases) QCOMPARE(SnapToWorkArea(c.in, size, area), c.out);

    TBasketDlg basket(nullptr);
    basket.show();
    QCOMPARE(basket.size(), QSize(54, 54));
    // (-1, -1) means no drag is under way.
    QCOMPARE(basket.GrabPoint, QPoint(-1, -1));
    // Only the left button starts a drag; the right one leaves the grab point unset.
    basket.Image1MouseDown(Qt::RightButton, 5, 5);
    QCOMPARE(basket.GrabPoint, QPoint(-1, -1));
    basket.Image1MouseDown(Qt::LeftButton, 5, 6);
    QCOMPARE(basket.GrabPoint, QPoint(5, 6));
    // Dragged far beyond the top-left corner of the work area: it stands exactly in the corner.
    TVRect r;
    GetVisibleRect(r);
    // A move relative to the grab point by -5000 on both axes would put the basket far off screen;
    // it ends exactly on the corner of the visible rectangle.
    basket.Image1MouseMove(5 - 5000, 6 - 5000);
    QCOMPARE(basket.pos(), QPoint(r.Left, r.Top));
    basket.Image1MouseUp(Qt::LeftButton);
    QCOMPARE(basket.GrabPoint, QPoint(-1, -1));
    basket.Image1MouseMove(300, 300);  // not dragging: stays
    QCOMPARE(basket.pos(), QPoint(r.Left, r.Top));
  }

  // The save dialog of the real service, answered by typing into its name field: a name with
  // double quotes is one name, saved as typed in the folder shown.
  void saveDialogKeepsTheTypedNameWhole() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const struct {
      QString Typed, Expected;
    } cases[] = {
        {QStringLiteral("相册 \"二\" it's.zvf"), QStringLiteral("相册 \"二\" it's.zvf")},
        {QStringLiteral("a\"b"), QStringLiteral("a\"b.zvf")},  // the default extension added
        {QStringLiteral("plain"), QStringLiteral("plain.zvf")},
    };
    for (const auto& c : cases) {
      TDlgService real;
      TFileDialogInfo info;
      info.Save = true;
      info.Filter = QStringLiteral("相册文件(*.zvf)|*.zvf");
      info.DefaultExt = QStringLiteral(".zvf");
      info.FileName = dir.filePath(QStringLiteral("未命名.zvf"));
      bool typed = false;
      // The dialog is not there yet when this first runs, so it calls itself again every 10 ms
      // until the modal file dialog and its name field exist.
      std::function<void()> type = [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* edit = dlg ? dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!edit) {
          QTimer::singleShot(10, type);
          return;
        }
        edit->selectAll();
        // Each character goes in as text on its own key event, so quotes and non-Latin letters
        // reach the field as typed.
        for (QChar ch : c.Typed) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        typed = edit->text() == c.Typed;
        QTest::keyClick(edit, Qt::Key_Return);
        // If Return left the dialog up, reject it so the modal loop ends and the test does not
        // hang.
        if (dlg->isVisible()) dlg->reject();
      };
      // A zero timer runs once FileDialog has entered its modal loop.
      QTimer::singleShot(0, type);
      QVERIFY(real.FileDialog(nullptr, info));
      QVERIFY(typed);
      QCOMPARE(info.FileName, dir.filePath(c.Expected));
    }
  }

  // An error naming a path thousands of characters long: its line keeps its start and its end,
  // the other lines stay as they are, and the real box stays on the screen with its button.
  void aLineTooLongForABoxLosesItsMiddle() {
    QString path = QStringLiteral("/home");
    // Numbered folder names are appended until the path passes 4000 characters, each keeping both
    // Chinese and Latin letters.
    for (int i = 0; path.size() < 4000; ++i) path += QStringLiteral("/文件夹 %1 folder").arg(i);
    const QString text = QStringLiteral("无法打开文件“%1”：文件不存在\n第二行").arg(path);
    const TShownBox box = MessageBoxShown(Dlg, [&] {
      DlgService().ShowException(std::make_exception_ptr(std::runtime_error(text.toStdString())));
    });
    QVERIFY2(box.OnScreen(), qPrintable(box.Where()));
    const QString& shown = box.Text;
    const QStringList lines = shown.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QStringLiteral("无法打开文件“/home/文件夹 0 folder/文件夹 1 folder/")), qPrintable(shown));
    QVERIFY2(lines[0].endsWith(QStringLiteral(" folder”：文件不存在")), qPrintable(shown));
    // U+2026 is the horizontal ellipsis; the line must carry one and come out shorter than the
    // path alone.
    QVERIFY2(lines[0].contains(QChar(0x2026)) && lines[0].size() < path.size(), qPrintable(shown));
    QCOMPARE(lines[1], QStringLiteral("第二行"));
  }

  // Tips and the welcome window are dialogs of a fixed size without minimise or maximise buttons.
  void smallWindowsCarryDialogFrames() {
    int showHint = 0, welcome = 1;
    TVStringList recent;
    THintDlg hint(nullptr, showHint);
    TWelcomeDlg start(nullptr, welcome, 8, recent);
    // Both windows are checked without being shown, as built.
    for (QWidget* w : {static_cast<QWidget*>(&hint), static_cast<QWidget*>(&start)}) {
      QCOMPARE(w->windowType(), Qt::Dialog);
      QVERIFY(!(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
      // Equal minimum and maximum sizes mean the window cannot be resized.
      QCOMPARE(w->minimumSize(), w->maximumSize());
    }
  }

  // Qt's own buttons in the user's language, once Qt's translations are installed.
  void qtButtonsSpeakChinese() {
    QTranslator* translator = InstallQtTranslations(QLocale(QLocale::Chinese, QLocale::China));
    // A null translator means no Qt translation files were found, so the test is skipped rather
    // than failed.
    if (!translator) QSKIP("Qt's translations are not installed");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("文本"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Save | QMessageBox::Cancel);
    const QString yes = box.button(QMessageBox::Yes)->text(), no = box.button(QMessageBox::No)->text(),
                  save = box.button(QMessageBox::Save)->text(), cancel = box.button(QMessageBox::Cancel)->text();
    // The translator is taken off and freed before the checks, so a failing check does not leave
    // Qt's buttons translated for the tests that follow.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    QVERIFY2(yes.contains(QStringLiteral("是")), qPrintable(yes));
    QVERIFY2(no.contains(QStringLiteral("否")), qPrintable(no));
    QVERIFY2(save.contains(QStringLiteral("保存")), qPrintable(save));
    QVERIFY2(cancel.contains(QStringLiteral("取消")), qPrintable(cancel));
  }

  void fileFiltersTakeQtsForm() {
    // Pairs of description and pattern, split at the pipes, are joined with ;; and a description
    // already naming its patterns is kept as it stands.
    QCOMPARE(QtFileFilter(QStringLiteral("相册文件(*.zvf)|*.zvf|所有文件(*.*)|*.*")),
             QStringLiteral("相册文件(*.zvf);;所有文件(*.*)"));
    // A description without patterns gets them added in brackets, with each semicolon between them
    // turned into a space.
    QCOMPARE(QtFileFilter(QStringLiteral("图片|*.jpg;*.bmp")), QStringLiteral("图片 (*.jpg *.bmp)"));
  }
};

QTEST_MAIN(TestAppDialogs)
#include "tst_AppDialogs.moc"
