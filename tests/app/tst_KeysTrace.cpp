// The trace of where the keys go: nothing unless it is switched on; switched on, it names the
// active window, the control with the focus, each key and how much a text control holds, but
// never a character typed, nor how long a hidden text (a password) is.
#include "app/KeysTrace.h"

#include <QLineEdit>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <functional>

namespace {

QStringList GTrace;
QtMessageHandler GPrevious = nullptr;

void Catch(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (context.category && QByteArray(context.category) == "zorvale.keys") {
    GTrace << text;
    return;
  }
  if (GPrevious) GPrevious(type, context, text);
}

// A window with a plain line edit and a password field, the plain one focused.
struct TWindow {
  QWidget Window;
  QLineEdit* Plain = new QLineEdit;
  QLineEdit* Hidden = new QLineEdit;
  TWindow() {
    Window.setWindowTitle(QStringLiteral("窗口"));
    Plain->setObjectName(QStringLiteral("plain"));
    Hidden->setObjectName(QStringLiteral("hidden"));
    Hidden->setEchoMode(QLineEdit::Password);
    auto* layout = new QVBoxLayout(&Window);
    layout->addWidget(Plain);
    layout->addWidget(Hidden);
  }
  // Keys as the window system delivers them.
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(Window.windowHandle(), *c);
  }
};

// What the trace wrote while fn ran, with the rules given.
QString Traced(const char* rules, const std::function<void()>& fn) {
  QLoggingCategory::setFilterRules(QString::fromLatin1(rules));
  GTrace.clear();
  GPrevious = qInstallMessageHandler(Catch);
  fn();
  qInstallMessageHandler(GPrevious);
  QLoggingCategory::setFilterRules(QString());
  return GTrace.join(QLatin1Char('\n'));
}

}  // namespace

class TestKeysTrace : public QObject {
  Q_OBJECT

 private slots:
  void theTraceNamesWhereKeysGoAndNoCharacter_data() {
    QTest::addColumn<bool>("on");
    QTest::newRow("switched on") << true;
    QTest::newRow("off, as the program runs by default") << false;
  }
  void theTraceNamesWhereKeysGoAndNoCharacter() {
    QFETCH(bool, on);
    const QString trace = Traced(on ? "zorvale.keys.debug=true" : "", [] {
      TKeysTrace keysTrace;
      TWindow w;
      w.Window.show();
      QVERIFY(QTest::qWaitForWindowActive(&w.Window));
      w.Plain->setFocus();
      w.Type("xyzzy");
      QTest::keyClick(w.Window.windowHandle(), Qt::Key_Tab);
      w.Type("plugh42");
      QCoreApplication::processEvents();  // the text controls' lengths are traced after each key
      QCOMPARE(w.Hidden->text(), QStringLiteral("plugh42"));
    });
    if (!on) {
      QVERIFY2(trace.isEmpty(), qPrintable(trace));
      return;
    }
    for (const char* line : {"active: ", "focus: 窗口/plain", "key a character to 窗口/plain",
                             "text: 窗口/plain holds 5 characters", "key Tab to 窗口/plain", "focus: 窗口/hidden",
                             "key a character to 窗口/hidden"})
      QVERIFY2(trace.contains(QString::fromUtf8(line)), qPrintable(trace));
    QVERIFY2(!trace.contains(QStringLiteral("xyzzy")) && !trace.contains(QStringLiteral("plugh")), qPrintable(trace));
    QVERIFY2(!trace.contains(QStringLiteral("hidden holds")), qPrintable(trace));
  }
};

QTEST_MAIN(TestKeysTrace)
#include "tst_KeysTrace.moc"
