/*
 * Asks at start-up which of three ways to begin and, for the second, which recent file. At each
 * show the stored choice is set and the recent list is rebuilt: rows only for files that still
 * exist, newest modification date first, cut to the most rows allowed, and the caller's list is
 * rewritten in that order. The rows can be picked only while the second choice is on. OK checks
 * the choice and writes it back through the reference; Cancel leaves it as it was.
 */
#include "app/WelcomeD.h"

#include "app/DlgService.h"
#include "app/FormFont.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

TWelcomeDlg* WelcomeDlg = nullptr;

TWelcomeDlg::TWelcomeDlg(QWidget* owner, int& welcome, int maxRecent, TVStringList& recentFiles)
    : QDialog(owner, DialogWindowFlags), FWelcome(welcome), FMaxRecent(maxRecent), FRecentFiles(recentFiles) {
  setObjectName(QStringLiteral("WelcomeDlg"));
  setWindowTitle(QStringLiteral("欢迎"));
  SetFormFont(this, 15);
  setFixedSize(472, 323);

  rgType = new QGroupBox(QStringLiteral(" 选择 "), this);
  rgType->setObjectName(QStringLiteral("rgType"));
  rgType->setGeometry(16, 16, 345, 97);
  rgTypeButtons = new QButtonGroup(rgType);
  auto* rl = new QVBoxLayout(rgType);
  const QString items[] = {QStringLiteral("新文件"), QStringLiteral("打开最近的文件"), QStringLiteral("打开其它文件")};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(items[i], rgType);
    // The ids 0, 1 and 2 are the values ItemIndex returns and the stored choice holds.
    rgTypeButtons->addButton(b, i);
    rl->addWidget(b);
  }
  rgTypeButtons->button(0)->setChecked(true);
  connect(rgTypeButtons, &QButtonGroup::idClicked, this, [this](int) { rgTypeClick(rgType); });

  lvRecent = new QTreeWidget(this);
  lvRecent->setObjectName(QStringLiteral("lvRecent"));
  lvRecent->setGeometry(16, 128, 433, 177);
  lvRecent->setColumnCount(2);
  lvRecent->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("文件名")});
  lvRecent->setColumnWidth(0, 90);
  lvRecent->setColumnWidth(1, 320);
  lvRecent->setRootIsDecorated(false);
  lvRecent->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvRecent->setSelectionMode(QAbstractItemView::SingleSelection);
  lvRecent->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The list starts disabled and greyed, matching the first choice checked above; rgTypeClick
  // switches both together.
  lvRecent->setEnabled(false);
  lvRecent->setBackgroundRole(QPalette::Button);
  connect(lvRecent, &QTreeWidget::itemDoubleClicked, this, [this] { lvRecentDblClick(); });

  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button1->setGeometry(376, 24, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(376, 60, 75, 25);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

// -1 when no button is checked.
int TWelcomeDlg::ItemIndex() const { return rgTypeButtons->checkedId(); }

void TWelcomeDlg::SetItemIndex(int index) {
  if (index == ItemIndex()) return;
  if (auto* b = rgTypeButtons->button(index)) {
    // setChecked emits no idClicked, so the list is switched by the explicit call at the end.
    b->setChecked(true);
  } else {  // no such item: nothing chosen
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for the moment.
    rgTypeButtons->setExclusive(false);
    if (auto* c = rgTypeButtons->checkedButton()) c->setChecked(false);
    rgTypeButtons->setExclusive(true);
  }
  rgTypeClick(rgType);  // a changed choice acts as a click would
}

QString TWelcomeDlg::SelectedFile() const {
  const auto sel = lvRecent->selectedItems();
  return sel.isEmpty() ? QString() : sel.first()->text(1);
}

void TWelcomeDlg::rgTypeClick(QObject* sender) {
  // Only the second choice, reached through the group, enables the list, which then selects its
  // first row if it has one.
  const bool enabled = sender == rgType && ItemIndex() == 1;
  lvRecent->setEnabled(enabled);
  if (enabled) {
    lvRecent->setBackgroundRole(QPalette::Base);
    if (lvRecent->topLevelItemCount() > 0) lvRecent->setCurrentItem(lvRecent->topLevelItem(0));
  } else {
    lvRecent->setBackgroundRole(QPalette::Button);
  }
}

void TWelcomeDlg::lvRecentDblClick() {
  if (!lvRecent->selectedItems().isEmpty()) accept();
}

int CompareRecentRows(const QTreeWidgetItem* row1, const QTreeWidgetItem* row2, int) {
  // Dates are "yyyy-mm-dd": ASCII case folding is all that a text comparison needs.
  return -QString::compare(row1->text(0), row2->text(0), Qt::CaseInsensitive);
}

void TWelcomeDlg::FormShow() {
  SetItemIndex(FWelcome);
  // Rows for the files that still exist; vanished files leave the list.
  QList<QTreeWidgetItem*> rows;
  // Walks from the end, so Delete(i) never shifts an entry not yet visited; the rows therefore
  // come out in the list's reverse order.
  for (int i = FRecentFiles.Count() - 1; i >= 0; --i) {
    const QString name = QString::fromStdString(FRecentFiles.Strings(i));
    const QFileInfo fi(name);
    if (fi.exists()) {
      auto* row = new QTreeWidgetItem;
      row->setText(0, fi.lastModified().toString(QStringLiteral("yyyy-MM-dd")));
      row->setText(1, name);
      rows.append(row);
    } else {
      FRecentFiles.Delete(i);
    }
  }
  // Stable, so rows with the same date keep that reverse order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return CompareRecentRows(a, b) < 0; });
  // A negative maximum keeps no row; the rows cut off are deleted here, as no tree holds them yet.
  const int keep = std::max(FMaxRecent, 0);
  while (rows.size() > keep) delete rows.takeLast();
  // The list is cleared first, so that it is written back without duplicates.
  lvRecent->clear();
  lvRecent->addTopLevelItems(rows);
  FRecentFiles.Clear();
  for (auto* row : rows) FRecentFiles.Add(row->text(1).toStdString());
}

void TWelcomeDlg::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

bool TWelcomeDlg::FormCloseQuery() {
  // The second choice needs a selected row; returning false after the warning keeps the window
  // open.
  if (ItemIndex() == 1 && lvRecent->selectedItems().isEmpty()) {
    DlgService().Message(this, QStringLiteral("无最近打开的文件！"), QStringLiteral("警告"), QMessageBox::Ok,
                         QMessageBox::Warning);
    return false;
  }
  // Stores -1 when no choice is checked.
  FWelcome = ItemIndex();
  return true;
}

void TWelcomeDlg::done(int result) {
  // Only OK runs the checks; Cancel or closing the window leaves the stored choice untouched.
  if (result == QDialog::Accepted && !FormCloseQuery()) return;
  QDialog::done(result);
}
