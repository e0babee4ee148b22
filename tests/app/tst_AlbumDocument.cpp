// The album document on its own: what the views hold goes back into the album before every save
// and close, and the views are told what changed also when a command fails part-way.
#include "MainFormAlbum.h"
#include "app/AlbumDocument.h"

#include <QSignalSpy>

using namespace album;

Q_DECLARE_METATYPE(std::function<void(TAlbumDocument&)>)

class TstAlbumDocument : public QObject {
  Q_OBJECT
  TWindowTest T;

  // An album with the category "甲" holding the photo "一".
  QString MakeAlbum(const char* name) {
    const QString path = T.Path(name);
    Make(path, [](TVDSFile& file, TQENZVIndex& index) { Photo(file, index, Folder(index, nullptr, "甲"), "一"); });
    return path;
  }
  static TQENZVFolder* Root(TAlbumDocument& doc) { return static_cast<TQENZVFolder*>(doc.Index()->Roots().front()); }
  static std::string Title(TAlbumDocument& doc) {
    return Root(doc)->ChildCount() ? static_cast<TQENZVPhoto*>(Root(doc)->Children().front())->Title : std::string();
  }
  static bool Throws(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception&) {
      return true;
    }
    return false;
  }
  static std::string TitleIn(const QString& path) {
    TAlbumDocument doc;
    doc.Open(path);
    return Title(doc);
  }

 private slots:
  void initTestCase() { T.Env.InitOnce(); }
  void init() { T.Begin(); }
  void cleanup() { T.Env.End(); }

  void whatTheViewsHoldGoesBackBeforeEachSaveAndClose_data() {
    using TVerb = std::function<void(TAlbumDocument&)>;
    QTest::addColumn<TVerb>("verb");
    QTest::addColumn<bool>("closing");
    QTest::addColumn<QString>("savedTo");  // where the written-back title must be found afterwards
    const QString copy = T.Path("copy.zvf");
    QTest::newRow("save") << TVerb([](TAlbumDocument& d) { d.Save(); }) << false << QString();
    QTest::newRow("save question") << TVerb([](TAlbumDocument& d) { QVERIFY(d.NeedsSave()); d.Save(); }) << false
                                   << QString();
    QTest::newRow("copy") << TVerb([copy](TAlbumDocument& d) { d.SaveCopy(copy, false); }) << false << copy;
    QTest::newRow("add files") << TVerb([this](TAlbumDocument& d) {
      QStringList tooLarge;
      QVERIFY(d.AddFiles(*Root(d), {Bmp(T.Path("二.bmp"))}, tooLarge));
    }) << false << QString();
    QTest::newRow("plug-in import") << TVerb([](TAlbumDocument& d) { d.ImportDone(1); }) << false << QString();
    QTest::newRow("clear") << TVerb([](TAlbumDocument& d) { d.Clear(); }) << true << QString();
    QTest::newRow("open") << TVerb([this](TAlbumDocument& d) { d.Open(MakeAlbum("other.zvf")); }) << true
                          << QString();
    QTest::newRow("close") << TVerb([](TAlbumDocument& d) { d.Close(); }) << true << QString();
  }
  // The view writes its edit back on the signal: a save takes the edit with it, a close finds the
  // album still whole.
  void whatTheViewsHoldGoesBackBeforeEachSaveAndClose() {
    using TVerb = std::function<void(TAlbumDocument&)>;
    QFETCH(TVerb, verb);
    QFETCH(bool, closing);
    QFETCH(QString, savedTo);
    const QString path = MakeAlbum("a.zvf");
    TAlbumDocument doc;
    doc.Open(path);
    QList<bool> told;
    connect(&doc, &TAlbumDocument::AboutToSaveOrClose, this, [&](bool isClosing) {
      told << isClosing;
      if (told.size() > 1) return;
      QVERIFY(doc.Index() && doc.Index()->RootCount() == 1);
      auto* photo = static_cast<TQENZVPhoto*>(Root(doc)->Children().front());
      photo->Title = "written back";
      photo->Changed();
    });
    verb(doc);
    QVERIFY(!told.isEmpty());
    QCOMPARE(told.first(), closing);
    if (!closing) {
      QCOMPARE(doc.IsModified(), !savedTo.isEmpty());  // a copy leaves the album as it was
      doc.Close();
      QCOMPARE(TitleIn(savedTo.isEmpty() ? path : savedTo), std::string("written back"));
    }
  }

  // A save that fails keeps the changes, and the caption is told before the error goes on.
  void aFailedSaveTellsTheCaptionAndKeepsTheChanges() {
    const QString path = MakeAlbum("a.zvf");
    TAlbumDocument doc;
    doc.Open(path);
    Root(doc)->SetName("乙");
    QVERIFY(QFile::remove(path));
    QSignalSpy modified(&doc, &TAlbumDocument::Modified);
    QVERIFY(Throws([&] { doc.Save(); }));
    QCOMPARE(modified.size(), 1);
    QVERIFY(doc.IsModified());
    QCOMPARE(doc.FileName(), path);
  }

  // The files before a failing one stay in the category, unsaved, and the list is told.
  void aFailingAddKeepsAndShowsThePhotosBeforeIt() {
    const QString path = MakeAlbum("a.zvf");
    TAlbumDocument doc;
    doc.Open(path);
    QSignalSpy photos(&doc, &TAlbumDocument::PhotosChanged);
    QSignalSpy modified(&doc, &TAlbumDocument::Modified);
    QStringList tooLarge;
    const QStringList files{Bmp(T.Path("二.bmp")), T.Path("missing.bmp"), Bmp(T.Path("三.bmp"))};
    QVERIFY(Throws([&] { doc.AddFiles(*Root(doc), files, tooLarge); }));
    QCOMPARE(photos.size(), 1);
    QVERIFY(!modified.isEmpty());
    QCOMPARE(Root(doc)->ChildCount(), 2);
    QVERIFY(doc.IsModified());
    doc.Close();
    QCOMPARE(TitleIn(path), std::string("一"));  // nothing saved
  }

  // A damaged file: no album is open afterwards, and every view is told so.
  void aFailedOpenLeavesNoAlbumAndTellsTheViews() {
    const QString bad = T.Path("bad.zvf");
    {
      QFile f(bad);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(64, 'x'));
    }
    TAlbumDocument doc;
    doc.Open(MakeAlbum("a.zvf"));
    doc.SetCategory(Root(doc));
    QSignalSpy closing(&doc, &TAlbumDocument::AboutToSaveOrClose);
    QList<TQENZVFolder*> categories;
    connect(&doc, &TAlbumDocument::CategoriesChanged, this, [&](TQENZVFolder* folder, int) { categories << folder; });
    QSignalSpy modified(&doc, &TAlbumDocument::Modified);
    QVERIFY(Throws([&] { doc.Open(bad); }));
    QCOMPARE(doc.FileName(), QString());
    QCOMPARE(doc.Category(), nullptr);
    QVERIFY(!closing.isEmpty() && closing.last().at(0).toBool());
    QCOMPARE(categories, QList<TQENZVFolder*>{nullptr});
    QVERIFY(!modified.isEmpty());
  }
};

QTEST_MAIN(TstAlbumDocument)
#include "tst_AlbumDocument.moc"
