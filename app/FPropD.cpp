/*
 * Builds the album properties window and runs its verify pass over the stored photos. The
 * constructor only builds the widgets and their grid layouts. Button2Click walks the album index
 * in order, reads each photo's chunk and counts the failures in editBad. Photos in a locked folder
 * that has no key go to editSkip instead of being read. The progress bar, the busy icon and the
 * wait cursor are set when the verify starts and put back when it ends, whether it succeeds or
 * fails. Messages go through DlgService so that tests can answer them.
 */
#include "app/FPropD.h"

#include "app/DlgService.h"
#include "app/FormControls.h"
#include "app/FormFont.h"
#include "app/HintD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

QString FormatByteCount(quint64 bytes) {
  // "#,##0": thousands grouped with commas, whatever the locale.
  QString digits = QString::number(bytes);
  // Commas are inserted from the right in steps of three. For 1234567 the digits are "1234567",
  // then "1234,567", then "1,234,567". The loop stops at i > 0, so 123456 gives "123,456" with no
  // leading comma.
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return digits + QStringLiteral(" 字节");
}

TFilePropDlg::TFilePropDlg(QWidget* owner, TVDSFile* file) : QDialog(owner), FFile(file) {
  setObjectName(QStringLiteral("FilePropDlg"));
  setWindowTitle(QStringLiteral("文件属性"));
  SetFormFont(this, 12);

  GroupBox1 = new QGroupBox(QStringLiteral(" 基本信息 "), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  Label1 = NamedLabel(QStringLiteral("总分类数："), GroupBox1, "Label1");
  editCategories = FigureEdit(GroupBox1, "editCategories", QStringLiteral("0"));
  Label2 = NamedLabel(QStringLiteral("总图片数："), GroupBox1, "Label2");
  editPhotos = FigureEdit(GroupBox1, "editPhotos", QStringLiteral("0"));
  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  Label3 = NamedLabel(QStringLiteral("文件大小："), GroupBox1, "Label3");
  editFileSize = FigureEdit(GroupBox1, "editFileSize", QStringLiteral("0"));
  Label4 = NamedLabel(QStringLiteral("空闲大小："), GroupBox1, "Label4");
  editFreeSize = FigureEdit(GroupBox1, "editFreeSize", QStringLiteral("0"));
  Label5 = NamedLabel(QStringLiteral("可以通过文件另存为的方式清理空闲。"), GroupBox1, "Label5");
  Button2 = new QPushButton(QStringLiteral("文件校验"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  // Wrapped in GuardHandler so that an exception thrown by the verify does not pass through Qt's
  // event loop.
  connect(Button2, &QPushButton::clicked, this, [this] { GuardHandler([this] { Button2Click(); }); });

  GroupBox2 = new QGroupBox(QStringLiteral(" 校验结果 "), this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  pbCheck = new QProgressBar(GroupBox2);
  pbCheck->setObjectName(QStringLiteral("pbCheck"));
  pbCheck->setMinimum(0);
  pbCheck->setValue(0);
  Label6 = NamedLabel(QStringLiteral("坏图片数："), GroupBox2, "Label6");
  editBad = FigureEdit(GroupBox2, "editBad", QStringLiteral("0"));
  // Stays disabled (greyed) except while a verify runs.
  Animate1 = new QLabel(GroupBox2);
  Animate1->setObjectName(QStringLiteral("Animate1"));
  Animate1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(24, 24));
  Animate1->setEnabled(false);
  Label7 = NamedLabel(QStringLiteral("未校验数："), GroupBox2, "Label7");
  editSkip = FigureEdit(GroupBox2, "editSkip", QStringLiteral("0"));

  auto* g1 = new QGridLayout(GroupBox1);
  g1->addWidget(Label1, 0, 0);
  g1->addWidget(editCategories, 0, 1);
  g1->addWidget(Label2, 0, 2);
  g1->addWidget(editPhotos, 0, 3);
  g1->addWidget(Label3, 1, 0);
  g1->addWidget(editFileSize, 1, 1);
  g1->addWidget(Label4, 1, 2);
  g1->addWidget(editFreeSize, 1, 3);
  g1->addWidget(Label5, 2, 0, 1, 4);
  auto* g2 = new QGridLayout(GroupBox2);
  g2->addWidget(Animate1, 0, 0, 2, 1);
  g2->addWidget(pbCheck, 0, 1, 1, 4);
  g2->addWidget(Label6, 1, 1);
  g2->addWidget(editBad, 1, 2);
  g2->addWidget(Label7, 1, 3);
  g2->addWidget(editSkip, 1, 4);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  buttons->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(GroupBox1, 1);
  top->addLayout(buttons);
  auto* l = new QVBoxLayout(this);
  l->addLayout(top);
  l->addWidget(GroupBox2);
}

void TFilePropDlg::Button2Click() {
  ShowHintDlg(2);
  // This wait cursor is pushed on Qt's cursor stack. The matching restore at the end runs on both
  // the success path and the error path, because every exception is caught below.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Animate1->setEnabled(true);
  try {
    int bad = 0, skipped = 0;
    auto* index = FFile ? FFile->Index() : nullptr;
    const int n = index ? index->GetCount() : 0;
    // A bar whose maximum is 0 is Qt's busy indicator: an empty album shows an empty bar.
    pbCheck->setMaximum(std::max(n, 1));
    for (int i = 0; i < n; ++i) {
      // Only photo items are checked; every other entry still advances the bar, so the bar reaches
      // exactly n.
      if (auto* photo = dynamic_cast<TQENZVPhoto*>(index->GetItem(i))) {
        const TQENZVFolder* folder = photo->GetFolder();
        const std::uint8_t* key = GetFolderKey(folder);
        if (IsFolderEncrypted(folder) && !key) {
          ++skipped;  // locked: its pictures cannot be read now
        } else if (photo->GetChunkPos() == 0) {
          ++bad;
        } else {
          TVDSChunk chunk(0, key, false);
          // Only read failures of this kind mark one photo as bad and let the loop go on. Any
          // other exception leaves the loop for the outer handler, and then editBad and editSkip
          // keep their old values.
          try {
            FFile->ReadChunk(photo->GetChunkPos(), chunk);
          } catch (const Exception&) {
            ++bad;
          } catch (const std::bad_alloc&) {  // a size field beyond reason
            ++bad;
          }
        }
      }
      pbCheck->setValue(pbCheck->value() + 1);
    }
    editBad->setText(QString::number(bad));
    editSkip->setText(QString::number(skipped));
    DlgService().Message(this, QStringLiteral("校验完成。"), QStringLiteral("信息"), QMessageBox::Ok,
                         QMessageBox::NoIcon);
  } catch (...) {
    DlgService().Message(this, QStringLiteral("校验出错。"), QStringLiteral("错误"), QMessageBox::Ok,
                         QMessageBox::Critical);
  }
  // Runs after either message box, so the bar is emptied and the icon greyed again once the user
  // has closed it.
  pbCheck->setValue(0);
  Animate1->setEnabled(false);
  QApplication::restoreOverrideCursor();
}
