#include "app/AppTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator* InstallQtTranslations(const QLocale& locale) {
  auto* app = QCoreApplication::instance();
  if (!app) return nullptr;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // "qt" gathers every Qt module's catalogue; some systems ship only the base module's.
  for (const char* name : {"qt", "qtbase"}) {
    auto* translator = new QTranslator(app);
    if (translator->load(locale, QString::fromLatin1(name), QStringLiteral("_"), folder) &&
        QCoreApplication::installTranslator(translator))
      return translator;
    delete translator;
  }
  return nullptr;
}
