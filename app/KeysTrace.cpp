#include "app/KeysTrace.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

Q_LOGGING_CATEGORY(lcKeys, "zorvale.keys", QtWarningMsg)

namespace {

// A key as the trace names it: its combination, or "a character" for one that types text.
QString KeyName(const QKeyEvent& key) {
  const Qt::KeyboardModifiers mods = key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!mods && !key.text().isEmpty() && key.text().at(0).isPrint()) return QStringLiteral("a character");
  switch (key.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
      // A modifier alone, without itself as its own modifier ("Ctrl+Control").
      return QKeySequence(key.key()).toString(QKeySequence::PortableText);
    default:
      return QKeySequence(key.keyCombination()).toString(QKeySequence::PortableText);
  }
}

// The length of the text a control holds; -1 for a control that holds no text of the user's or
// one whose text is hidden (a password).
qsizetype TextLength(const QWidget* w) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(w))
    return edit->echoMode() == QLineEdit::Normal ? edit->text().size() : -1;
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(w)) return edit->isReadOnly() ? -1 : edit->toPlainText().size();
  if (const auto* edit = qobject_cast<const QTextEdit*>(w)) return edit->isReadOnly() ? -1 : edit->toPlainText().size();
  return -1;
}

}  // namespace

TKeysTrace::TKeysTrace() : FOn(lcKeys().isDebugEnabled()) {
  if (!FOn) return;
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [](QWidget*, QWidget* now) {
    qCDebug(lcKeys).noquote() << "focus:" << (now ? Describe(now) : QStringLiteral("none"));
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
    qCDebug(lcKeys).noquote() << "program:" << (state == Qt::ApplicationActive ? "active" : "inactive");
  });
}

TKeysTrace::~TKeysTrace() {
  if (FOn) qApp->removeEventFilter(this);
}

QString TKeysTrace::Describe(const QWidget* w) {
  if (!w) return QStringLiteral("none");
  const QWidget* window = w->window();
  QString where = window->windowTitle();
  if (where.isEmpty()) where = window->objectName();
  if (where.isEmpty()) where = QString::fromLatin1(window->metaObject()->className());
  if (w == window) return where;
  QString what = w->objectName();
  if (what.isEmpty()) what = QString::fromLatin1(w->metaObject()->className());
  return where + QLatin1Char('/') + what;
}

bool TKeysTrace::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowActivate:
      // The window by the window system's number for it as well, which stays when its title
      // changes.
      if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
        auto* window = static_cast<QWidget*>(watched);
        const QWindow* handle = window->windowHandle();
        qCDebug(lcKeys).noquote() << "active:" << (handle ? handle->winId() : 0) << Describe(window);
      }
      break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
      // A key from the window system is offered to the control that has the focus as a shortcut
      // first (a key that a command takes goes no further), then comes to the program's native
      // window and goes on from there to the control, or to the menu that is open.
      if (!event->spontaneous()) break;
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->timestamp() == FLastKeyTime && key->key() == FLastKey) break;  // traced once
      QWidget* to = QApplication::activePopupWidget();
      if (!to) to = QApplication::focusWidget();
      if (!to && watched->isWidgetType()) to = static_cast<QWidget*>(watched);
      FLastKeyTime = key->timestamp();
      FLastKey = key->key();
      qCDebug(lcKeys).noquote() << "key" << KeyName(*key) << "to" << (to ? Describe(to) : QStringLiteral("no control"));
      QMetaObject::invokeMethod(this, [this] { TextAfterKey(); }, Qt::QueuedConnection);
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void TKeysTrace::TextAfterKey() {
  QWidget* w = QApplication::focusWidget();
  // A spin box or a date picker holds its text in a line edit of its own.
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) w = spin->findChild<QLineEdit*>();
  const qsizetype length = TextLength(w);
  if (length < 0 || (w == FTextControl && length == FTextLength)) return;
  FTextControl = w;
  FTextLength = length;
  qCDebug(lcKeys).noquote() << "text:" << Describe(w) << "holds" << length << "characters";
}
