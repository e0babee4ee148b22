// Qt's own texts (standard buttons, file and message dialogs) in the user's language.
#pragma once

class QLocale;
class QTranslator;

// Installs Qt's translations for the locale on the running application, from the folder where
// Qt keeps them; the program's own texts are not touched. Returns the translator installed
// (owned by the application), or nullptr when none was found (none is needed for English).
QTranslator* InstallQtTranslations(const QLocale& locale);
