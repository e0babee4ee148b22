/*
 * The About window and the link label it uses. TAboutDlg builds and lays out its widgets in the
 * constructor, but fills them from the TAboutDialog component only in FormShow, which runs on
 * every show, so the texts match the component at that moment. A TAboutLinkLabel emits clicked on
 * a left-button release inside itself. The dialog opens the label's hint as an address only while
 * that hint is displayed and TAboutDialog::CanOpenLink accepts it. Pressing the icon applies the
 * author link again through the event filter.
 */
#include "Common/dlgAbout.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Common/About.h"

TAboutDlg* AboutDlg = nullptr;

TAboutLinkLabel::TAboutLinkLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
}

// Both setters recompute the tooltip from the hint and the show flag, so they can be called in
// either order; the tooltip is empty while the hint is hidden.
void TAboutLinkLabel::SetHint(const QString& hint) {
  FHint = hint;
  setToolTip(FShowHint ? FHint : QString());
}

void TAboutLinkLabel::SetShowHint(bool show) {
  FShowHint = show;
  setToolTip(FShowHint ? FHint : QString());
}

void TAboutLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // A release counts as a click only for the left button with the pointer still inside the label,
  // so dragging off the label before letting go cancels it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

namespace {

// Plain text format keeps product, version and user strings from being read as rich text.
QLabel* PlainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

TAboutDlg::TAboutDlg(TAboutDialog* about, QWidget* parent) : QDialog(parent), FAbout(about) {
  setWindowTitle(QStringLiteral("About..."));
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) &
                 ~Qt::WindowContextHelpButtonHint);
  setFixedSize(338, 323);
  QFont dialogFont;
  dialogFont.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                          QStringLiteral("WenQuanYi Micro Hei")});
  dialogFont.setPixelSize(12);
  setFont(dialogFont);

  imgIcon = new QLabel(this);
  imgIcon->setFixedSize(41, 41);
  imgIcon->setAlignment(Qt::AlignCenter);
  // The icon is a plain QLabel, so this filter is how its mouse presses reach imgIconMouseDown.
  imgIcon->installEventFilter(this);

  labProduct = PlainLabel(this);
  QFont productFont = dialogFont;
  productFont.setBold(true);
  productFont.setPixelSize(16);
  labProduct->setFont(productFont);
  labVersion = PlainLabel(this);
  labCopyright = PlainLabel(this);
  labCompany = new TAboutLinkLabel(this);
  labAuthor = new TAboutLinkLabel(this);

  Panel2 = new QFrame(this);
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  labUser = PlainLabel(Panel2);
  auto* panelLayout = new QHBoxLayout(Panel2);
  panelLayout->setContentsMargins(6, 4, 6, 4);
  panelLayout->addWidget(labUser);

  listLicence = new QPlainTextEdit(this);
  listLicence->setReadOnly(true);
  listLicence->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  // The button caption is chosen once, at construction; the other texts are chosen anew in
  // FormShow on each show.
  btnOk = new QPushButton(AboutIsChinese() ? QStringLiteral("确定") : QStringLiteral("&Ok"), this);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  for (QLabel* label : {labProduct, labVersion, labCopyright, static_cast<QLabel*>(labCompany),
                        static_cast<QLabel*>(labAuthor)})
    texts->addWidget(label);
  auto* top = new QHBoxLayout;
  top->addWidget(imgIcon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(Panel2);
  layout->addWidget(listLicence, 1);
  layout->addLayout(buttons);

  // The lambda captures each label and passes it as the sender, because WebLinkClick casts its
  // argument back to a TAboutLinkLabel and ignores anything else.
  for (TAboutLinkLabel* label : {labCompany, labAuthor})
    connect(label, &TAboutLinkLabel::clicked, this, [this, label] { WebLinkClick(label); });
}

void TAboutDlg::showEvent(QShowEvent* event) {
  // Filling happens before the base show, so the window never appears with stale or empty texts.
  FormShow();
  QDialog::showEvent(event);
}

void TAboutDlg::FormShow() {
  // With no component, the widgets keep what they already had, which is empty on the first show.
  if (!FAbout) return;
  const bool chinese = AboutIsChinese();
  if (!FAbout->Caption.isEmpty()) setWindowTitle(FAbout->Caption);
  labProduct->setText(FAbout->ProductName());
  labVersion->setText((chinese ? QStringLiteral("版本 : ") : QStringLiteral("Version : ")) +
                      FAbout->VersionText());
  // The copyright line: in English it ends in " by" and the company line below completes it.
  labCopyright->setText(chinese ? QStringLiteral("版权所有 (C) ") + FAbout->ReleaseDate
                                : QStringLiteral("Copyright (C) ") + FAbout->ReleaseDate +
                                      QStringLiteral(" by"));
  labUser->setText((chinese ? QStringLiteral("授权用户 : ") : QStringLiteral("Licensed to : ")) +
                   FAbout->UserName);
  TAboutDialog::WebLink(labCompany, FAbout->CompanyName());
  TAboutDialog::WebLink(labAuthor, FAbout->Author());
  // An empty licence list leaves the text box as it was rather than clearing it.
  if (!FAbout->Licence().isEmpty())
    listLicence->setPlainText(FAbout->Licence().join(QLatin1Char('\n')));
  // A 32×32 pixmap sits centered in the 41×41 label.
  imgIcon->setPixmap(FAbout->Icon().pixmap(32, 32));
}

void TAboutDlg::WebLinkClick(QObject* sender) {
  auto* label = qobject_cast<TAboutLinkLabel*>(sender);
  // A label whose hint is hidden does nothing when clicked, even if it holds an address.
  if (!label || !label->ShowHint()) return;
  // Only web and mail addresses are handed to the desktop; a failed open is not reported.
  if (TAboutDialog::CanOpenLink(label->Hint()))
    QDesktopServices::openUrl(QUrl(label->Hint(), QUrl::StrictMode));
}

void TAboutDlg::imgIconMouseDown() {
  if (FAbout) TAboutDialog::WebLink(labAuthor, FAbout->Author());
}

bool TAboutDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == imgIcon && event->type() == QEvent::MouseButtonPress) imgIconMouseDown();
  // The filter never consumes the event, so the icon still receives the press normally.
  return QDialog::eventFilter(watched, event);
}
