// A trace of where the keyboard goes inside the program, for the people who look into a fault of
// the windows: which window is the active one, which control has the focus, which control each
// key from the window system reaches, and how many characters a text control holds once a key
// has been handled there. No typed character is written: a key that types text is named as such.
//
// The trace is off unless the logging category "zorvale.keys" is switched on for debug messages,
// as Qt's logging rules do it (QT_LOGGING_RULES="zorvale.keys.debug=true"); it then goes where
// Qt's messages go (standard error).
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

class QWidget;

Q_DECLARE_LOGGING_CATEGORY(lcKeys)

class TKeysTrace : public QObject {
  Q_OBJECT
 public:
  // Watches the application while it lives, when the trace is switched on.
  TKeysTrace();
  ~TKeysTrace() override;
  TKeysTrace(const TKeysTrace&) = delete;
  TKeysTrace& operator=(const TKeysTrace&) = delete;

  // How a control is named in the trace: the window's title (else its object name) and the
  // control's object name (else its class).
  static QString Describe(const QWidget* w);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // After a key: the length of the text in the control that has the focus, when it changed.
  void TextAfterKey();
  bool FOn = false;
  quint64 FLastKeyTime = 0;  // the key traced last, which each receiver on its way sees again
  int FLastKey = 0;
  QPointer<QWidget> FTextControl;  // the text control whose length was traced last
  qsizetype FTextLength = -1;
};
