/*
 * Shows one fixed tip in a modal dialog and clears that tip's bit in the caller's setting when the
 * box is ticked. ShowHintDlg checks the bit, builds the dialog, sets FHintId and runs it.
 * showEvent then fills the text through HintText, and done applies the checkbox through
 * FormCloseQuery on every way of closing. The dialog holds the setting by reference, so that int
 * must outlive it.
 */
#include "app/HintD.h"

#include "app/DlgService.h"
#include "app/FormFont.h"
#include "store/ZVDataUConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

THintDlg::THintDlg(QWidget* owner, int& showHint) : QDialog(owner, DialogWindowFlags), FShowHint(showHint) {
  setObjectName(QStringLiteral("HintDlg"));
  setWindowTitle(QStringLiteral("小提示"));
  SetFormFont(this, 12);

  chkDontShow = new QCheckBox(QStringLiteral("我知道了，以后不用再显示此提示"), this);
  chkDontShow->setObjectName(QStringLiteral("chkDontShow"));
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  mmHint = new QPlainTextEdit(GroupBox1);
  mmHint->setObjectName(QStringLiteral("mmHint"));
  mmHint->setReadOnly(true);
  mmHint->setFrameShape(QFrame::NoFrame);
  QPalette pal = mmHint->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  mmHint->setPalette(pal);
  Button1 = new QPushButton(QStringLiteral("关闭"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, [this] { close(); });

  auto* gl = new QVBoxLayout(GroupBox1);
  gl->addWidget(mmHint);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(chkDontShow);
  bottom->addStretch();
  bottom->addWidget(Button1);
  auto* l = new QVBoxLayout(this);
  l->addWidget(GroupBox1);
  l->addLayout(bottom);
  setFixedSize(360, 180);
}

// Ids are single bits; an id with no case of its own, such as 0 or 3, gets the default text.
QString THintDlg::HintText(int id) {
  switch (id) {
    case 1:
      return QStringLiteral("由于加密的分类只能是根分类等原因，所以导入ZVF文件只能在根分类中，而不论是在哪个子分类导入。");
    case 2:
      return QStringLiteral("请在打开所有加密分类后校验，否则所有未打开的加密图片将不被校验！");
    case 4:
      return QStringLiteral(
          "由于采用了高强度的加密方法，如果此分类下的图片很多的话，设置密码（加密）或取消密码（解密）需要相当长的时间！");
    default:
      return QStringLiteral("没什么可提示的^_^");
  }
}

void THintDlg::showEvent(QShowEvent* event) {
  // The text is set here, not in the constructor, because ShowHintDlg assigns FHintId only after
  // construction.
  mmHint->setPlainText(HintText(FHintId));
  QDialog::showEvent(event);
}

void THintDlg::mousePressEvent(QMouseEvent* event) {
  // A click on the window's free area closes it.
  if (event->button() == Qt::LeftButton) close();
}

void THintDlg::FormCloseQuery() {
  // Example: showHint 7 and id 2 with the box ticked gives 7 & ~2 = 5, so tips 1 and 4 stay on.
  if (chkDontShow->isChecked()) FShowHint &= ~FHintId;
}

void THintDlg::done(int result) {
  // Every way of closing (button, Enter, Esc, close box) passes here; it never refuses.
  FormCloseQuery();
  QDialog::done(result);
}

void ShowHintDlg(int id, int& showHint) {
  // A cleared bit means no dialog is built at all; an id of 0 always returns here, since anything
  // & 0 is 0.
  if ((showHint & id) == 0) return;
  auto dlg = std::make_unique<THintDlg>(nullptr, showHint);
  dlg->FHintId = id;
  DlgService().ExecModal(dlg.get());
}

void ShowHintDlg(int id) {
  // Without a settings record nothing is shown and nothing is cleared.
  if (Config) ShowHintDlg(id, Config->ShowHint);
}
