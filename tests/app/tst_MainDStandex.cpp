// The main window with the real Standex library in its Plug-ins folder: a category exported to a
// folder with an HTML index filled by the index filter, and files dropped from the file manager.
#include "PlugInTestAlbum.h"
#include "Common/VOleDragDrop.h"
#include "app/FltGrpD.h"
#include "plugins/ZvFilterGroup.h"
#include "plugins/Zvpluginsu.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>

using namespace plugin_test;

namespace {

QStringList Lines(const QString& path) {
  QString text = QString::fromUtf8(Bytes(path));
  QStringList lines = text.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

class TestMainDStandex : public QObject, TAlbumTestCase {
  Q_OBJECT

 private slots:
  void initTestCase() { InitOnce(); }
  void init() { Begin(); }
  void cleanup() { Env.End(); }

  void exportACategoryWithAnIndexFilledByTheIndexFilter() {
    TMainForm f;
    album::Start(f, AlbumPath);
    Select(f, Root(f, 0));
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
    QCOMPARE(f.DocFileName(), AlbumPath);
    f.close();
  }

  void filesDroppedFromTheFileManagerGoThroughStandex() {
    TMainForm f;
    album::Start(f, AlbumPath);
    TQENZVFolder* root = Root(f, 0);
    Select(f, root);
    const QString folder = Dir + QStringLiteral("/trip");
    BmpFile(folder + QStringLiteral("/a.bmp"));
    BmpFile(folder + QStringLiteral("/x/b.bmp"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder)});
    TVDropTypes kinds;
    for (const TVDropFormat& format : TVOleDropTarget::EnumFormats(&data)) kinds.Include(format.Kind);
    std::uint32_t effect = vdeNone;
    f.voddPhotos->OnSimpleDrop(f.voddPhotos, &data, 0, QPoint(), effect, kinds);
    QCOMPARE(effect, std::uint32_t(vdeCopy));
    // The folder became a category below the selected one, its sub-folder one below that.
    TQENZVFolder* trip = root->FindChild("trip");
    QVERIFY(trip);
    QCOMPARE(PhotoCount(trip), 1);
    QVERIFY(trip->FindChild("x"));
    QCOMPARE(PhotoCount(trip->FindChild("x")), 1);
    QVERIFY(!f.FileDoc->Modified);  // saved
    f.close();
  }
};

QTEST_MAIN(TestMainDStandex)
#include "tst_MainDStandex.moc"
