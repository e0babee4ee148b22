// The main window's plug-in runs and drops from other programs, with a plug-in library built for
// the test ("Kit", in the Plug-ins folder beside this program) and the built-in album items.
#include "PlugInTestAlbum.h"
#include "RealBoxes.h"
#include "Common/About.h"
#include "Common/VOleDragDrop.h"
#include "Common/dlgAbout.h"
#include "app/AlbumDocument.h"
#include "app/FltGrpD.h"
#include "plugins/ZvFilterGroup.h"
#include "plugins/Zvpluginsu.h"

#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>

using namespace plugin_test;

namespace {

// The Kit library's exports that script it.
template <class F>
F Kit(const char* name) {
  for (TVPlugInsLibrary* lib : GetPIManager()->GetLibraries())
    if (lib->GetVendor() == "kit.test") return reinterpret_cast<F>(lib->GetProc(name));
  return nullptr;
}

void KitImport(std::intptr_t canImport, const QString& baseDir, const QStringList& files, std::intptr_t result = -2) {
  Kit<void (*)(std::intptr_t, const char*, const char*, std::intptr_t)>("KitSetImport")(
      canImport, baseDir.toUtf8().constData(), files.join(QLatin1Char('\n')).toUtf8().constData(), result);
}

void KitExport(const QString& target, std::intptr_t formatIndex = -1, bool editGroup = false, bool showSettings = false,
               bool throws = false) {
  Kit<void (*)(const char*, std::intptr_t, int, int, int)>("KitSetExport")(
      target.toUtf8().constData(), formatIndex, editGroup, showSettings, throws);
}

QString KitLastDrop(int field) { return QString::fromUtf8(Kit<const char* (*)(int)>("KitLastDrop")(field)); }

// Names of picture files that are not there: name(i) for i from 1 to n.
QStringList Missing(int n, const std::function<QString(int)>& name) {
  QStringList files;
  for (int i = 1; i <= n; ++i) files << name(i);
  return files;
}

}  // namespace

class TestMainDPlugins : public QObject, TAlbumTestCase {
  Q_OBJECT

  void Start(TMainForm& f) {
    album::Start(f, AlbumPath);
    QCOMPARE(f.Document->FileName(), AlbumPath);
  }
  static QStringList Texts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
      if (a->isVisible()) out << a->text();
    return out;
  }
  // Calls a drop handler as the drop component does: errors leave it.
  static bool Drop(const TVOleDragDrop::TSimpleDropEvent& handler, TVOleDragDrop* sender, const QMimeData& data,
                   QPoint pt, std::uint32_t& effect) {
    TVDropTypes kinds;
    for (const TVDropFormat& format : TVOleDropTarget::EnumFormats(&data)) kinds.Include(format.Kind);
    try {
      handler(sender, &data, 0, pt, effect, kinds);
    } catch (...) {
      return false;
    }
    return true;
  }
  static QPoint NodePoint(TMainForm& f, TQENZVFolder* folder) {
    return f.tvCategory->viewport()->mapToGlobal(f.tvCategory->visualItemRect(Node(folder)).center());
  }

 private slots:
  void initTestCase() {
    InitOnce();
    QVERIFY(Kit<void*>("KitSetImport"));
  }
  void init() {
    Begin();
    KitImport(0, QString(), {});
    KitExport(QString());
  }
  void cleanup() { Env.End(); }

  void menusListLibraryItemsThenTheBuiltInOnes() {
    TMainForm f;
    Start(f);
    const QStringList imports{QStringLiteral("(&0). Kit import"), QStringLiteral("(&1). 从ZVF文件中导入")};
    const QStringList exports{QStringLiteral("(&0). Kit export"), QStringLiteral("(&1). 导出为ZVF文件")};
    for (QMenu* m : {f.miCatImport, f.pmiCatImport, f.pmiPhotoImport, f.miAboutImport}) QCOMPARE(Texts(m), imports);
    for (QMenu* m : {f.miCatExport, f.pmiCatExport, f.pmiPhotoExport, f.miAboutExport}) QCOMPARE(Texts(m), exports);
    QCOMPARE(Texts(f.miAboutFormat), QStringList{QStringLiteral("(&0). BMP 格式文件")});
    QCOMPARE(Texts(f.miAboutFilter), QStringList{QStringLiteral("(&0). Kit filter")});
    // The built-in items' About box shows the item's line; the program's own its text again.
    const QStringList licence = f.AboutDialog1->Licence();
    QStringList shown;
    for (QMenu* m : {f.miAboutImport, f.miAboutExport}) {
      OnModal("TAboutDlg", [&](QWidget* w) {
        shown << static_cast<TAboutDlg*>(w)->listLicence->toPlainText();
        static_cast<QDialog*>(w)->accept();
      });
      m->actions().last()->trigger();
    }
    QCOMPARE(shown, (QStringList{QStringLiteral("系统内部插件，用于从ZVF文件中导入（即合并ZVF文件）"),
                                 QStringLiteral("系统内部插件，用于将分类导出为单独的ZVF文件")}));
    QCOMPARE(f.AboutDialog1->Licence(), licence);
    f.close();
  }

  // An import result above 0 saves; 0 and above refresh the caption and list; -1 does neither.
  void importResultsDecideSavingAndRefreshing() {
    TMainForm f;
    Start(f);
    TQENZVFolder* root = Root(f, 0);
    Select(f, root);
    const int rows = f.lvPhotos->Items()->rowCount();
    struct TCase {
      std::intptr_t Result;
      bool Saved;
      bool Refreshed;
    };
    int n = 0;
    for (const TCase& c : {TCase{-2, true, true}, TCase{0, false, true}, TCase{-1, false, false}}) {
      ++n;
      const QString file = BmpFile(QStringLiteral("%1/in/new%2.bmp").arg(Dir).arg(n), 120 + n);
      KitImport(0, Dir + QStringLiteral("/in/"), {file}, c.Result);
      f.Document->File()->Save();
      MenuItem(f.miCatImport, QStringLiteral("(&0). Kit import"))->trigger();
      QCOMPARE(PhotoCount(root), 2 + n);  // the photo came in through the callback in every case
      QCOMPARE(!f.Document->File()->Modified, c.Saved);
      QCOMPARE(f.lvPhotos->Items()->rowCount(), c.Refreshed ? rows + n : rows + n - 1);
    }
    QVERIFY(Dlg->Calls.empty());
    f.Document->File()->Save();
    f.close();
  }

  void aFileTheProgramCannotTakeIsNamedAndTheNextStillComes() {
    TMainForm f;
    Start(f);
    TQENZVFolder* root = Root(f, 0);
    Select(f, root);
    const QString missing = Dir + QStringLiteral("/in/missing.bmp");
    const QString good = BmpFile(Dir + QStringLiteral("/in/deep/good.bmp"));
    KitImport(0, Dir + QStringLiteral("/in/"), {missing, good});
    Dlg->Answers.push_back(QMessageBox::Ok);
    MenuItem(f.pmiCatImport, QStringLiteral("(&0). Kit import"))->trigger();
    QCOMPARE(Dlg->Calls.back().Kind, TScriptedDlgService::TCall::Message);
    QVERIFY(Dlg->Calls.back().Text.startsWith(QStringLiteral("下列文件未能导入：\n") + missing + QStringLiteral(": ")));
    QCOMPARE(Dlg->CountMessages(Dlg->Calls.back().Text), 1);
    // The good file went below the category of its folder, and the album was saved.
    TQENZVFolder* deep = root->FindChild("deep");
    QVERIFY(deep);
    QCOMPARE(PhotoCount(deep), 1);
    QVERIFY(!f.Document->File()->Modified);
    f.close();
  }

  // The message of refused files names them one a line, as many as a box shows on a small
  // screen; the last line of a longer list tells how many more there are.
  void refusedFilesAreNamedAsFarAsTheBoxShowsThem() {
    TMainForm f;
    Start(f);
    Select(f, Root(f, 0));
    const QString heading = QStringLiteral("下列文件未能导入：");
    const struct {
      int Refused, Named;
    } cases[] = {{1, 1}, {20, 20}, {21, 19}, {300, 19}};
    for (const auto& c : cases) {
      // Short names, one line of the box each.
      const QStringList files = Missing(c.Refused, [](int i) { return QStringLiteral("m%1.bmp").arg(i); });
      KitImport(0, QString(), files);
      Dlg->Answers.push_back(QMessageBox::Ok);
      MenuItem(f.miCatImport, QStringLiteral("(&0). Kit import"))->trigger();
      QCOMPARE(Dlg->Calls.back().Kind, TScriptedDlgService::TCall::Message);
      QStringList expected{heading};
      for (int i = 0; i < c.Named; ++i) expected << QStringLiteral("%1: 无法打开文件“%1”：文件不存在").arg(files[i]);
      if (c.Named < c.Refused) expected << QStringLiteral("……以及另外 %1 个文件").arg(c.Refused - c.Named);
      QCOMPARE(Dlg->Calls.back().Text, expected.join(QLatin1Char('\n')));
    }
    f.close();
  }

  // However many files are refused and however long their names, the real box stays on the
  // screen with its button; a name thousands of characters long keeps its start and its end.
  void theBoxOfRefusedFilesStaysOnTheScreen() {
    TMainForm f;
    Start(f);
    Select(f, Root(f, 0));
    // The files of a folder with a long name, and of a folder thousands of characters deep: the
    // import's folder, so that no category is made for them.
    const QString longer = Dir + QStringLiteral("/in/一个名字很长的文件夹/another folder with a long name/");
    QString deep = Dir;
    for (int i = 0; deep.size() < 4000; ++i) deep += QStringLiteral("/文件夹 %1 folder").arg(i);
    deep += QLatin1Char('/');
    const struct {
      const char* What;
      QString Folder;
      QStringList Files;
    } cases[] = {
        {"300 short names", QString(), Missing(300, [](int i) { return QStringLiteral("m%1.bmp").arg(i); })},
        {"300 names that wrap", longer, Missing(300, [&](int i) { return longer + QStringLiteral("m%1.bmp").arg(i); })},
        {"one very long name", deep, {deep + QStringLiteral("m.bmp")}},
    };
    QString text;
    for (const auto& c : cases) {
      KitImport(0, c.Folder, c.Files);
      const TShownBox box =
          MessageBoxShown(Dlg, [&] { MenuItem(f.miCatImport, QStringLiteral("(&0). Kit import"))->trigger(); });
      QVERIFY2(box.OnScreen(), qPrintable(QLatin1String(c.What) + QStringLiteral(": ") + box.Where()));
      text = box.Text;
      // The files named come first, in order; the last line counts the others.
      const QStringList lines = text.split(QLatin1Char('\n'));
      QCOMPARE(lines.value(0), QStringLiteral("下列文件未能导入："));
      QVERIFY2(lines.value(1).startsWith(c.Files.first().left(40)), qPrintable(text));
      if (c.Files.size() > 1) {
        const auto named = lines.size() - 2;
        QVERIFY2(named >= 1 && lines[named].startsWith(c.Files[named - 1] + QStringLiteral(": ")), qPrintable(text));
        QCOMPARE(lines.last(), QStringLiteral("……以及另外 %1 个文件").arg(c.Files.size() - named));
      }
    }
    // The line of the very long name lost its middle.
    QVERIFY2(text.contains(QChar(0x2026)) && text.size() < deep.size(), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral("：文件不存在")), qPrintable(text));
    f.close();
  }

  // From the category menu: sub-folders named after the categories, created on demand, unique
  // names, stored bytes as they are; hostile names stay inside the target.
  void exportFromTheCategoryMenuIntoSubFolders() {
    TMainForm f;
    Start(f);
    Select(f, Root(f, 0));
    const QString target = Dir + QStringLiteral("/out/target");
    QVERIFY(QDir().mkpath(target));
    KitExport(target);
    MenuItem(f.miCatExport, QStringLiteral("(&0). Kit export"))->trigger();
    QCOMPARE(FilesBelow(Dir + QStringLiteral("/out")),
             (QStringList{QStringLiteral("target/相册/p1(1).bmp"), QStringLiteral("target/相册/p1.bmp"),
                          QStringLiteral("target/相册/子/_../.._.._x.bmp"), QStringLiteral("target/相册/子/p2.bmp")}));
    QCOMPARE(Bytes(target + QStringLiteral("/相册/子/p2.bmp")), Bytes(Album.P2));
    QCOMPARE(Bytes(target + QStringLiteral("/相册/子/_../.._.._x.bmp")), Bytes(Album.P3));
    QCOMPARE(Kit<int (*)()>("KitExportCount")(), 4);
    QCOMPARE(QString::fromUtf8(Kit<const char* (*)()>("KitFormats")()), QStringLiteral("BMP 格式文件\r\n"));
    QVERIFY(Dlg->Calls.empty());  // no message
    f.close();
  }

  void exportFromTheListPopupWritesStraightIntoTheTarget() {
    TMainForm f;
    Start(f);
    Select(f, Root(f, 0));
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 2);
    f.lvPhotos->Selection()->select(f.lvPhotos->Items()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    f.lvPhotos->Selection()->select(f.lvPhotos->Items()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString target = Dir + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(target));
    KitExport(target);
    MenuItem(f.pmiPhotoExport, QStringLiteral("(&0). Kit export"))->trigger();
    QCOMPARE(FilesBelow(target), (QStringList{QStringLiteral("p1(1).bmp"), QStringLiteral("p1.bmp")}));
    f.close();
  }

  // The plug-in opens the filter group editor through the program; the filter put into the group
  // there runs on every converted photo.
  void theFilterGroupCallbackReachesTheEditor() {
    TMainForm f;
    Start(f);
    Select(f, Root(f, 0)->FindChild("子"));
    IPlugInsFilter* filter = nullptr;
    for (IVPlugInsItem* item : GetPIManager()->GetItems())
      if (item->GetName() == "KitFilter") filter = dynamic_cast<IPlugInsFilter*>(item);
    QVERIFY(filter);
    TQENZVFilterGroup* edited = nullptr;
    Dlg->Handlers[QStringLiteral("FilterGrpDlg")].push_back([&](QDialog* d) {
      auto* dlg = static_cast<TFilterGrpDlg*>(d);
      edited = dlg->FGroup;
      AddFilterItem(*dlg->FGroup, filter);
      d->accept();
    });
    const int before = Kit<int (*)()>("KitFilterCalls")();
    const QString target = Dir + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(target));
    KitExport(target, 0, true, true);  // the BMP format, the group edited, its settings opened first
    MenuItem(f.pmiCatExport, QStringLiteral("(&0). Kit export"))->trigger();
    QVERIFY(edited);
    QCOMPARE(Kit<int (*)()>("KitFilterCalls")() - before, 2);
    QCOMPARE(FilesBelow(target), (QStringList{QStringLiteral("子/_../.._.._x.bmp"), QStringLiteral("子/p2.bmp")}));
    f.close();
  }

  // A photo that cannot be written is named after the run; what was written stays.
  void aFailedExportIsShownAndKeepsWhatWasWritten() {
    TMainForm f;
    Start(f);
    Select(f, Root(f, 1));
    const QString target = Dir + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(target));
    KitExport(target);
    Dlg->Answers.push_back(QMessageBox::Ok);
    MenuItem(f.miCatExport, QStringLiteral("(&0). Kit export"))->trigger();
    QCOMPARE(FilesBelow(target), QStringList{QStringLiteral("坏/good.bmp")});
    QCOMPARE(Kit<std::intptr_t (*)(int)>("KitExportResult")(1), std::intptr_t(-1));
    QVERIFY(Dlg->Calls.back().Text.startsWith(QStringLiteral("下列相片未能导出：\nlost.bmp: ")));
    // An item that gives up with an exception is not a success either.
    KitExport(target, -1, false, false, true);
    Dlg->Answers.push_back(QMessageBox::Ok);
    MenuItem(f.miCatExport, QStringLiteral("(&0). Kit export"))->trigger();
    QCOMPARE(FilesBelow(target), (QStringList{QStringLiteral("坏/good(1).bmp"), QStringLiteral("坏/good.bmp")}));
    f.close();
  }

  // ---- Drops

  void filesDroppedOnTheListAndOnAnotherCategoryOfTheTree() {
    TMainForm f;
    Start(f);
    TQENZVFolder* root = Root(f, 0);
    TQENZVFolder* sub = root->FindChild("子");
    Select(f, root);
    Node(root)->setExpanded(true);
    const QString a = BmpFile(Dir + QStringLiteral("/drop/a.bmp"));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(a)});
    KitImport(1, Dir + QStringLiteral("/drop/"), {});
    std::uint32_t effect = vdeNone;
    QVERIFY(Drop(f.voddPhotos->OnSimpleDrop, f.voddPhotos, files, QPoint(), effect));
    QCOMPARE(effect, std::uint32_t(vdeCopy));
    // The drop record held only the files.
    QCOMPARE(KitLastDrop(3), a + QStringLiteral("\r\n"));
    for (int i : {0, 1, 2, 4}) QCOMPARE(KitLastDrop(i), QString());
    QCOMPARE(PhotoCount(root), 3);
    QVERIFY(!f.Document->File()->Modified);

    // Onto a category of the tree that is not the selected one: it goes there, the selection stays.
    effect = vdeNone;
    std::uint32_t over = vdeCopy;
    f.voddCategoryDragEnter(over);
    QCOMPARE(over, std::uint32_t(vdeNone));
    f.voddCategoryDragOver(NodePoint(f, sub), over, TVDropTypes{vdtFiles});
    QCOMPARE(over, std::uint32_t(vdeCopy));
    QVERIFY(Drop(f.voddCategory->OnSimpleDrop, f.voddCategory, files, NodePoint(f, sub), effect));
    QCOMPARE(effect, std::uint32_t(vdeCopy));
    QCOMPARE(PhotoCount(sub), 2);
    QCOMPARE(f.SelectedFolder(), root);
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 3);

    // A locked category takes nothing.
    TQENZVFolder* locked = Root(f, 2);
    f.voddCategoryDragOver(NodePoint(f, locked), over, TVDropTypes{vdtFiles});
    QCOMPARE(over, std::uint32_t(vdeNone));
    effect = vdeNone;
    const int imports = Kit<int (*)()>("KitImports")();
    QVERIFY(Drop(f.voddCategory->OnSimpleDrop, f.voddCategory, files, NodePoint(f, locked), effect));
    QCOMPARE(effect, std::uint32_t(vdeNone));
    QCOMPARE(Kit<int (*)()>("KitImports")(), imports);
    QCOMPARE(PhotoCount(locked), 1);
    f.close();
  }

  // A picture no item takes is imported by the program, named after the page's picture link; a
  // later drop of text only imports nothing, and the picture is not imported again.
  void aPictureFromAWebPageThenTextOnly() {
    TMainForm f;
    Start(f);
    TQENZVFolder* root = Root(f, 0);
    Select(f, root);
    QMimeData web;
    QImage picture(150, 100, QImage::Format_RGB32);
    picture.fill(0xff3366cc);
    web.setImageData(picture);
    web.setHtml(QStringLiteral("<html><head><title>猫的页面</title></head><body>"
                               "<img alt=\"x\" src=\"http://www.example.com/p/Cat.JPG\"></body></html>"));
    std::uint32_t effect = vdeNone;
    QVERIFY(Drop(f.voddPhotos->OnSimpleDrop, f.voddPhotos, web, QPoint(), effect));
    QCOMPARE(PhotoCount(root), 3);
    TQENZVPhoto* photo = LastPhoto(root);
    QCOMPARE(QString::fromStdString(photo->FileName), QStringLiteral("Cat.bmp"));
    QCOMPARE(QString::fromStdString(photo->Title), QStringLiteral("Cat"));
    QCOMPARE(photo->Width, std::uint16_t(150));
    std::string note;
    QVERIFY(GetThumbnail(*photo, note, nullptr));
    QVERIFY(QString::fromStdString(note).contains(QStringLiteral("完整的图片链接：http://www.example.com/p/Cat.JPG\r\n")));
    QVERIFY(f.Document->File()->Modified);  // not saved
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 3);

    // A picture alone is named "NoName.bmp"; a page fragment without a picture brings nothing.
    QMimeData bare;
    bare.setImageData(picture);
    QVERIFY(Drop(f.voddPhotos->OnSimpleDrop, f.voddPhotos, bare, QPoint(), effect));
    QCOMPARE(PhotoCount(root), 4);
    QCOMPARE(QString::fromStdString(LastPhoto(root)->FileName), QStringLiteral("NoName.bmp"));
    QMimeData page;
    page.setHtml(QStringLiteral("<p>words</p>"));
    QVERIFY(Drop(f.voddPhotos->OnSimpleDrop, f.voddPhotos, page, QPoint(), effect));
    QVERIFY(KitLastDrop(2).contains(QStringLiteral("StartFragment:")));
    QCOMPARE(PhotoCount(root), 4);

    QMimeData text;
    text.setText(QStringLiteral("just words"));
    QVERIFY(Drop(f.voddPhotos->OnSimpleDrop, f.voddPhotos, text, QPoint(), effect));
    QCOMPARE(KitLastDrop(0), QStringLiteral("just words"));
    QCOMPARE(KitLastDrop(4), QString());
    QCOMPARE(PhotoCount(root), 4);
    f.Document->File()->Save();
    f.close();
  }

  // One album file dropped goes to the album import; two go nowhere; a damaged one is reported
  // once the drop is over and the drop counts as failed.
  void albumFilesDropped() {
    const QString other = Dir + QStringLiteral("/other.ZVF");
    {
      auto* index = new TQENZVIndex;
      TVDSFile file(new TVDSHeaderBase, index);
      file.NewFile(other.toStdString());
      auto* r = new TQENZVFolder(index, nullptr);
      r->SetName("外来");
      index->Add(r);
      file.Save();
    }
    const QString damaged = Dir + QStringLiteral("/damaged.zvf");
    {
      QFile d(damaged);
      QVERIFY(d.open(QIODevice::WriteOnly));
      d.write("not an album");
    }
    TMainForm f;
    Start(f);
    Select(f, Root(f, 0));
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(other), QUrl::fromLocalFile(AlbumPath)});
    std::uint32_t effect = vdeNone;
    QVERIFY(Drop(f.voddPhotos->OnSimpleDrop, f.voddPhotos, two, QPoint(), effect));
    QCOMPARE(static_cast<TQENZVIndex*>(f.Document->File()->Index())->RootCount(), 3);

    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(other)});
    Dlg->Handlers[QStringLiteral("HintDlg")].push_back([](QDialog* d) { d->accept(); });
    QVERIFY(Drop(f.voddPhotos->OnSimpleDrop, f.voddPhotos, one, QPoint(), effect));
    QCOMPARE(static_cast<TQENZVIndex*>(f.Document->File()->Index())->RootCount(), 4);
    QCOMPARE(QString::fromStdString(Root(f, 3)->Name()), QStringLiteral("外来"));

    QMimeData bad;
    bad.setUrls({QUrl::fromLocalFile(damaged)});
    Dlg->Answers.push_back(QMessageBox::Ok);
    const std::size_t calls = Dlg->Calls.size();
    QVERIFY(!Drop(f.voddPhotos->OnSimpleDrop, f.voddPhotos, bad, QPoint(), effect));
    QCOMPARE(Dlg->Calls.size(), calls);  // not yet: the drop is still being handled
    QCoreApplication::processEvents();
    QCOMPARE(Dlg->Calls.size(), calls + 1);
    QCOMPARE(Dlg->Calls.back().Kind, TScriptedDlgService::TCall::Message);
    f.close();
  }
};

QTEST_MAIN(TestMainDPlugins)
#include "tst_MainDPlugins.moc"
