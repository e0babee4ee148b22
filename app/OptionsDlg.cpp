/*
 * Builds the options dialog's three pages (general settings, tips and the importer order), refuses
 * OK while a number box is bad, and reorders the importer list. Code outside the dialog fills the
 * controls and reads them back. OK reaches done through accept, and done calls FormCloseQuery
 * before letting the dialog close; Cancel and the window's close reach done with another result
 * and are never checked. The four move buttons swap the contents of lines rather than the items,
 * so each move sets the current row itself afterwards.
 */
#include "app/OptionsDlg.h"

#include "app/DlgService.h"
#include "app/FormFont.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Each control gets its member's name as its object name, like every other control here; the
// parent owns it and the caller keeps the returned pointer.
QCheckBox* CheckBox(QWidget* parent, const char* name, const QString& caption) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(QLatin1String(name));
  return c;
}

QGroupBox* GroupBox(QWidget* parent, const char* name, const QString& caption) {
  auto* g = new QGroupBox(caption, parent);
  g->setObjectName(QLatin1String(name));
  return g;
}

}  // namespace

TOptDlg::TOptDlg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("OptDlg"));
  setWindowTitle(QStringLiteral("选项设置"));
  SetFormFont(this, 12);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));

  // General settings.
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  GroupBox1 = GroupBox(TabSheet1, "GroupBox1", QStringLiteral(" 主视窗设置 "));
  Label1 = new QLabel(QStringLiteral("最近打开的文件记录数："), GroupBox1);
  Label1->setObjectName(QStringLiteral("Label1"));
  // Both number boxes start with values inside the ranges FormCloseQuery accepts, so OK works
  // before anything is filled in.
  editMaxRecent = new QLineEdit(QStringLiteral("8"), GroupBox1);
  editMaxRecent->setObjectName(QStringLiteral("editMaxRecent"));
  Label1->setBuddy(editMaxRecent);
  chkAutoArrange = CheckBox(GroupBox1, "chkAutoArrange", QStringLiteral("相片列表自动排列"));
  chkThumbnailMask = CheckBox(GroupBox1, "chkThumbnailMask", QStringLiteral("缩略图选中时覆盖蓝色"));
  auto* g1 = new QGridLayout(GroupBox1);
  g1->addWidget(Label1, 0, 0);
  g1->addWidget(editMaxRecent, 0, 1);
  g1->addWidget(chkAutoArrange, 1, 0, 1, 2);
  g1->addWidget(chkThumbnailMask, 2, 0, 1, 2);

  GroupBox2 = GroupBox(TabSheet1, "GroupBox2", QStringLiteral(" 相片视窗设置 "));
  chkAlwaysOnTop = CheckBox(GroupBox2, "chkAlwaysOnTop", QStringLiteral("相片视窗总在最前面"));
  chkAutowrap = CheckBox(GroupBox2, "chkAutowrap", QStringLiteral("说明内容自动换行"));
  auto* g2 = new QVBoxLayout(GroupBox2);
  g2->addWidget(chkAlwaysOnTop);
  g2->addWidget(chkAutowrap);

  GroupBox3 = GroupBox(TabSheet1, "GroupBox3", QStringLiteral(" 拖放篮设置 "));
  chkMinToBasket = CheckBox(GroupBox3, "chkMinToBasket", QStringLiteral("最小化到拖放篮"));
  Label2 = new QLabel(QStringLiteral("不透明度(1-256)："), GroupBox3);
  Label2->setObjectName(QStringLiteral("Label2"));
  editBasOpacity = new QLineEdit(QStringLiteral("192"), GroupBox3);
  editBasOpacity->setObjectName(QStringLiteral("editBasOpacity"));
  Label2->setBuddy(editBasOpacity);
  auto* g3 = new QGridLayout(GroupBox3);
  g3->addWidget(chkMinToBasket, 0, 0, 1, 2);
  g3->addWidget(Label2, 1, 0);
  g3->addWidget(editBasOpacity, 1, 1);

  GroupBox4 = GroupBox(TabSheet1, "GroupBox4", QStringLiteral(" 其它设置 "));
  chkAutoUpd = CheckBox(GroupBox4, "chkAutoUpd", QStringLiteral("运行时检查新版本"));
  chkAssoc = CheckBox(GroupBox4, "chkAssoc", QStringLiteral("保持.ZVF类型文件关联"));
  // Made and hidden, and never put into a layout, so it takes no room on the page while its state
  // can still be set and read.
  chkUnicode = CheckBox(GroupBox4, "chkUnicode", QStringLiteral("Unicode"));
  chkUnicode->hide();
  auto* g4 = new QVBoxLayout(GroupBox4);
  g4->addWidget(chkAutoUpd);
  g4->addWidget(chkAssoc);

  auto* t1 = new QGridLayout(TabSheet1);
  t1->addWidget(GroupBox1, 0, 0);
  t1->addWidget(GroupBox2, 0, 1);
  t1->addWidget(GroupBox3, 1, 0);
  t1->addWidget(GroupBox4, 1, 1);
  // The empty third row takes all the spare height, which keeps the four boxes at the top of the
  // page.
  t1->setRowStretch(2, 1);
  PageControl1->addTab(TabSheet1, QStringLiteral("一般设定"));

  // Tips.
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  GroupBox10 = GroupBox(TabSheet2, "GroupBox10", QString());
  chkHintImport = CheckBox(GroupBox10, "chkHintImport", QStringLiteral("导入ZVF时提示"));
  chkHintValidate = CheckBox(GroupBox10, "chkHintValidate", QStringLiteral("校验文件时提示"));
  chkHintPassword = CheckBox(GroupBox10, "chkHintPassword", QStringLiteral("修改密码时提示"));
  auto* g10 = new QVBoxLayout(GroupBox10);
  g10->addWidget(chkHintImport);
  g10->addWidget(chkHintValidate);
  g10->addWidget(chkHintPassword);
  g10->addStretch();
  auto* t2 = new QVBoxLayout(TabSheet2);
  t2->addWidget(GroupBox10);
  PageControl1->addTab(TabSheet2, QStringLiteral("提示设置"));

  // The importer order.
  TabSheet3 = new QWidget;
  TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
  lbImporter = new QListWidget(TabSheet3);
  lbImporter->setObjectName(QStringLiteral("lbImporter"));
  // With auto-default off, a move button that had the focus never takes Enter from Button1, the
  // one default button.
  auto button = [](QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
  };
  Button3 = button(TabSheet3, "Button3", QStringLiteral("置顶(&T)"));
  Button4 = button(TabSheet3, "Button4", QStringLiteral("上移(&U)"));
  Button5 = button(TabSheet3, "Button5", QStringLiteral("下移(&D)"));
  Button6 = button(TabSheet3, "Button6", QStringLiteral("置底(&B)"));
  auto* moves = new QVBoxLayout;
  for (QPushButton* b : {Button3, Button4, Button5, Button6}) moves->addWidget(b);
  moves->addStretch();
  auto* t3 = new QHBoxLayout(TabSheet3);
  t3->addWidget(lbImporter, 1);
  t3->addLayout(moves);
  PageControl1->addTab(TabSheet3, QStringLiteral("导入插件"));

  Button1 = button(this, "Button1", QStringLiteral("确定"));
  Button1->setDefault(true);
  Button2 = button(this, "Button2", QStringLiteral("取消"));
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(Button1);
  bottom->addWidget(Button2);
  auto* l = new QVBoxLayout(this);
  l->addWidget(PageControl1);
  l->addLayout(bottom);

  // OK goes through accept and so through done(Accepted), where the number check can refuse it.
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button3, &QPushButton::clicked, this, [this] { GuardHandler([this] { Button3Click(); }); });
  connect(Button4, &QPushButton::clicked, this, [this] { GuardHandler([this] { Button4Click(); }); });
  connect(Button5, &QPushButton::clicked, this, [this] { GuardHandler([this] { Button5Click(); }); });
  connect(Button6, &QPushButton::clicked, this, [this] { GuardHandler([this] { Button6Click(); }); });
}

// Text that is not a whole decimal number, such as "" or "12a", gives false and leaves value at 0.
bool TOptDlg::ReadNumber(const QLineEdit* edit, int& value) {
  bool ok = false;
  value = edit->text().toInt(&ok, 10);
  return ok;
}

bool TOptDlg::FormCloseQuery() {
  QString message;
  int maxRecent = 0, opacity = 0;
  // The checks stop at the first failure and only its message shows: with "25" in the recent-files
  // box the range message appears and the opacity box is never read.
  if (!ReadNumber(editMaxRecent, maxRecent))
    message = QStringLiteral("输入了不正确的数字！");
  else if (maxRecent < 0 || maxRecent > 20)
    message = QStringLiteral("输入的最近打开文件数超出范围，只能在0到20之间！");
  else if (!ReadNumber(editBasOpacity, opacity))
    message = QStringLiteral("输入了不正确的数字！");
  else if (opacity < 1 || opacity > 256)
    message = QStringLiteral("输入的不透明度值超出范围，只能在1到256之间！");
  if (message.isEmpty()) return true;
  DlgService().Message(this, message, QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::Warning);
  return false;
}

void TOptDlg::done(int result) {
  if (result == QDialog::Accepted) {
    bool canClose = false;
    // If the check throws, canClose stays false and the dialog stays open.
    GuardHandler([&] { canClose = FormCloseQuery(); });
    if (!canClose) return;
  }
  QDialog::done(result);
}

int TOptDlg::SelectedImporter() const {
  const QList<QListWidgetItem*> selected = lbImporter->selectedItems();
  // The row of the first selected line, or -1 when nothing is selected.
  return selected.isEmpty() ? -1 : lbImporter->row(selected.first());
}

// Only the texts and the UserRole data change places, and both items stay in their rows. Both rows
// must exist.
void TOptDlg::SwapImporters(int a, int b) {
  QListWidgetItem* x = lbImporter->item(a);
  QListWidgetItem* y = lbImporter->item(b);
  const QString text = x->text();
  const QVariant data = x->data(Qt::UserRole);
  x->setText(y->text());
  x->setData(Qt::UserRole, y->data(Qt::UserRole));
  y->setText(text);
  y->setData(Qt::UserRole, data);
}

void TOptDlg::Button3Click() {
  const int i = SelectedImporter();
  // Bubbles the line up one row at a time and keeps the order of the others: with i = 3, the swaps
  // (3,2), (2,1) and (1,0) leave it at row 0 and put the former rows 0 to 2 one row lower. With
  // nothing selected (i = -1) no swap runs, but row 0 still becomes current.
  for (int k = i; k > 0; --k) SwapImporters(k, k - 1);
  if (lbImporter->count() > 0) lbImporter->setCurrentRow(0);
}

void TOptDlg::Button4Click() {
  const int i = SelectedImporter();
  // Nothing selected (-1) or already the top line: nothing moves.
  if (i < 1) return;
  SwapImporters(i, i - 1);
  lbImporter->setCurrentRow(i - 1);
}

void TOptDlg::Button5Click() {
  const int i = SelectedImporter();
  // Nothing selected or already the last line: nothing moves.
  if (i < 0 || i + 1 >= lbImporter->count()) return;
  SwapImporters(i + 1, i);
  lbImporter->setCurrentRow(i + 1);
}

void TOptDlg::Button6Click() {
  const int n = lbImporter->count();
  const int i = SelectedImporter();
  if (i >= 0)
    for (int k = i; k + 1 < n; ++k) SwapImporters(k, k + 1);
  if (n > 0) lbImporter->setCurrentRow(n - 1);
}
