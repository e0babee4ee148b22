// The main window with the photo viewer: the list's photo in the viewer, the note written back
// before another photo, a delete and a close, the viewer and properties commands, and the
// viewer's settings from one run to the next; the way out of the viewer that fills the screen,
// and the boxes above it.
#include "AppTestEnv.h"
#include "MainFormAlbum.h"
#include "RealBoxes.h"
#include "app/AlbumDocument.h"
#include "app/BasketU.h"
#include "app/MainD.h"
#include "app/PPropD.h"
#include "app/PViewD.h"
#include "store/ZVDataUConfig.h"
#include "app/BoxLayer.h"
#include "tests/FifoWatch.h"
#include "tests/ModalAct.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QWindow>
#include <QtTest>

#include <functional>

using namespace album;

namespace {

// A double click as the system delivers it: a click, then the second press as a double click,
// and its release.
void DoubleClick(QWidget* w, QPoint at = {}) {
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
  QTest::mouseDClick(w, Qt::LeftButton, {}, at);
  QTest::mouseRelease(w, Qt::LeftButton, {}, at);
}

// Runs a function for every event of one type that reaches the watched object.
class TEventWatch : public QObject {
 public:
  TEventWatch(QObject* target, QEvent::Type type, std::function<void()> fn) : FType(type), FFn(std::move(fn)) {
    target->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == FType) FFn();
    return false;
  }

 private:
  QEvent::Type FType;
  std::function<void()> FFn;
};

std::string NoteOf(TQENZVPhoto* p) {
  std::string note;
  GetThumbnail(*p, note, nullptr);
  return note;
}

}  // namespace

class TestMainFormViewer : public QObject, private TWindowTest {
  Q_OBJECT

  QString MakeAlbum() {
    const QString a = Dir + QStringLiteral("/a.zvf");
    Make(a, [](TVDSFile& file, TQENZVIndex& index) {
      TQENZVFolder* jia = Folder(index, nullptr, "甲");
      Photo(file, index, jia, "一");
      Photo(file, index, jia, "二");
    });
    return a;
  }
  static void SelectRow(TMainForm& f, int r) {
    f.lvPhotos->Selection()->clearSelection();
    f.lvPhotos->Selection()->select(f.lvPhotos->Items()->index(r, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  static TQENZVPhoto* RowPhoto(TMainForm& f, int r) { return TMainForm::ItemPhoto(f.lvPhotos->Items()->item(r, 0)); }
  // The main window started with the album open and its category selected; the viewer exists.
  void StartWith(TMainForm& f, const QString& a) {
    MainForm = &f;
    PhotoDlg = new TPhotoDlg();
    Start(f, a);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
  }

 private slots:
  void initTestCase() { Env.InitOnce(); }
  void init() { Begin(); }
  void cleanup() {
    delete PhotoDlg;
    MainForm = nullptr;
    Env.End();
  }

  void theListsPhotoGoesToTheViewer() {
    TMainForm f;
    StartWith(f, MakeAlbum());
    QVERIFY(PhotoDlg->isVisible());
    QVERIFY(f.actViewPhoto->isChecked());
    SelectRow(f, 0);
    QCOMPARE(PhotoDlg->FPhoto, RowPhoto(f, 0));
    QCOMPARE(PhotoDlg->sbMainPanels[2]->text(), QStringLiteral("一"));
    // The note typed for the first photo goes back when the second is selected.
    PhotoDlg->mmNote->setPlainText(QStringLiteral("第一张"));
    SelectRow(f, 1);
    QCOMPARE(NoteOf(RowPhoto(f, 0)), std::string("第一张"));
    QVERIFY(f.Document->File()->Modified);
    // A double click on the picture maximises the viewer, another makes it normal again.
    PhotoDlg->PaintBox1DblClick();
    QVERIFY(PhotoDlg->isMaximized());
    PhotoDlg->PaintBox1DblClick();
    QVERIFY(!PhotoDlg->isMaximized());
    // Enter in the list does the same; with Ctrl it does not.
    QTest::keyClick(f.lvPhotos->ActiveView(), Qt::Key_Return);
    QVERIFY(PhotoDlg->isMaximized());
    QTest::keyClick(f.lvPhotos->ActiveView(), Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(PhotoDlg->isMaximized());
    QTest::keyClick(f.lvPhotos->ActiveView(), Qt::Key_Return);
    QVERIFY(!PhotoDlg->isMaximized());
    // Deleting the photo shown: the viewer lets go of it first.
    PhotoDlg->mmNote->setPlainText(QStringLiteral("gone with it"));
    Dlg->Answers.push_back(QMessageBox::Yes);
    f.actPhotoDel->trigger();
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 1);
    QCOMPARE(PhotoDlg->FPhoto, f.lvPhotos->SelectedItems().isEmpty() ? nullptr : RowPhoto(f, 0));
    // Closing: the save question, answered with no.
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
    QCOMPARE(PhotoDlg->FPhoto, nullptr);
  }

  // Real keys and clicks: typed into the note while no photo is shown, nothing is taken and no
  // photo's note changes; a photo selected with a click takes its note typed in, which goes into
  // the photo when the selection is let go of with Ctrl and a click, and the box takes nothing
  // again.
  void theNoteTakesTypingOnlyWhileAPhotoIsShown() {
    TMainForm f;
    StartWith(f, MakeAlbum());
    QCOMPARE(PhotoDlg->FPhoto, nullptr);
    PhotoDlg->PageControl1->setCurrentIndex(1);
    auto typeIntoNote = [&](const QString& text) {
      PhotoDlg->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(PhotoDlg));
      PhotoDlg->mmNote->setFocus();
      QTest::keyClicks(PhotoDlg->mmNote, text);
      QTest::keyClick(PhotoDlg->mmNote, Qt::Key_Return);
    };
    typeIntoNote(QStringLiteral("lost"));
    QCOMPARE(PhotoDlg->mmNote->toPlainText(), QString());
    QVERIFY(!f.Document->File()->Modified);

    QAbstractItemView* view = f.lvPhotos->ActiveView();
    const QPoint row0 = view->visualRect(f.lvPhotos->Items()->index(0, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row0);
    QCOMPARE(PhotoDlg->FPhoto, RowPhoto(f, 0));
    typeIntoNote(QStringLiteral("kept"));
    QCOMPARE(PhotoDlg->mmNote->toPlainText(), QStringLiteral("kept\n"));

    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, row0);
    QVERIFY(f.lvPhotos->SelectedItems().isEmpty());
    QCOMPARE(PhotoDlg->FPhoto, nullptr);
    QCOMPARE(NoteOf(RowPhoto(f, 0)), std::string("kept\n"));
    typeIntoNote(QStringLiteral("lost too"));
    QCOMPARE(PhotoDlg->mmNote->toPlainText(), QString());
    QCOMPARE(NoteOf(RowPhoto(f, 0)), std::string("kept\n"));
    QCOMPARE(NoteOf(RowPhoto(f, 1)), std::string());
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
  }

  // The viewer's Page Down moves the list's selection and leaves its current row where it was (the
  // list does not scroll); an arrow key in the list then goes on from the photo selected.
  void theListGoesOnFromThePhotoTheViewerPagedTo() {
    TMainForm f;
    StartWith(f, MakeAlbum());
    QAbstractItemView* view = f.lvPhotos->ActiveView();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(f.lvPhotos->Items()->index(0, 0)).center());
    QTest::keyClick(PhotoDlg->PaintBox1, Qt::Key_PageDown);
    QCOMPARE(PhotoDlg->FPhoto, RowPhoto(f, 1));
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(f.lvPhotos->SelectedItems().size(), 1);
    QCOMPARE(f.lvPhotos->SelectedItems().first()->row(), 0);
    QCOMPARE(PhotoDlg->FPhoto, RowPhoto(f, 0));
    f.close();
  }

  void keysTypedIntoTheNoteAndDateStayThere_data() {
    QTest::addColumn<bool>("docked");
    QTest::newRow("floating") << false;
    QTest::newRow("docked") << true;
  }
  // Real key presses on the focused editor: nothing the viewer does with a key may reach past the
  // note or the date pickers, where the viewer stands as a window and where it sits in the panel.
  void keysTypedIntoTheNoteAndDateStayThere() {
    QFETCH(bool, docked);
    TMainForm f;
    StartWith(f, MakeAlbum());
    f.show();
    f.DockViewer(docked);
    QCOMPARE(PhotoDlg->IsDocked(), docked);
    SelectRow(f, 0);
    PhotoDlg->PageControl1->setCurrentIndex(1);
    QWidget* window = PhotoDlg->window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const bool fitBefore = PhotoDlg->actZoomFit->isChecked();
    auto typed = [&](QWidget* editor, auto&& keys) {
      editor->setFocus();
      QCOMPARE(QApplication::focusWidget(), editor->focusProxy() ? editor->focusProxy() : editor);
      keys(QApplication::focusWidget());
      QCOMPARE(PhotoDlg->IsDocked(), docked);
      QVERIFY(!PhotoDlg->isMaximized());
      QCOMPARE(PhotoDlg->FPhoto, RowPhoto(f, 0));
      QCOMPARE(f.lvPhotos->SelectedItems().size(), 1);
      QCOMPARE(f.lvPhotos->SelectedItems().first()->row(), 0);
      QCOMPARE(PhotoDlg->actZoomFit->isChecked(), fitBefore);
    };
    typed(PhotoDlg->mmNote, [](QWidget* w) {
      QTest::keyClicks(w, QStringLiteral("abc"));
      QTest::keyClick(w, Qt::Key_Return);
      QTest::keyClicks(w, QStringLiteral("def"));
    });
    QCOMPARE(PhotoDlg->mmNote->toPlainText(), QStringLiteral("abc\ndef"));
    // Every key the viewer knows, typed into the note.
    typed(PhotoDlg->mmNote, [](QWidget* w) {
      for (Qt::Key k : {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home, Qt::Key_Enter})
        QTest::keyClick(w, k);
      QTest::keyClicks(w, QStringLiteral("8*/?"));
    });
    const QString note = PhotoDlg->mmNote->toPlainText();
    QVERIFY2(note.contains(QStringLiteral("8*/?")), qPrintable(note));
    // The date pickers take their keys too.
    PhotoDlg->labModDateClick();
    for (QWidget* picker : {static_cast<QWidget*>(PhotoDlg->dtpDate), static_cast<QWidget*>(PhotoDlg->dtpTime)})
      typed(picker, [](QWidget* w) {
        for (Qt::Key k : {Qt::Key_Return, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home, Qt::Key_8,
                          Qt::Key_Slash})
          QTest::keyClick(w, k);
      });
    PhotoDlg->labModDateClick();
    // The note typed is the note kept.
    SelectRow(f, 1);
    QCOMPARE(NoteOf(RowPhoto(f, 0)), note.toStdString());
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
  }

  void enterThatEndsATitleEditOnlyEndsIt_data() {
    QTest::addColumn<QString>("style");  // the view command
    QTest::addColumn<bool>("docked");
    for (const char* style : {"actViewByIcon", "actViewBySmall", "actViewByList", "actViewByDetail", "actViewByTn"})
      for (bool docked : {true, false})
        QTest::addRow("%s, %s", style, docked ? "docked" : "floating") << QString::fromLatin1(style) << docked;
  }
  // Real keys in every view style: F2, a new title and Enter save the title and leave the viewer
  // where it is; Enter on the selected photo without an edit still opens it.
  void enterThatEndsATitleEditOnlyEndsIt() {
    QFETCH(QString, style);
    QFETCH(bool, docked);
    TMainForm f;
    StartWith(f, MakeAlbum());
    auto* command = f.findChild<QAction*>(style);
    QVERIFY(command);
    command->trigger();
    f.DockViewer(docked);
    QCOMPARE(PhotoDlg->IsDocked(), docked);
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QAbstractItemView* view = f.lvPhotos->ActiveView();
    TQENZVPhoto* photo = RowPhoto(f, 0);
    f.lvPhotos->Selection()->setCurrentIndex(f.lvPhotos->Items()->index(0, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor && view->isAncestorOf(editor));
    QTest::keyClicks(editor, QStringLiteral("zz"));  // the title is selected: typing replaces it
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(photo->Title, std::string("zz"));
    QCOMPARE(PhotoDlg->IsDocked(), docked);
    QVERIFY(!PhotoDlg->isMaximized());
    QVERIFY(f.windowTitle().endsWith('*'));

    // The edited photo is still the one selected; Enter now opens it as a double click would.
    QCOMPARE(f.lvPhotos->SelectedItems().size(), 1);
    QCOMPARE(TMainForm::ItemPhoto(f.lvPhotos->SelectedItems().first()), photo);
    QTest::keyClick(view, Qt::Key_Return);
    QVERIFY(PhotoDlg->isMaximized());
    QVERIFY(!PhotoDlg->IsDocked());
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
  }

  void aNoteTypedBeforeTheCloseIsOfferedForSaving() {
    const QString a = MakeAlbum();
    {
      TMainForm f;
      StartWith(f, a);
      SelectRow(f, 1);
      QVERIFY(!f.Document->File()->Modified);
      PhotoDlg->mmNote->setPlainText(QStringLiteral("saved on the way out"));
      Dlg->Answers.push_back(QMessageBox::Yes);
      f.close();
      QCOMPARE(Dlg->CountMessages(QStringLiteral("文件已经被修改，是否保存？")), 1);
    }
    auto* index = new TQENZVIndex;
    TVDSFile file(new TVDSHeaderBase, index);
    file.Open(a.toStdString());
    auto* p = static_cast<TQENZVPhoto*>(index->Roots().front()->Children().back());
    QCOMPARE(NoteOf(p), std::string("saved on the way out"));
  }

  void viewerAndPropertiesCommands() {
    TMainForm f;
    StartWith(f, MakeAlbum());
    f.actViewPhoto->trigger();
    QVERIFY(!PhotoDlg->isVisible());
    QVERIFY(!f.actViewPhoto->isChecked());
    f.actViewPhoto->trigger();
    QVERIFY(PhotoDlg->isVisible());
    QVERIFY(f.actViewPhoto->isChecked());

    SelectRow(f, 1);
    QString shown;
    QWindow* standsWith = nullptr;  // the window the box is a window of, for the window manager
    Dlg->Handlers["PhotoPropDlg"].push_back([&](QDialog* d) {
      shown = static_cast<TPhotoPropDlg*>(d)->editFileName->toPlainText();
      standsWith = d->parentWidget() || !d->windowHandle() ? nullptr : d->windowHandle()->transientParent();
      d->accept();
    });
    f.actPhotoProp->trigger();
    QCOMPARE(shown, QStringLiteral("p.jpg"));
    QCOMPARE(standsWith, f.windowHandle());
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
  }

  // A double click on a photo shows its picture, whichever page the viewer was left on.
  void doubleClickOnAPhotoShowsItsPictureFromThePropertiesPage() {
    TMainForm f;
    StartWith(f, MakeAlbum());
    PhotoDlg->PageControl1->setCurrentWidget(PhotoDlg->tsProp);
    QAbstractItemView* view = f.lvPhotos->ActiveView();
    const QRect cell = view->visualRect(f.lvPhotos->Items()->index(1, 0));
    DoubleClick(view->viewport(), cell.center());
    QVERIFY(PhotoDlg->isMaximized());
    QCOMPARE(PhotoDlg->PageControl1->currentWidget(), PhotoDlg->tsView);
    QCOMPARE(PhotoDlg->FPhoto, RowPhoto(f, 1));
    f.close();
  }

  // The viewer that fills the screen is never a dead end: with no photo selected (or none at
  // all), a double click on it or Escape, also from the note, brings it back docked.
  void fullScreenViewerIsLeftWithoutASelectedPhoto_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("double click on the picture") << 0;
    QTest::newRow("Escape on the picture") << 1;
    QTest::newRow("Escape in the note") << 2;
  }
  void fullScreenViewerIsLeftWithoutASelectedPhoto() {
    QFETCH(int, way);
    TMainForm f;
    StartWith(f, MakeAlbum());
    SelectRow(f, 0);
    QTest::keyClick(f.lvPhotos->ActiveView(), Qt::Key_Return);
    QVERIFY(PhotoDlg->isMaximized());
    f.lvPhotos->Selection()->clearSelection();
    switch (way) {
      case 0:
        DoubleClick(PhotoDlg->PaintBox1);
        break;
      case 1:
        QTest::keyClick(PhotoDlg->PaintBox1, Qt::Key_Escape);
        break;
      default:
        PhotoDlg->PageControl1->setCurrentWidget(PhotoDlg->tsProp);
        QTest::keyClick(PhotoDlg->mmNote, Qt::Key_Escape);
        break;
    }
    QVERIFY(!PhotoDlg->isMaximized());
    QVERIFY(PhotoDlg->IsDocked());
    // Docked, Escape changes nothing.
    QTest::keyClick(PhotoDlg->PaintBox1, Qt::Key_Escape);
    QVERIFY(PhotoDlg->IsDocked());
    f.close();
  }

  // Enter or a double click on the selected photo sends the viewer full screen, from a floating
  // viewer as from a docked one: the viewer is then the active window with the focus inside it,
  // the next keys (sent where the system says the keyboard is) are its own, PageDown selecting the
  // next photo without the list moving, and Escape brings it back docked, with the keyboard back
  // on the list.
  void theFullScreenViewerHasTheKeyboard_data() {
    QTest::addColumn<bool>("docked");
    QTest::addColumn<bool>("dblClick");
    QTest::newRow("floating, Enter") << false << false;
    QTest::newRow("floating, double click") << false << true;
    QTest::newRow("docked, Enter") << true << false;
    QTest::newRow("docked, double click") << true << true;
  }
  void theFullScreenViewerHasTheKeyboard() {
    QFETCH(bool, docked);
    QFETCH(bool, dblClick);
    const QString a = Dir + QStringLiteral("/a.zvf");
    Make(a, [](TVDSFile& file, TQENZVIndex& index) {
      TQENZVFolder* jia = Folder(index, nullptr, "甲");
      for (const char* title : {"一", "三", "二"}) Photo(file, index, jia, title);
    });
    TMainForm f;
    StartWith(f, a);
    f.DockViewer(docked);
    f.activateWindow();
    QAbstractItemView* list = f.lvPhotos->ActiveView();
    list->setCurrentIndex(f.lvPhotos->Items()->index(0, 0));
    SelectRow(f, 0);
    list->setFocus();
    QTRY_COMPARE(QApplication::activeWindow(), &f);
    auto key = [](Qt::Key k) {
      QWindow* target = QGuiApplication::focusWindow();
      QVERIFY(target);
      QTest::keyClick(target, k);
    };

    if (dblClick)
      DoubleClick(list->viewport(), list->visualRect(list->currentIndex()).center());
    else
      key(Qt::Key_Return);
    QVERIFY(PhotoDlg->isMaximized());
    QTRY_COMPARE(QApplication::activeWindow(), PhotoDlg);
    QVERIFY(PhotoDlg->isAncestorOf(QApplication::focusWidget()));

    key(Qt::Key_PageDown);
    QCOMPARE(f.lvPhotos->SelectedItems().size(), 1);
    QCOMPARE(f.lvPhotos->SelectedItems().first()->row(), 1);
    QCOMPARE(list->currentIndex().row(), 0);  // the list itself had no key
    QCOMPARE(PhotoDlg->FPhoto, RowPhoto(f, 1));

    key(Qt::Key_Escape);
    QVERIFY(!PhotoDlg->isMaximized());
    QVERIFY(PhotoDlg->IsDocked());
    QTRY_COMPARE(QApplication::activeWindow(), &f);
    QCOMPARE(QApplication::focusWidget(), list);
    key(Qt::Key_End);  // the list has the keys again
    QCOMPARE(list->currentIndex().row(), 2);
    f.close();
  }

  // The viewer comes back filling the screen and on top; the album named on the command line
  // (a named pipe) cannot be opened: the real error box, and the welcome window after it, come
  // above the viewer, and are answered with keys.
  void boxesAtStartComeAboveTheRestoredFullScreenViewer() {
    {
      TVRegistry reg;
      QVERIFY(reg.OpenKey(kZorvaleKey, true));
      for (const auto& [name, value] : {std::pair{"WinL", 10}, {"WinT", 10}, {"WinW", 600}, {"WinH", 400},
                                        {"PhtL", 20}, {"PhtT", 20}, {"PhtW", 360}, {"PhtH", 400},
                                        {"PhtMax", 1}, {"PhtDock", 0}, {"AlwaysOnTop", 1}})
        reg.WriteInteger(name, value);
    }
    const QString pipe = Path("pipe.zvf");
    QVERIFY(MakeFifo(QFile::encodeName(pipe).toStdString()));
    TFifoWatch watch({QFile::encodeName(pipe).toStdString()});
    auto onTop = [](QWidget* w) { return w->windowFlags().testFlag(Qt::WindowStaysOnTopHint); };
    QStringList seen;
    TMainForm f;
    MainForm = &f;
    PhotoDlg = new TPhotoDlg();
    {
      TRealBoxes boxes(Dlg, {[&](QWidget* box) {
                               const bool viewerOver = PhotoDlg->isVisible() && PhotoDlg->isMaximized() && onTop(PhotoDlg);
                               if (auto* b = qobject_cast<QMessageBox*>(box); b && viewerOver && onTop(box))
                                 seen << b->text();
                               QTest::keyClick(box, Qt::Key_Return);
                             },
                             [&](QWidget* welcome) {
                               if (onTop(welcome)) seen << welcome->objectName();
                               QTest::keyClick(welcome, Qt::Key_Escape);
                             }});
      f.CommandLine = {QByteArrayLiteral("Zorvale"), QFile::encodeName(pipe)};
      f.show();
      QTRY_VERIFY_WITH_TIMEOUT(f.Closed(), 60000);
      QCOMPARE(boxes.Left(), std::size_t(0));
    }
    QVERIFY(!watch.Stop());
    QCOMPARE(seen, (QStringList{QStringLiteral("无法打开文件“%1”：不是普通文件").arg(pipe),
                                QStringLiteral("WelcomeDlg")}));
  }

  // The About box runs its own modal loop, not the dialog service's: with the viewer floating
  // and on top it comes on top as well, and is answered with a key.
  void theAboutBoxComesAboveTheFloatingViewer() {
    {
      TVRegistry reg;
      QVERIFY(reg.OpenKey(kZorvaleKey, true));
      reg.WriteInteger("PhtDock", 0);
      reg.WriteInteger("AlwaysOnTop", 1);
    }
    TBoxLayer layer;
    TMainForm f;
    StartWith(f, MakeAlbum());
    QVERIFY(PhotoDlg->isWindow() && PhotoDlg->isVisible());
    QVERIFY(PhotoDlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    bool seen = false, onTop = false;
    ActOnModal([](QWidget* w) { return QLatin1String(w->metaObject()->className()) == QLatin1String("TAboutDlg"); },
               [&](QWidget* about) {
                 onTop = about->windowHandle() && about->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
                 QTest::keyClick(about, Qt::Key_Escape);
               },
               &seen);
    f.actHelpAbout->trigger();
    QVERIFY(seen);
    QVERIFY(onTop);
    f.close();
  }

  // A window manager raises the floating viewer on a click, and with it the windows that stand
  // with it, above it. Every box the program waits on stands with the viewer (or with a box that
  // does): the click cannot hide the box under the viewer. The boxes of the commands, with the
  // viewer on top of the others or not, a plug-in's own window (made with the main window as its
  // owner, as a library makes it), and a box that another box opens. Once a box has gone, it
  // stands with what it stood with before.
  void everyBoxStandsAboveTheFloatingViewer_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("onTop");
    QTest::addColumn<QStringList>("boxes");  // the boxes that come, in order, each ended with Escape
    for (const int onTop : {0, 1}) {
      const QByteArray tail = onTop ? " (viewer on top)" : "";
      auto row = [&](const char* name, const char* command, const QStringList& boxes) {
        QTest::newRow(QByteArray(name).append(tail).constData()) << QString::fromLatin1(command) << onTop << boxes;
      };
      row("文件属性", "actFileProp", {"FilePropDlg"});
      row("选项设置", "actViewOptions", {"OptDlg"});
      row("警告, Del", "actPhotoDel", {"警告"});
      row("属性", "actPhotoProp", {"PhotoPropDlg"});
      row("小提示, 分类密码", "actCatPass", {"HintDlg", "PasswordDlg"});
      row("关于", "actHelpAbout", {"TAboutDlg"});
      row("a plug-in's window and its box", "plugin", {"PlugInDlg", "错误"});
    }
  }
  void everyBoxStandsAboveTheFloatingViewer() {
    QFETCH(QString, command);
    QFETCH(int, onTop);
    QFETCH(QStringList, boxes);
    {
      TVRegistry reg;
      QVERIFY(reg.OpenKey(kZorvaleKey, true));
      reg.WriteInteger("PhtDock", 0);
      reg.WriteInteger("AlwaysOnTop", onTop);
    }
    TBoxLayer layer;
    TMainForm f;
    MainForm = &f;
    PhotoDlg = new TPhotoDlg(&f);
    Start(f, MakeAlbum());
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    SelectRow(f, 0);
    QTRY_VERIFY(PhotoDlg->isWindow() && PhotoDlg->isVisible());
    QWindow* viewer = PhotoDlg->windowHandle();
    QVERIFY(viewer && viewer->transientParent() == f.windowHandle());

    QStringList seen, above;
    auto name = [](QWidget* box) {
      if (auto* b = qobject_cast<QMessageBox*>(box)) return b->windowTitle();
      return box->objectName().isEmpty() ? QString::fromLatin1(box->metaObject()->className()) : box->objectName();
    };
    auto look = [&](QWidget* box) {
      seen << name(box);
      if (box->windowHandle() && viewer->isAncestorOf(box->windowHandle())) above << name(box);
    };
    std::deque<TRealBoxes::TAnswer> answers;
    const bool plugin = command == QLatin1String("plugin");
    for (qsizetype i = plugin ? 1 : 0; i < boxes.size(); ++i)
      answers.push_back([&](QWidget* box) {
        look(box);
        if (plugin) {
          // The library's error box, from its own window.
          QMessageBox inner(QMessageBox::Warning, QStringLiteral("错误"), QStringLiteral("目标路径不存在！"),
                            QMessageBox::Ok, box);
          ActOnModal([&](QWidget* w) { return w == &inner; },
                     [&](QWidget* w) {
                       look(w);
                       QTest::keyClick(w, Qt::Key_Escape);
                     });
          inner.exec();
        }
        QTest::keyClick(box, Qt::Key_Escape);
      });
    {
      TRealBoxes real(Dlg, std::move(answers));
      if (plugin) {
        // A library's dialog, owned by the window that the program hands it.
        QDialog dlg(&f);
        dlg.setObjectName(QStringLiteral("PlugInDlg"));
        dlg.exec();
        QVERIFY(dlg.windowHandle());
        QCOMPARE(dlg.windowHandle()->transientParent(), f.windowHandle());  // given back
      } else {
        QAction* action = f.findChild<QAction*>(command);
        QVERIFY(action);
        action->trigger();
      }
      QCOMPARE(real.Left(), std::size_t(0));
    }
    QCOMPARE(seen, boxes);
    QCOMPARE(above, boxes);
    f.close();
  }

  // The program makes the viewer a window of the main window's, which a window manager keeps
  // with it: on one desktop, minimised with it. It takes it for one only when the main window
  // is on the screen before the viewer. The floating viewer stays the main window's through
  // docking and floating again, a change of its style and a new album; minimised together (as
  // the window manager does) and handed over to the drop basket, both come back, neither of
  // them minimised.
  void floatingViewerStaysAWindowOfTheMainWindow() {
    const QString a = MakeAlbum();
    TMainForm f;
    MainForm = &f;
    PhotoDlg = new TPhotoDlg(&f);
    QList<bool> afterMain;
    TEventWatch shows(PhotoDlg, QEvent::Show, [&] { afterMain << (f.windowHandle() && f.windowHandle()->isVisible()); });
    auto withMain = [&f] {
      return PhotoDlg->isWindow() && PhotoDlg->isVisible() && !PhotoDlg->isMinimized() && PhotoDlg->windowHandle() &&
             PhotoDlg->windowHandle()->transientParent() == f.windowHandle();
    };
    Start(f, a);
    QTRY_VERIFY(withMain());
    QCOMPARE(afterMain, QList<bool>{true});

    f.DockViewer(true);
    QVERIFY(f.ViewerDocked());
    f.DockViewer(false);
    QVERIFY(withMain());
    Config->AlwaysOnTop = 0;
    f.ApplyViewerStyle();
    QVERIFY(withMain());
    QVERIFY(!PhotoDlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    Dlg->Files.push_back(Path("new.zvf"));
    f.actFileNew->trigger();
    QCOMPARE(f.Document->FileName(), Path("new.zvf"));
    QVERIFY(withMain());
    QVERIFY(f.actViewPhoto->isChecked());

    Config->MinToBasket = 1;
    bool basket = false, bothHidden = false;
    Dlg->Handlers[QStringLiteral("BasketDlg")].push_back([&](QDialog* d) {
      basket = true;
      bothHidden = !f.isVisible() && !PhotoDlg->isVisible();
      static_cast<TBasketDlg*>(d)->Image1DblClick();
    });
    PhotoDlg->setWindowState(PhotoDlg->windowState() | Qt::WindowMinimized);
    f.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(basket);
    QVERIFY(bothHidden);
    QTRY_VERIFY(f.isVisible() && !f.isMinimized());
    QVERIFY(withMain());
    QVERIFY(f.actViewPhoto->isChecked());
    f.close();
  }

  void viewerSettingsFromOneRunToTheNext() {
    const QString a = MakeAlbum();
    {
      TMainForm f;
      StartWith(f, a);
      PhotoDlg->setGeometry(50, 60, 300, 320);
      PhotoDlg->PageControl1->setCurrentIndex(1);
      PhotoDlg->actZoomFit->trigger();
      f.close();
      delete PhotoDlg;
    }
    {
      TVRegistry reg;
      QVERIFY(reg.OpenKey(kZorvaleKey, false));
      reg.WriteInteger("Autowrap", 0);
      reg.WriteInteger("AlwaysOnTop", 0);
    }
    TMainForm f;
    StartWith(f, a);
    QCOMPARE(PhotoDlg->geometry(), QRect(50, 60, 300, 320));
    QCOMPARE(PhotoDlg->PageControl1->currentIndex(), 1);
    QVERIFY(PhotoDlg->actZoomFit->isChecked());
    QCOMPARE(PhotoDlg->mmNote->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(!(PhotoDlg->windowFlags() & Qt::WindowStaysOnTopHint));
    f.close();
  }
};

QTEST_MAIN(TestMainFormViewer)
#include "tst_MainFormViewer.moc"
