/*
 * Draws the splash picture in code and shows it in a frameless window kept above the others, with
 * one white line of progress text over the picture's lower right part; SetProgress replaces that
 * line and paints it at once.
 */
#include "app/SplashD.h"

#include "app/FormFont.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

TSplashDlg* SplashDlg = nullptr;

namespace {

QPixmap SplashPicture() {
  // The size equals the window's fixed size and Image1's geometry, so the picture fills the window
  // exactly; the gradient fill below covers every pixel of the new pixmap.
  QPixmap pm(468, 218);
  QPainter p(&pm);
  QLinearGradient g(0, 0, 468, 218);
  g.setColorAt(0, QColor(32, 74, 135));
  g.setColorAt(1, QColor(114, 159, 207));
  p.fillRect(pm.rect(), g);
  p.setPen(Qt::white);
  QFont big;
  big.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Sans")});
  big.setPixelSize(40);
  big.setBold(true);
  p.setFont(big);
  p.drawText(QRect(24, 40, 420, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QEN - Zorvale"));
  QFont small = big;
  small.setPixelSize(16);
  small.setBold(false);
  p.setFont(small);
  p.drawText(QRect(26, 100, 420, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("相册管理"));
  return pm;
}

}  // namespace

TSplashDlg::TSplashDlg(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("SplashDlg"));
  SetFormFont(this, 15);
  setFixedSize(468, 218);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(0, 0, 468, 218);
  Image1->setPixmap(SplashPicture());

  labProgress = new QLabel(QStringLiteral("正在打开文件..."), this);
  labProgress->setObjectName(QStringLiteral("labProgress"));
  // Over the picture's lower right part: 240 + 225 = 465 and 200 + 15 = 215 stay inside 468 by
  // 218.
  labProgress->setGeometry(240, 200, 225, 15);
  labProgress->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
}

void TSplashDlg::SetProgress(const QString& text) {
  labProgress->setText(text);
  if (labProgress->isVisible()) labProgress->repaint();
}
