// The About box component: shows the product name, version, company and author of the module
// that links this unit (the program, or the plug-in library), with the licensee and a licence
// text. The window itself is TAboutDlg (Common/dlgAbout.h).
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "Common/VersionRecord.h"

class TAboutLinkLabel;

// The version record of the module this unit is linked into: the program's own in Zorvale, the
// library's own in Standex (each deliverable links its own generated record).
const TVVersionRecord* AboutModuleVersionRecord();

// True when the About box speaks Chinese: the default locale is Chinese (PRC).
bool AboutIsChinese();

class TAboutDialog : public QObject {
  Q_OBJECT

 public:
  explicit TAboutDialog(QObject* owner = nullptr);
  ~TAboutDialog() override;

  // Caption of the about window; empty keeps the window's own caption.
  QString Caption;
  // Licensee shown in the window; Execute fills it with the login name when empty.
  QString UserName;
  // Year shown in the copyright line; the current year unless the holder sets its own.
  QString ReleaseDate;

  const QStringList& Licence() const { return FLicence; }
  void SetLicence(const QStringList& lines);

  // Reads the version record of this module into the version fields.
  void GetVerInfo();
  // The same from a given record; a null or malformed record leaves every field as it is.
  void GetVerInfo(const TVVersionRecord* record);

  // Reads the version record, fills UserName when empty and shows the window modally.
  int Execute();

  const QString& VersionFile() const { return FVersionFile; }
  const QString& ProductName() const { return FProductName; }
  const QString& CompanyName() const { return FCompanyName; }
  const QString& Author() const { return FAuthor; }
  std::uint32_t FileVersionMS() const { return FFileVersionMS; }
  std::uint32_t FileVersionLS() const { return FFileVersionLS; }
  const QIcon& Icon() const { return FIcon; }

  // "1.02(3.04)" for the file version 1.2.3.4.
  QString VersionText() const;

  // Shows text in the label as plain text, or, when it holds a link in angle brackets, the name
  // before "<" as a link whose address goes into the label's hint.
  static void WebLink(TAboutLinkLabel* label, const QString& text);
  // The same text as an HTML anchor; plain text comes back unchanged.
  static QString HyperLink(const QString& text);
  // The address of a link text: lower case, completed with "mailto:" or "http://" unless it
  // already names one of the schemes that may be opened.
  static QString CompleteLink(const QString& link);
  // Whether the hint of a link label may be opened (http, https and mailto only).
  static bool CanOpenLink(const QString& link);

 private:
  QString FVersionFile;
  QStringList FLicence;
  QString FProductName;
  QString FCompanyName;
  QString FAuthor;
  std::uint32_t FFileVersionMS = 0;
  std::uint32_t FFileVersionLS = 0;
  QIcon FIcon;
};
