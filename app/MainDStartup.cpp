// The main window's life: the first show (settings, update check, plug-ins, menus), the start
// choice, the update prompt and the close.
#include "app/MainD.h"

#include "Common/VRegistry.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>

namespace {

const char* const kSettingsKey = "Software\\Varnel Studio\\QEN\\Zorvale";

QString StringSetting(const char* name, const QString& fallback) {
  try {
    TVRegistry reg;
    if (reg.OpenKey(kSettingsKey, false) && reg.GetDataType(name) == rdString) {
      const QString value = QString::fromStdString(reg.ReadString(name)).trimmed();
      if (!value.isEmpty()) return value;
    }
  } catch (const std::exception&) {
    // an unreadable setting keeps the default
  }
  return fallback;
}

}  // namespace

QString TMainForm::UpdatePageUrl() {
  return StringSetting("UpdateURL", QStringLiteral("https://www.varnel.example/update/qenzv.txt"));
}

QString TMainForm::ProductPageUrl() {
  return StringSetting("UpdatePage", QStringLiteral("https://www.varnel.example/zorvale/"));
}

void TMainForm::VUpdateChecker1CheckDone() {
  // The check may end while another modal window is up: the prompt waits for it to close.
  DlgService().WhenNoModal([this] {
    if (FClosed) return;
    if (DlgService().Message(nullptr, QStringLiteral("发现更新版本的程序，是否现在更新？"),
                             QStringLiteral("新版本检查"), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::Information) != QMessageBox::Yes)
      return;
    // Only web pages are opened from this setting.
    const QUrl page(ProductPageUrl());
    if (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"))
      QDesktopServices::openUrl(page);
    close();  // the normal way: save question and settings still run
  });
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (DlgService().ModalDepth() > 0) {
    // A modal window still uses the album or the settings: close once it has gone.
    event->ignore();
    DlgService().WhenNoModal([this] { close(); });
    return;
  }
  GuardHandler([this] { FormCloseQuery(); });
  event->accept();  // the close is never refused
}

void TMainForm::FormCloseQuery() {
  if (FClosed) return;
  FClosed = true;
}
