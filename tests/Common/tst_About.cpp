/*
 * Checks the About box. It covers how TAboutDialog::WebLink turns "Name <address>" text into a
 * styled link label, which links may be opened, how the version record is read, and how TAboutDlg
 * is laid out, titled and placed by Execute. UrlCatcher is registered as the desktop handler for
 * http, https and mailto, so clicked links are only recorded. Tests that run the modal box queue a
 * zero-delay timer first; it fires inside the box's event loop, reads the global AboutDlg and
 * closes the box.
 */
#include <QDesktopServices>
#include <QDialog>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <cstring>

#include "Common/About.h"
#include "Common/dlgAbout.h"

// Receives the addresses that the About box asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Addresses in the order they were opened.
  QList<QUrl> Opened;
 public slots:
  // The slot must keep the name open, since setUrlHandler names it as a string.
  void open(const QUrl& url) { Opened << url; }
};

class TestAbout : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls init before each test function. windowTexts switches to Chinese, so later tests
  // would otherwise see Chinese text.
  void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

  void webLinkRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("isLink");
    QTest::addColumn<QString>("hint");
    QTest::newRow("host") << "Varnel Studio <www.Varnel.COM>" << "Varnel Studio " << true
                          << "http://www.varnel.com";
    QTest::newRow("mail") << "Some One <Some.One@Mail.example>" << "Some One " << true
                          << "mailto:some.one@mail.example";
    // A '>' before the '<' makes the whole text plain.
    QTest::newRow("gt before lt") << "a > b <c>" << "a > b <c>" << false << "";
    // Without a closing '>', the address runs to the end of the text.
    QTest::newRow("no gt") << "Name <WWW.Example.org/Path" << "Name " << true
                           << "http://www.example.org/path";
    QTest::newRow("mailto kept") << "N <MAILTO:A@B.example>" << "N " << true
                                 << "mailto:a@b.example";
    QTest::newRow("http kept") << "N <HTTP://X.example>" << "N " << true << "http://x.example";
    QTest::newRow("https kept") << "N <https://x.example/a>" << "N " << true
                                << "https://x.example/a";
    QTest::newRow("plain") << "Just a name" << "Just a name" << false << "";
    // The label stays plain text, so markup is split like any other text: nothing before '<' is
    // shown, and "b" becomes the address.
    QTest::newRow("markup stays text") << "<b>bold</b>" << "" << true << "http://b";
  }

  void webLinkRules() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, isLink);
    QFETCH(QString, hint);
    TAboutLinkLabel label;
    // A label that showed a link before must come back to plain style for plain text.
    TAboutDialog::WebLink(&label, QStringLiteral("x <y>"));
    TAboutDialog::WebLink(&label, text);
    QCOMPARE(label.text(), shown);
    QCOMPARE(label.textFormat(), Qt::PlainText);
    QCOMPARE(label.ShowHint(), isLink);
    QCOMPARE(label.font().underline(), isLink);
    QCOMPARE(label.palette().color(QPalette::WindowText),
             isLink ? QColor(Qt::blue) : QColor(Qt::black));
    QCOMPARE(label.cursor().shape(), isLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (isLink) {
      QCOMPARE(label.Hint(), hint);
      QCOMPARE(label.toolTip(), hint);
    } else {
      QVERIFY(label.toolTip().isEmpty());
    }
  }

  // HyperLink wraps the shown text in an anchor with the same address that WebLink builds; plain
  // text comes back unchanged.
  void hyperLink() {
    QCOMPARE(TAboutDialog::HyperLink(QStringLiteral("Plain text")), QStringLiteral("Plain text"));
    QCOMPARE(TAboutDialog::HyperLink(QStringLiteral("Varnel <WWW.V.example>")),
             QStringLiteral("<a href=\"http://www.v.example\">Varnel </a>"));
    QCOMPARE(TAboutDialog::HyperLink(QStringLiteral("Me <me@x.example>")),
             QStringLiteral("<a href=\"mailto:me@x.example\">Me </a>"));
  }

  void onlyWebAndMailLinksOpen() {
    QCOMPARE(TAboutDialog::CanOpenLink(QStringLiteral("http://www.v.example")), true);
    QCOMPARE(TAboutDialog::CanOpenLink(QStringLiteral("https://www.v.example/x")), true);
    QCOMPARE(TAboutDialog::CanOpenLink(QStringLiteral("mailto:me@x.example")), true);
    QCOMPARE(TAboutDialog::CanOpenLink(QStringLiteral("file:///etc/passwd")), false);
    QCOMPARE(TAboutDialog::CanOpenLink(QStringLiteral("javascript:alert(1)")), false);
    // A scheme with nothing after it is refused as well.
    QCOMPARE(TAboutDialog::CanOpenLink(QStringLiteral("http://")), false);

    UrlCatcher catcher;
    for (const char* scheme : {"http", "https", "mailto"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    TAboutDialog about;
    TAboutDlg dlg(&about);
    TAboutDialog::WebLink(dlg.labCompany, QStringLiteral("V <www.v.example>"));
    TAboutDialog::WebLink(dlg.labAuthor, QStringLiteral("A <a@v.example>"));
    // One link is opened by a real mouse click and one by calling WebLinkClick; both must arrive,
    // in this order.
    QTest::mouseClick(dlg.labCompany, Qt::LeftButton);
    dlg.WebLinkClick(dlg.labAuthor);
    // A plain label opens nothing, even with an address left in its hint.
    TAboutDialog::WebLink(dlg.labAuthor, QStringLiteral("Plain"));
    dlg.WebLinkClick(dlg.labAuthor);
    for (const char* scheme : {"http", "https", "mailto"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // Exactly two addresses, so the plain label opened nothing.
    QCOMPARE(catcher.Opened, (QList<QUrl>{QUrl(QStringLiteral("http://www.v.example")),
                                          QUrl(QStringLiteral("mailto:a@v.example"))}));
  }

  void readsOwnVersionRecord() {
    TAboutDialog about;
    // Before GetVerInfo the release date is the current year and the version text is zeros.
    QCOMPARE(about.ReleaseDate, QString::number(QDate::currentDate().year()));
    QCOMPARE(about.VersionText(), QStringLiteral("0.00(0.00)"));
    about.GetVerInfo();
    QCOMPARE(about.ProductName(), QStringLiteral("About Test"));
    QCOMPARE(about.CompanyName(), QStringLiteral("Varnel Studio <www.Varnel.example>"));
    QCOMPARE(about.Author(), QStringLiteral("Some Author <Author@Varnel.example>"));
    // The form is major.minor(release.build), with minor and build padded to two digits.
    QCOMPARE(about.VersionText(), QStringLiteral("1.02(3.04)"));
    // VersionFile is the path of this test program.
    QVERIFY(about.VersionFile().endsWith(QStringLiteral("tst_About")));
  }

  void missingOrDamagedRecord() {
    TAboutDialog fresh;
    fresh.GetVerInfo(nullptr);  // no record: fields keep their initial values
    QVERIFY(fresh.ProductName().isEmpty());
    QCOMPARE(fresh.VersionText(), QStringLiteral("0.00(0.00)"));

    TVVersionRecord record;
    // Works on a copy, so damaging fields leaves the module's record untouched.
    std::memcpy(&record, AboutModuleVersionRecord(), sizeof record);
    // Texts that fill their fields without a terminating NUL are read up to the field's end.
    std::memset(record.ProductName, 'P', sizeof record.ProductName);
    TAboutDialog about;
    about.GetVerInfo(&record);
    // All 64 bytes of the field are read as text.
    QCOMPARE(about.ProductName(), QString(64, QLatin1Char('P')));
    // A bad magic resets the version text but keeps the product name from the earlier call.
    record.Magic[0] = 'X';
    about.GetVerInfo(&record);
    QCOMPARE(about.VersionText(), QStringLiteral("0.00(0.00)"));
    QCOMPARE(about.ProductName(), QString(64, QLatin1Char('P')));
  }

  void windowTexts_data() {
    QTest::addColumn<bool>("chinese");
    QTest::newRow("English") << false;
    QTest::newRow("Chinese") << true;
  }

  void windowTexts() {
    QFETCH(bool, chinese);
    if (chinese) QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    TAboutDialog about;
    about.GetVerInfo();
    about.ReleaseDate = QStringLiteral("2004");
    about.UserName = QStringLiteral("Licensee");
    about.SetLicence({QStringLiteral("line one"), QStringLiteral("line two")});
    TAboutDlg dlg(&about);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("About..."));
    // The size is fixed, whatever the language.
    QCOMPARE(dlg.size(), QSize(338, 323));
    dlg.show();
    QCOMPARE(dlg.labProduct->text(), QStringLiteral("About Test"));
    QCOMPARE(dlg.btnOk->text(), chinese ? QStringLiteral("确定") : QStringLiteral("&Ok"));
    QCOMPARE(dlg.labVersion->text(),
             chinese ? QStringLiteral("版本 : 1.02(3.04)") : QStringLiteral("Version : 1.02(3.04)"));
    QCOMPARE(dlg.labCopyright->text(), chinese ? QStringLiteral("版权所有 (C) 2004")
                                               : QStringLiteral("Copyright (C) 2004 by"));
    QVERIFY(dlg.labUser->text().endsWith(QStringLiteral("Licensee")));
    QCOMPARE(dlg.labCompany->text(), QStringLiteral("Varnel Studio "));
    QCOMPARE(dlg.labCompany->Hint(), QStringLiteral("http://www.varnel.example"));
    QCOMPARE(dlg.labAuthor->Hint(), QStringLiteral("mailto:author@varnel.example"));
    QCOMPARE(dlg.listLicence->toPlainText(), QStringLiteral("line one\nline two"));
    QVERIFY(dlg.listLicence->isReadOnly());

    // Pressing the icon shows the author's link again.
    TAboutDialog::WebLink(dlg.labAuthor, QStringLiteral("changed"));
    // The icon press restores the author link from the record, undoing the "changed" text.
    QTest::mousePress(dlg.imgIcon, Qt::LeftButton);
    QCOMPARE(dlg.labAuthor->text(), QStringLiteral("Some Author "));
    QVERIFY(dlg.labAuthor->ShowHint());
  }

  void captionAndExecute() {
    QWidget owner;
    owner.show();
    // owner deletes about when the test ends.
    auto* about = new TAboutDialog(&owner);
    about->Caption = QStringLiteral("About this plug-in");
    about->UserName = QStringLiteral("Given Name");
    QString title, user;
    bool modal = false;
    // This runs inside Execute's modal loop, where AboutDlg points to the open box; clicking Ok
    // accepts it.
    QTimer::singleShot(0, [&] {
      QVERIFY(AboutDlg);
      title = AboutDlg->windowTitle();
      user = AboutDlg->labUser->text();
      modal = AboutDlg->isModal();
      QCOMPARE(AboutDlg->parentWidget(), &owner);
      AboutDlg->btnOk->click();
    });
    QCOMPARE(about->Execute(), int(QDialog::Accepted));
    // Execute clears AboutDlg once the box is closed.
    QCOMPARE(AboutDlg, nullptr);
    QCOMPARE(title, QStringLiteral("About this plug-in"));
    QVERIFY(modal);
    // The label adds the prefix, while UserName itself stays as given.
    QCOMPARE(user, QStringLiteral("Licensed to : Given Name"));
    QCOMPARE(about->UserName, QStringLiteral("Given Name"));

    // Without a name the login name is filled in, and kept for later calls.
    about->UserName.clear();
    // Rejecting makes Execute return Rejected, and the filled-in login name stays in UserName.
    QTimer::singleShot(0, [] { AboutDlg->reject(); });
    QCOMPARE(about->Execute(), int(QDialog::Rejected));
    QVERIFY(!about->UserName.isEmpty());
  }

  // A holder that was never shown (a plug-in's dialog made only for its About box) has no place
  // on the screen: the box stands over the nearest shown window above it, centred, and with no
  // shown window above it the box has no owner window at all.
  void theBoxStandsOverTheNearestShownWindow() {
    QWidget window;
    window.setGeometry(120, 70, 600, 480);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // holder is never shown, so the box must look past it to window.
    auto* holder = new QDialog(&window);
    auto* about = new TAboutDialog(holder);
    QWidget* parent = &window;
    QRect shownAt;
    QTimer::singleShot(0, [&] {
      parent = AboutDlg->parentWidget();
      shownAt = AboutDlg->frameGeometry();
      AboutDlg->btnOk->click();
    });
    about->Execute();
    QVERIFY(!holder->isVisible());
    QCOMPARE(parent, &window);
    // The box's frame must lie inside the window's frame, with centres within a pixel.
    QVERIFY2(window.frameGeometry().contains(shownAt), qPrintable(QStringLiteral("%1,%2").arg(shownAt.x()).arg(shownAt.y())));
    QVERIFY(qAbs(shownAt.center().x() - window.frameGeometry().center().x()) <= 1);
    QVERIFY(qAbs(shownAt.center().y() - window.frameGeometry().center().y()) <= 1);

    QDialog lone;
    auto* alone = new TAboutDialog(&lone);
    QTimer::singleShot(0, [&] {
      parent = AboutDlg->parentWidget();
      AboutDlg->btnOk->click();
    });
    alone->Execute();
    QCOMPARE(parent, nullptr);
  }
};

// QTEST_MAIN creates the application and runs each private slot as a test. The moc include is
// needed because this file defines Q_OBJECT classes.
QTEST_MAIN(TestAbout)
#include "tst_About.moc"
