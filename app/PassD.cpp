/*
 * Runs the dialog for a folder's password, which sets, unlocks, changes or removes it. The
 * constructor lays out three password rows. On the first show, FormShow rearranges them to suit
 * the folder's state: if the folder is not encrypted, the old-password row is hidden; if it is
 * encrypted, has no key, and the new-password row is hidden, the dialog is set up for unlocking.
 * Accepting goes through done to FormCloseQuery, which checks the input and then runs PasswordStep
 * under a progress window. Plain std::string copies of passwords are zeroed after use, and the
 * edits are emptied on every close and on destruction.
 */
#include "app/PassD.h"

#include "Common/ScopeGuard.h"
#include "app/AlbumDocument.h"
#include "app/DlgService.h"
#include "app/FormFont.h"
#include "app/MainD.h"
#include "app/ProgressD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

namespace {

// Overwrites a password copy before its memory is given back.
void Wipe(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores
  // before clear.
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

QLabel* RowLabel(const QString& text, QWidget* parent, const char* name, int editTop) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  // The label sits 3 pixels below its edit's top, left of the edit at x 72.
  l->setGeometry(16, editTop + 3, 56, 16);
  return l;
}

QLineEdit* RowEdit(QWidget* parent, const char* name, int top) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QLatin1String(name));
  e->setEchoMode(QLineEdit::Password);
  e->setGeometry(72, top, 137, 20);
  return e;
}

void MoveUp(QWidget* w, int by) { w->move(w->x(), w->y() - by); }

}  // namespace

TPasswordDlg::TPasswordDlg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("PasswordDlg"));
  setWindowTitle(QStringLiteral("分类密码"));
  SetFormFont(this, 12);
  setFixedSize(318, 150);

  GroupBox1 = new QGroupBox(QStringLiteral(" 请输入密码 "), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 4, 225, 138);
  // The rows stand on the window at their own tops, over the group box.
  labPassword = RowLabel(QStringLiteral("原密码："), this, "labPassword", 32);
  editPassword = RowEdit(this, "editPassword", 32);
  labNewPass = RowLabel(QStringLiteral("新密码："), this, "labNewPass", 72);
  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button1->setGeometry(240, 12, 70, 25);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(240, 44, 70, 25);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  editNewPass = RowEdit(this, "editNewPass", 72);
  labConfirm = RowLabel(QStringLiteral("重  复："), this, "labConfirm", 104);
  editConfirm = RowEdit(this, "editConfirm", 104);
  setTabOrder(editPassword, editNewPass);
  setTabOrder(editNewPass, editConfirm);
  setTabOrder(editConfirm, Button1);
  setTabOrder(Button1, Button2);
}

TPasswordDlg::~TPasswordDlg() { ClearPasswords(); }

void TPasswordDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // FArranged keeps FormShow to the first show, since moving the rows again would shift them a
  // second time.
  if (FArranged) return;
  FArranged = true;
  GuardHandler([this] { FormShow(); });
}

void TPasswordDlg::FormShow() {
  if (!IsFolderEncrypted(FFolder)) {
    // Set: only the new password and its repetition, moved up into the free row.
    labPassword->hide();
    editPassword->hide();
    // With the old row at top 32 and height 20 and the new row at top 72, the gap is 20, so the
    // rows move to 52 and 84.
    const int gap = editNewPass->y() - editPassword->y() - editPassword->height();
    for (QWidget* w : {static_cast<QWidget*>(labNewPass), static_cast<QWidget*>(editNewPass),
                       static_cast<QWidget*>(labConfirm), static_cast<QWidget*>(editConfirm)})
      MoveUp(w, gap);
  } else if (!GetFolderKey(FFolder) && editNewPass->isHidden()) {
    // Unlock: the one password row takes the new password's place.
    labPassword->setText(QStringLiteral("密  码："));
    labPassword->move(labPassword->x(), labNewPass->y());
    editPassword->move(editPassword->x(), editNewPass->y());
  }
  // Change or remove: the rows stay as they are.
  (editPassword->isHidden() ? editNewPass : editPassword)->setFocus();
}

void TPasswordDlg::done(int result) {
  // Only accepting runs the checks, and a failed check returns here, keeping the dialog open.
  if (result == QDialog::Accepted && !FormCloseQuery()) return;
  // Every close path, cancelling included, empties the edits.
  ClearPasswords();
  QDialog::done(result);
}

void TPasswordDlg::ClearPasswords() {
  // setText also drops the edits' undo history.
  for (QLineEdit* e : {editPassword, editNewPass, editConfirm}) e->setText(QString());
}

bool TPasswordDlg::FormCloseQuery() {
  const bool unlock = editNewPass->isHidden();
  // The old password is checked only when its row shows and the folder already has a key, so the
  // unlock layout skips this check.
  if (!editPassword->isHidden() && GetFolderKey(FFolder)) {
    std::string old = editPassword->text().toStdString();
    // A null folder counts as a wrong password.
    const bool right = FFolder && TestFolderPassword(*FFolder, old);
    Wipe(old);
    if (!right) {
      DlgService().Message(this, QStringLiteral("原密码不正确！"), DlgService().AppTitle(), QMessageBox::Ok,
                           QMessageBox::NoIcon);
      return false;
    }
  }
  // The repetition matters only when a new password is being entered, not when unlocking.
  if (!unlock && editConfirm->text() != editNewPass->text()) {
    DlgService().Message(this, QStringLiteral("新密码不相同！"), DlgService().AppTitle(), QMessageBox::Ok,
                         QMessageBox::NoIcon);
    return false;
  }
  // Unlocking is a change to the same password.
  if (unlock) editNewPass->setText(editPassword->text());
  // The failure text follows the mode: a hidden old row means setting, a hidden new row means
  // unlocking, and anything else means changing.
  const QString failure = editPassword->isHidden() ? QStringLiteral("加密失败！")
                          : unlock                 ? QStringLiteral("解密失败！")
                                                   : QStringLiteral("修改密码失败！");
  try {
    // The store file is reached through the folder's owner. Without one, the progress runs without
    // a file.
    TVDSFile* file = FFolder && FFolder->Owner() ? FFolder->Owner()->Owner : nullptr;
    // The progress window belongs to the main window when there is one.
    QWidget* owner = MainForm ? static_cast<QWidget*>(MainForm) : this;
    auto work = [this](QObject* sender) { PasswordStep(sender); };
    if (file)
      RunProgress(owner, file, work);
    else
      RunProgressWith(owner, 110, {}, {}, work);
    // A warning is shown if an unlock leaves the folder without a key while the old-password row
    // is visible.
    if (unlock && !editPassword->isHidden() && !GetFolderKey(FFolder))
      DlgService().Message(this, QStringLiteral("此目录下没有照片，密码已经被取消！"), QStringLiteral("警告"),
                           QMessageBox::Ok, QMessageBox::Warning);
  } catch (const std::exception&) {
    // The reason first, the album model's and the store's alike (a full album, a file that
    // another program replaced, memory refused), then what failed.
    DlgService().Message(this, ExceptionText(std::current_exception()) + failure, QStringLiteral("错误"),
                         QMessageBox::Ok, QMessageBox::Warning);
    // Returning false keeps the dialog open after the message.
    return false;
  } catch (...) {
    DlgService().Message(this, failure, QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::Warning);
    return false;
  }
  return true;
}

void TPasswordDlg::PasswordStep(QObject*) {
  // Without a folder, nothing is written.
  if (!FFolder) return;
  std::string old = editPassword->text().toStdString();
  std::string now = editNewPass->text().toStdString();
  // The guard wipes both copies even when setting the password throws.
  const TScopeGuard wipe([&] {
    Wipe(old);
    Wipe(now);
  });
  // The album document is used when present, so it can take part in the change. Otherwise the
  // store function is called directly.
  if (FDocument)
    FDocument->SetPassword(*FFolder, old, now);
  else
    SetFolderPassword(*FFolder, old, now);
}
