/*
 * Gathers what the About box shows and runs its window. The module's version record comes from its
 * linked-in address, the module's file path from dladdr on that same address, and the licensee
 * from the password database. Execute rereads the record, fills UserName, places a TAboutDlg over
 * the nearest visible window and runs it modally. The link helpers split "name <link>" texts,
 * complete the address part, and apply it either as a styled TAboutLinkLabel or as an HTML anchor.
 */
#include "Common/About.h"

#include <QApplication>
#include <QDate>
#include <QLocale>
#include <QPointer>
#include <QUrl>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Common/dlgAbout.h"

const TVVersionRecord* AboutModuleVersionRecord() { return &zvModuleVersionRecord; }

bool AboutIsChinese() {
  const QLocale locale;
  // Both language and territory must match, so Chinese with any other territory gives false.
  return locale.language() == QLocale::Chinese && locale.territory() == QLocale::China;
}

namespace {

// A text field of the record: UTF-8 up to the first NUL, never past the field's end.
template <std::size_t N>
QString RecordText(const char (&field)[N]) {
  const void* end = std::memchr(field, '\0', N);
  // A field with no NUL uses all N bytes; for char[8] holding "Abc\0..." len is 3.
  const std::size_t len = end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : N;
  return QString::fromUtf8(field, static_cast<qsizetype>(len));
}

QString ModuleFileName() {
  Dl_info info{};
  // The record lives in the module that links this unit, so dladdr names that module's file; empty
  // when it fails.
  if (dladdr(static_cast<const void*>(AboutModuleVersionRecord()), &info) && info.dli_fname)
    return QString::fromLocal8Bit(info.dli_fname);
  return QString();
}

QString LoginName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when no limit is known; 16384 bytes is then used as the buffer size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name)
    return QString::fromLocal8Bit(found->pw_name);
  // Reached when the lookup fails or finds no entry; an unset USER gives an empty name.
  return QString::fromLocal8Bit(qgetenv("USER"));
}

}  // namespace

TAboutDialog::TAboutDialog(QObject* owner)
    : QObject(owner),
      ReleaseDate(QString::number(QDate::currentDate().year())),
      FIcon(QApplication::windowIcon()) {}

TAboutDialog::~TAboutDialog() = default;

void TAboutDialog::SetLicence(const QStringList& lines) { FLicence = lines; }

void TAboutDialog::GetVerInfo() {
  FVersionFile = ModuleFileName();
  GetVerInfo(AboutModuleVersionRecord());
}

void TAboutDialog::GetVerInfo(const TVVersionRecord* record) {
  if (!record) return;
  // Both magic and Size must match this build's struct; otherwise only the two version numbers are
  // zeroed and the text fields keep their previous values.
  if (std::memcmp(record->Magic, ZvVersionMagic, sizeof ZvVersionMagic) != 0 ||
      record->Size != sizeof(TVVersionRecord)) {
    FFileVersionMS = 0;
    FFileVersionLS = 0;
    return;
  }
  FFileVersionMS = record->FileVersionMS;
  FFileVersionLS = record->FileVersionLS;
  FProductName = RecordText(record->ProductName);
  FCompanyName = RecordText(record->CompanyName);
  FAuthor = RecordText(record->Author);
}

QString TAboutDialog::VersionText() const {
  // The minor parts are zero-padded to two digits and the major parts are not: MS 0x00010002 and
  // LS 0x00030004 give "1.02(3.04)".
  return QStringLiteral("%1.%2(%3.%4)")
      .arg(FFileVersionMS >> 16)
      .arg(FFileVersionMS & 0xFFFFu, 2, 10, QLatin1Char('0'))
      .arg(FFileVersionLS >> 16)
      .arg(FFileVersionLS & 0xFFFFu, 2, 10, QLatin1Char('0'));
}

int TAboutDialog::Execute() {
  GetVerInfo();
  // A name the holder set, or one filled on an earlier call, is kept.
  if (UserName.isEmpty()) UserName = LoginName();
  // The box stands over the window it is shown for. A holder that is not on the screen (a
  // plug-in's dialog made only to show its About box) has no place of its own: the box goes over
  // the nearest window up the holder's chain that is shown, the program's window in the end.
  QWidget* ownerWidget = qobject_cast<QWidget*>(parent());
  QWidget* standOver = ownerWidget;
  while (standOver && !standOver->isVisible()) standOver = standOver->parentWidget();
  // QPointer becomes null if the window is destroyed during exec, and deleting null does nothing.
  QPointer<TAboutDlg> dlg = new TAboutDlg(this, standOver ? standOver->window() : nullptr);
  AboutDlg = dlg;
  const int result = dlg->exec();
  // AboutDlg points at the window only while exec runs.
  AboutDlg = nullptr;
  delete dlg;
  return result;
}

namespace {

// Splits a text "name <link>" into the shown name and the raw link; false for plain text.
bool SplitLink(const QString& text, QString& name, QString& link) {
  const qsizetype lt = text.indexOf(QLatin1Char('<'));
  const qsizetype gt = text.indexOf(QLatin1Char('>'));
  if (lt < 0 || (gt >= 0 && gt <= lt)) return false;
  name = text.left(lt);
  link = gt < 0 ? text.mid(lt + 1) : text.mid(lt + 1, gt - lt - 1);
  return true;
}

}  // namespace

QString TAboutDialog::CompleteLink(const QString& link) {
  QString result = link.toLower();
  if (result.startsWith(QLatin1String("http://")) || result.startsWith(QLatin1String("https://")) ||
      result.startsWith(QLatin1String("mailto:")))
    return result;
  if (result.contains(QLatin1Char('@'))) return QStringLiteral("mailto:") + result;
  return QStringLiteral("http://") + result;
}

bool TAboutDialog::CanOpenLink(const QString& link) {
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme();
  // Strict parsing fails on invalid characters instead of correcting them; mailto needs a path,
  // and http or https needs a host.
  if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

void TAboutDialog::WebLink(TAboutLinkLabel* label, const QString& text) {
  if (!label) return;
  QString name, link;
  QFont font = label->font();
  QPalette palette = label->palette();
  // The plain case resets every style the link case sets, so a label reused for plain text loses
  // the link look.
  if (!SplitLink(text, name, link)) {
    label->setText(text);
    label->unsetCursor();
    palette.setColor(QPalette::WindowText, Qt::black);
    font.setUnderline(false);
    font.setBold(false);
    font.setItalic(false);
    font.setStrikeOut(false);
    label->setPalette(palette);
    label->setFont(font);
    label->SetShowHint(false);
    return;
  }
  label->setText(name);
  label->setCursor(Qt::PointingHandCursor);
  palette.setColor(QPalette::WindowText, Qt::blue);
  font.setUnderline(true);
  label->setPalette(palette);
  label->setFont(font);
  label->SetHint(CompleteLink(link));
  label->SetShowHint(true);
}

QString TAboutDialog::HyperLink(const QString& text) {
  QString name, link;
  if (!SplitLink(text, name, link)) return text;
  return QStringLiteral("<a href=\"") + CompleteLink(link) + QStringLiteral("\">") + name +
         QStringLiteral("</a>");
}
