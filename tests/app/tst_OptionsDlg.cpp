// The options dialog on its own: the checks of the two numbers when it closes, and the importer
// order buttons.
#include "AppTestEnv.h"
#include "app/OptionsDlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

namespace {

// The exact warning texts the dialog must show. A case that expects one of these also expects OK
// to leave the dialog open and exactly one warning box.
const QString kRecentRange = QStringLiteral("输入的最近打开文件数超出范围，只能在0到20之间！");
const QString kOpacityRange = QStringLiteral("输入的不透明度值超出范围，只能在1到256之间！");
const QString kBadNumber = QStringLiteral("输入了不正确的数字！");

}  // namespace

class TestOptionsDlg : public QObject {
  Q_OBJECT
  TAppTestEnv Env;

  // Builds one string per row: the text followed by the row's UserRole number, so item "C"
  // carrying 2 reads "C2". Comparing these lists shows that a move carried the item's data along
  // with its text, rather than only swapping the texts.
  static QStringList Lines(const TOptDlg& dlg) {
    QStringList out;
    for (int i = 0; i < dlg.lbImporter->count(); ++i) {
      // The item moves with its text.
      const QListWidgetItem* item = dlg.lbImporter->item(i);
      out << item->text() + QString::number(item->data(Qt::UserRole).toInt());
    }
    return out;
  }
  // Returns the row of the first selected item, or -1 when nothing is selected. The test calls it
  // before a click to check the setup and after the click to see where the selection ended.
  static int Selected(const TOptDlg& dlg) {
    const auto selected = dlg.lbImporter->selectedItems();
    return selected.isEmpty() ? -1 : dlg.lbImporter->row(selected.first());
  }

 private slots:
  void initTestCase() { Env.InitOnce(); }
  void init() { Env.Begin(); }
  void cleanup() { Env.End(); }

  void numbersAreCheckedOnlyOnOk() {
    struct TCase {
      const char* recent;
      const char* opacity;
      QString message;  // empty: OK closes the dialog
    };
    // The cases fix the order of the checks. The bounds 0 and 20, and 1 and 256, are accepted. The
    // recent count is parsed and range-checked before the opacity is looked at, so "30"/"0" and
    // "30"/"x" both give kRecentRange. "x"/"0" gives kBadNumber because the recent field is not a
    // number at all.
    const TCase cases[] = {
        {"0", "1", {}},           {"20", "256", {}},          {"8", "192", {}},
        {"21", "192", kRecentRange}, {"-1", "192", kRecentRange}, {"8", "0", kOpacityRange},
        {"8", "257", kOpacityRange}, {"30", "0", kRecentRange},   {"30", "x", kRecentRange},
        {"", "192", kBadNumber},     {"abc", "192", kBadNumber},  {"8", "1x", kBadNumber},
        {"8", "", kBadNumber},       {"x", "0", kBadNumber},
    };
    for (const TCase& c : cases) {
      TOptDlg dlg(nullptr);
      // openAfterCancel starts true so that a handler which never ran fails the check after
      // ExecModal.
      bool openAfterOk = false, openAfterCancel = true;
      Env.Dlg->Calls.clear();
      // One scripted answer for the warning box, queued only when a warning is expected.
      if (!c.message.isEmpty()) Env.Dlg->Answers.push_back(QMessageBox::Ok);
      // Runs while ExecModal has the dialog up. It fills both fields and presses OK. If OK left
      // the dialog open, it checks that the input was kept and presses Cancel.
      Env.Dlg->Handlers[QStringLiteral("OptDlg")].push_back([&](QDialog*) {
        dlg.editMaxRecent->setText(QString::fromUtf8(c.recent));
        dlg.editBasOpacity->setText(QString::fromUtf8(c.opacity));
        dlg.Button1->click();
        openAfterOk = dlg.isVisible();
        if (openAfterOk) {
          // The user's input stays; Cancel always closes, without a message.
          QCOMPARE(dlg.editMaxRecent->text(), QString::fromUtf8(c.recent));
          dlg.Button2->click();
        }
        openAfterCancel = dlg.isVisible();
      });
      const int result = DlgService().ExecModal(&dlg);
      const QString which = QStringLiteral("%1/%2").arg(c.recent, c.opacity);
      QVERIFY2(!openAfterCancel, qPrintable(which));
      QCOMPARE(openAfterOk, !c.message.isEmpty());
      // Accepted only when OK itself closed the dialog; otherwise Cancel's Rejected.
      QCOMPARE(result, int(c.message.isEmpty() ? QDialog::Accepted : QDialog::Rejected));
      const auto calls = Env.Dlg->Calls;
      // Only message calls are counted; other kinds of recorded call are ignored.
      const int messages = static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const auto& call) {
        return call.Kind == TScriptedDlgService::TCall::Message;
      }));
      QVERIFY2(messages == (c.message.isEmpty() ? 0 : 1), qPrintable(which));
      if (!c.message.isEmpty()) {
        QCOMPARE(Env.Dlg->CountMessages(c.message), 1);
        // The warning is taken to be the last recorded call, so its title, icon and buttons are
        // read from there.
        const auto& box = calls.back();
        QCOMPARE(box.Title, QStringLiteral("错误"));
        QCOMPARE(box.Icon, QMessageBox::Warning);
        QCOMPARE(box.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
      }
    }
    // The window's close box never asks either.
    TOptDlg dlg(nullptr);
    // OK would reject this value. close() still succeeds with Rejected because the numbers are
    // checked only when OK is pressed.
    dlg.editMaxRecent->setText(QStringLiteral("99"));
    dlg.show();
    QVERIFY(dlg.close());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
  }

  void importerButtonsMoveTextAndItemTogether() {
    struct TCase {
      int selected;
      // A pointer to member lets one case table press any of the four buttons on each fresh
      // dialog.
      QPushButton* TOptDlg::*button;
      QStringList order;
      int selectedAfter;
    };
    const QStringList start{"A0", "B1", "C2", "D3"};
    // The expected orders show Button3 moving to the top, Button4 up, Button5 down and Button6 to
    // the bottom. At either end the list and the selection stay unchanged.
    const TCase cases[] = {
        // Nothing selected: up and down do nothing; top and bottom only select.
        {-1, &TOptDlg::Button4, start, -1},
        {-1, &TOptDlg::Button5, start, -1},
        {-1, &TOptDlg::Button3, start, 0},
        {-1, &TOptDlg::Button6, start, 3},
        {2, &TOptDlg::Button3, {"C2", "A0", "B1", "D3"}, 0},
        {2, &TOptDlg::Button4, {"A0", "C2", "B1", "D3"}, 1},
        {2, &TOptDlg::Button5, {"A0", "B1", "D3", "C2"}, 3},
        {1, &TOptDlg::Button6, {"A0", "C2", "D3", "B1"}, 3},
        {0, &TOptDlg::Button4, start, 0},
        {0, &TOptDlg::Button3, start, 0},
        {3, &TOptDlg::Button5, start, 3},
        {3, &TOptDlg::Button6, start, 3},
    };
    for (const TCase& c : cases) {
      TOptDlg dlg(nullptr);
      int i = 0;
      for (const char* name : {"A", "B", "C", "D"}) {
        // Each item's UserRole holds its starting row, which gives the start list "A0" to "D3".
        auto* item = new QListWidgetItem(QString::fromLatin1(name), dlg.lbImporter);
        item->setData(Qt::UserRole, i++);
      }
      // setCurrentRow also selects the row, which Selected then reads back.
      if (c.selected >= 0) dlg.lbImporter->setCurrentRow(c.selected);
      QCOMPARE(Selected(dlg), c.selected);
      (dlg.*c.button)->click();
      QCOMPARE(Lines(dlg), c.order);
      QCOMPARE(Selected(dlg), c.selectedAfter);
    }
    // An empty list: nothing to select.
    TOptDlg empty(nullptr);
    // Every button is pressed on an empty list; none of them may select anything.
    for (QPushButton* b : {empty.Button3, empty.Button4, empty.Button5, empty.Button6}) b->click();
    QCOMPARE(Selected(empty), -1);
  }
};

QTEST_MAIN(TestOptionsDlg)
#include "tst_OptionsDlg.moc"
