// The main window with the real Standex library in its Plug-ins folder: a category exported to a
// folder with an HTML index filled by the index filter, and files dropped from the file manager.
#include "PlugInTestAlbum.h"
#include "Common/VOleDragDrop.h"
#include "app/AlbumDocument.h"
#include "app/BoxLayer.h"
#include "app/FltGrpD.h"
#include "app/PViewD.h"
#include "plugins/ZvFilterGroup.h"
#include "plugins/Zvpluginsu.h"

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>
#include <QWindow>

using namespace plugin_test;

namespace {

QStringList Lines(const QString& path) {
  QString text = QString::fromUtf8(Bytes(path));
  QStringList lines = text.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Drops the data on the photo list as the drop target hands it over; the effect the drag source
// is told.
std::uint32_t DropOnPhotos(TMainForm& f, const QMimeData& data) {
  TVDropTypes kinds;
  for (const TVDropFormat& format : TVOleDropTarget::EnumFormats(&data)) kinds.Include(format.Kind);
  std::uint32_t effect = vdeNone;
  f.voddPhotos->OnSimpleDrop(f.voddPhotos, &data, 0, QPoint(), effect, kinds);
  return effect;
}

}  // namespace

class TestMainDStandex : public QObject, TAlbumTestCase {
  Q_OBJECT

  // Opens the test album in the window and selects its first category, which it returns.
  TQENZVFolder* StartOnFirstCategory(TMainForm& f) {
    album::Start(f, AlbumPath);
    TQENZVFolder* root = Root(f, 0);
    Select(f, root);
    return root;
  }

 private slots:
  void initTestCase() { InitOnce(); }
  void init() { Begin(); }
  void cleanup() { Env.End(); }

  void exportACategoryWithAnIndexFilledByTheIndexFilter() {
    TMainForm f;
    StartOnFirstCategory(f);
    const QString target = Dir + QStringLiteral("/web");
    QVERIFY(QDir().mkpath(target));
    IPlugInsFilter* indexFilter = nullptr;
    for (IVPlugInsItem* item : GetPIManager()->GetItems())
      if (item->GetName() == "ExportIndex") indexFilter = dynamic_cast<IPlugInsFilter*>(item);
    QVERIFY(indexFilter);
    Dlg->Handlers[QStringLiteral("FilterGrpDlg")].push_back([&](QDialog* d) {
      AddFilterItem(*static_cast<TFilterGrpDlg*>(d)->FGroup, indexFilter);
      d->accept();
    });
    OnModal("TExportPicDlg", [&](QWidget* w) {
      w->findChild<QLineEdit*>("editPath")->setText(target);
      w->findChild<QCheckBox*>("chkFilterGroup")->setChecked(true);
      w->findChild<QPushButton*>("btnFGConfig")->click();
      w->findChild<QCheckBox*>("chkGenerate")->setChecked(true);
      w->findChild<QRadioButton*>("rbHTML")->setChecked(true);
      w->findChild<QLineEdit*>("editURLPrefix")->setText(QStringLiteral("http://h/"));
      w->findChild<QPushButton*>("Button3")->click();
    });
    QAction* item = MenuItem(f.miCatExport, QStringLiteral("(&0). 本地文件或目录导出"));
    QVERIFY(item);
    item->trigger();
    QCOMPARE(FilesBelow(target), (QStringList{QStringLiteral("index.htm"), QStringLiteral("相册/p1(1).bmp"),
                                              QStringLiteral("相册/p1.bmp"), QStringLiteral("相册/子/_../.._.._x.bmp"),
                                              QStringLiteral("相册/子/p2.bmp")}));
    QCOMPARE(Bytes(target + QStringLiteral("/相册/p1.bmp")), Bytes(Album.P1));
    const QStringList index = Lines(target + QStringLiteral("/index.htm"));
    QCOMPARE(index.size(), 4);
    QCOMPARE(index[0], QStringLiteral("<img src=\"http://h/p1.bmp\" width=120 height=90><BR>"));
    QCOMPARE(f.Document->FileName(), AlbumPath);
    f.close();
  }

  // The library's own windows, its export dialog and the warning it shows itself, come above a
  // window of the program that stays on top while it is up.
  void theLibrarysOwnWindowsComeAboveAWindowOnTop() {
    TBoxLayer layer;
    TMainForm f;
    StartOnFirstCategory(f);
    QWidget onTop(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    onTop.show();
    auto handleOnTop = [](QWidget* w) {
      return w->windowHandle() && w->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
    };
    bool dlgOnTop = false, boxOnTop = false;
    QString warning;
    OnModal("QMessageBox", [&](QWidget* box) {
      warning = static_cast<QMessageBox*>(box)->text();
      boxOnTop = handleOnTop(box);
      QTest::keyClick(box, Qt::Key_Return);
    });
    OnModal("TExportPicDlg", [&](QWidget* w) {
      dlgOnTop = handleOnTop(w);
      w->findChild<QLineEdit*>("editPath")->clear();
      w->findChild<QPushButton*>("Button3")->click();
      QTest::keyClick(w, Qt::Key_Escape);
    });
    MenuItem(f.miCatExport, QStringLiteral("(&0). 本地文件或目录导出"))->trigger();
    QVERIFY(dlgOnTop);
    QCOMPARE(warning, QStringLiteral("目标路径不存在！"));
    QVERIFY(boxOnTop);
    f.close();
  }

  // The library's About boxes, each through its item of the help menu (the library's About
  // command with the program's window as owner), and its own dialogs stand over the program's
  // window, centred on it; each is closed with the keyboard.
  void theLibrarysWindowsStandOverTheProgramsWindow() {
    TMainForm f;
    StartOnFirstCategory(f);
    f.setGeometry(150, 90, 560, 440);
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QRect main = f.frameGeometry();
    auto where = [](const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
    // What is wrong with the window shown, or nothing.
    auto shows = [&](QMenu* menu, const QString& text, const char* window) -> QString {
      QRect placed;
      QWidget* owner = nullptr;
      bool seen = false;
      ActOnModal([window](QWidget* w) { return QLatin1String(w->metaObject()->className()) == QLatin1String(window); },
                 [&](QWidget* w) {
                   placed = w->frameGeometry();
                   owner = w->parentWidget();
                   QTest::keyClick(w, Qt::Key_Escape);
                 },
                 &seen);
      QAction* item = MenuItem(menu, text);
      if (!item) return text + QStringLiteral(": no such item");
      item->trigger();
      if (!seen) return text + QStringLiteral(": no window");
      const QString at = text + QStringLiteral(": ") + where(placed) + QStringLiteral(" over ") + where(main);
      if (owner != &f) return at + QStringLiteral(", owned by another window");
      const bool centred =
          qAbs(placed.center().x() - main.center().x()) <= 1 && qAbs(placed.center().y() - main.center().y()) <= 1;
      return main.contains(placed) && centred ? QString() : at;
    };
    QCOMPARE(shows(f.miAboutFormat, QStringLiteral("(&0). JPEG文件格式"), "TAboutDlg"), QString());
    QCOMPARE(shows(f.miAboutImport, QStringLiteral("(&0). 本地文件或目录导入"), "TAboutDlg"), QString());
    QCOMPARE(shows(f.miAboutExport, QStringLiteral("(&0). 本地文件或目录导出"), "TAboutDlg"), QString());
    QCOMPARE(shows(f.miAboutFilter, QStringLiteral("(&0). 生成导出索引文件"), "TAboutDlg"), QString());
    QCOMPARE(shows(f.miCatImport, QStringLiteral("(&0). 本地文件或目录导入"), "TImportPicDlg"), QString());
    QCOMPARE(shows(f.miCatExport, QStringLiteral("(&0). 本地文件或目录导出"), "TExportPicDlg"), QString());
    f.close();
  }

  void filesDroppedFromTheFileManagerGoThroughStandex() {
    TMainForm f;
    TQENZVFolder* root = StartOnFirstCategory(f);
    const QString folder = Dir + QStringLiteral("/trip");
    BmpFile(folder + QStringLiteral("/a.bmp"));
    BmpFile(folder + QStringLiteral("/x/b.bmp"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder)});
    QCOMPARE(DropOnPhotos(f, data), std::uint32_t(vdeCopy));
    // The folder became a category below the selected one, its sub-folder one below that.
    TQENZVFolder* trip = root->FindChild("trip");
    QVERIFY(trip);
    QCOMPARE(PhotoCount(trip), 1);
    QVERIFY(trip->FindChild("x"));
    QCOMPARE(PhotoCount(trip->FindChild("x")), 1);
    QVERIFY(!f.Document->File()->Modified);  // saved
    f.close();
  }

  // A dropped list of files and a folder, with a damaged file among them: the files before and
  // after it come in, in order, and the message names only that file.
  void aDroppedListWithADamagedFileInTheMiddle() {
    TMainForm f;
    TQENZVFolder* root = StartOnFirstCategory(f);
    const int before = PhotoCount(root);
    const QString dir = Dir + QStringLiteral("/drop");
    QList<QUrl> urls;
    for (int i = 0; i < 9; ++i) {
      const QString name = dir + QStringLiteral("/d%1.bmp").arg(i);
      BmpFile(name, 130 + i, 90);
      urls << QUrl::fromLocalFile(name);
    }
    BmpFile(dir + QStringLiteral("/more/m.bmp"), 125, 90);
    urls.insert(3, QUrl::fromLocalFile(dir + QStringLiteral("/more")));
    const QString damaged = dir + QStringLiteral("/d5.bmp");
    QFile spoil(damaged);
    QVERIFY(spoil.open(QIODevice::WriteOnly) && spoil.write("BM\x01\x02\x03\x04\x05\x06\x07\x08", 10) == 10);
    spoil.close();
    QMimeData data;
    data.setUrls(urls);
    Dlg->Answers.push_back(QMessageBox::Ok);
    QCOMPARE(DropOnPhotos(f, data), std::uint32_t(vdeCopy));
    const QString failures = Dlg->Calls.back().Text;
    QVERIFY2(failures.startsWith(QStringLiteral("下列文件未能导入：\n") + damaged + QStringLiteral(": ")), qPrintable(failures));
    QCOMPARE(failures.count(QLatin1Char('\n')), 1);
    QStringList names;
    std::vector<int> widths;
    for (auto* c : root->Children())
      if (auto* p = dynamic_cast<TQENZVPhoto*>(c)) {
        names << QString::fromStdString(p->FileName);
        widths.push_back(p->Width);
      }
    QCOMPARE(PhotoCount(root), before + 8);
    QCOMPARE(names.mid(before), QStringList({"d0.bmp", "d1.bmp", "d2.bmp", "d3.bmp", "d4.bmp", "d6.bmp", "d7.bmp",
                                             "d8.bmp"}));
    QCOMPARE(std::vector<int>(widths.begin() + before, widths.end()), std::vector<int>({130, 131, 132, 133, 134, 136, 137, 138}));
    QVERIFY(root->FindChild("more"));
    QCOMPARE(PhotoCount(root->FindChild("more")), 1);
    f.close();
  }

  // A picture dragged out of an image editor or a browser comes without a file: the program
  // imports it and only then tells the source "copy"; a page fragment whose picture came without
  // its data is refused with a message.
  void aPictureDroppedWithoutAFile() {
    TMainForm f;
    TQENZVFolder* root = StartOnFirstCategory(f);
    const int before = PhotoCount(root);
    auto drop = [&](const QMimeData& data) { return DropOnPhotos(f, data); };
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(0xff20a040);
    QMimeData image;
    image.setImageData(picture);
    QCOMPARE(drop(image), std::uint32_t(vdeCopy));
    QCOMPARE(PhotoCount(root), before + 1);
    QCOMPARE(LastPhoto(root)->Width, std::uint16_t(120));

    QMimeData page;
    page.setImageData(picture);
    page.setHtml(QStringLiteral("<img src=\"http://example.com/a/Bird.png\">"));
    QCOMPARE(drop(page), std::uint32_t(vdeCopy));
    QCOMPARE(PhotoCount(root), before + 2);
    QCOMPARE(QString::fromStdString(LastPhoto(root)->FileName), QStringLiteral("Bird.bmp"));

    QMimeData link;
    link.setHtml(QStringLiteral("<img src=\"http://example.com/a/Fish.png\">"));
    Dlg->Answers.push_back(QMessageBox::Ok);
    QCOMPARE(drop(link), std::uint32_t(vdeNone));
    QCOMPARE(PhotoCount(root), before + 2);
    QTRY_COMPARE(Dlg->CountMessages(QStringLiteral("拖入的内容中没有可以导入的图片！")), 1);
    f.Document->File()->Save();
    f.close();
  }

  // JPEGs dropped as files: one past the old 64 Mpx mark, one over the limit, one that is not a
  // JPEG. All three are stored as they are; the viewer shows the first and says what is wrong
  // with the others, the import names the one too large.
  void largeAndUnreadableJpegs() {
    TMainForm f;
    TQENZVFolder* root = StartOnFirstCategory(f);
    const QString dir = Dir + QStringLiteral("/big");
    QVERIFY(QDir().mkpath(dir));
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(0xff808080);
    // A 20000 x 20000 frame: a small JPEG whose frame header names that size.
    QByteArray data;
    {
      QBuffer buffer(&data);
      buffer.open(QIODevice::WriteOnly);
      QVERIFY(small.save(&buffer, "JPG"));
    }
    const qsizetype sof = data.indexOf("\xFF\xC0");
    QVERIFY(sof > 0);
    for (int i : {5, 7}) {
      data[sof + i] = char(20000 >> 8);
      data[sof + i + 1] = char(20000 & 0xFF);
    }
    auto write = [&](const QString& name, const QByteArray& bytes) {
      QFile file(dir + QLatin1Char('/') + name);
      QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    };
    write(QStringLiteral("huge.jpg"), data);
    write(QStringLiteral("junk.jpg"), QByteArray(300, 'x'));
    write(QStringLiteral("empty.jpg"), QByteArray());
    QImage wide(8200, 8200, QImage::Format_Grayscale8);
    wide.fill(Qt::darkGray);
    QVERIFY(wide.save(dir + QStringLiteral("/wide.jpg"), "JPG", 50));
    wide = QImage();

    QMimeData drop;
    QList<QUrl> urls;
    for (const char* name : {"huge.jpg", "junk.jpg", "empty.jpg", "wide.jpg"})
      urls << QUrl::fromLocalFile(dir + QLatin1Char('/') + QLatin1String(name));
    drop.setUrls(urls);
    Dlg->Answers.push_back(QMessageBox::Ok);
    QCOMPARE(DropOnPhotos(f, drop), std::uint32_t(vdeCopy));
    QCOMPARE(Dlg->CountMessages(QStringLiteral("下列图片太大，已经导入，但无法显示：\n") + dir +
                                QStringLiteral("/huge.jpg (20000 × 20000)")),
             1);
    QMap<QString, TQENZVPhoto*> photos;
    for (auto* c : root->Children())
      if (auto* p = dynamic_cast<TQENZVPhoto*>(c)) photos[QString::fromStdString(p->FileName)] = p;
    for (const char* name : {"huge.jpg", "junk.jpg", "empty.jpg", "wide.jpg"}) {
      QVERIFY2(photos.contains(QLatin1String(name)), name);
      QVERIFY2(photos[QLatin1String(name)]->GetChunkPos() != 0, name);  // stored, not damaged
    }
    QCOMPARE(photos["huge.jpg"]->Width, std::uint16_t(20000));
    QCOMPARE(photos["wide.jpg"]->Width, std::uint16_t(8200));
    // The add-photos command says so as well.
    Dlg->Files.push_back(dir + QStringLiteral("/huge.jpg"));
    Dlg->Answers.push_back(QMessageBox::Ok);
    f.actPhotoAdd->trigger();
    QCOMPARE(Dlg->CountMessages(QStringLiteral("下列图片太大，已经导入，但无法显示：\n") + dir +
                                QStringLiteral("/huge.jpg (20000 × 20000)")),
             2);

    TPhotoDlg viewer;
    viewer.resize(400, 400);
    viewer.ShowPhoto(photos["wide.jpg"]);
    QVERIFY(viewer.labError->isHidden());
    QCOMPARE(viewer.FBitmap.size(), QSize(8200, 8200));
    viewer.ShowPhoto(photos["huge.jpg"]);
    QCOMPARE(viewer.labError->text(), QStringLiteral("图片太大（20000 × 20000），无法显示！"));
    QVERIFY(viewer.FBitmap.isNull());
    for (const char* name : {"junk.jpg", "empty.jpg"}) {
      viewer.ShowPhoto(photos[QLatin1String(name)]);
      QVERIFY2(!viewer.labError->isHidden(), name);
      QCOMPARE(viewer.labError->text(), QStringLiteral("无法读取此图片！"));
    }
    viewer.ShowPhoto(nullptr);
    f.close();
  }
};

QTEST_MAIN(TestMainDStandex)
#include "tst_MainDStandex.moc"
