// What the main window's plug-in tests share: a small album of BMP photos (hostile names, a
// photo without its picture and a locked category included), picture files, and the window
// started with that album open.
#pragma once

#include "AppTestEnv.h"
#include "app/MainD.h"
#include "app/WelcomeD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace plugin_test {

inline QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A picture file of a few pixels more than a thumbnail.
inline QString BmpFile(const QString& path, QRgb colour) {
  QDir().mkpath(QFileInfo(path).path());
  QImage image(120, 90, QImage::Format_RGB32);
  image.fill(colour);
  image.save(path, "BMP");
  return path;
}

// Everything below a folder, as paths relative to it.
inline QStringList FilesBelow(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
  out.sort();
  return out;
}

// The album of the tests:
//   相册: p1.bmp, another p1.bmp
//     子: p2.bmp
//       ..: a photo stored as "../../x.bmp"
//   坏: good.bmp, a photo without its picture ("lost.bmp")
//   私人 (locked with "pw"): s.bmp
struct TAlbum {
  QString Pictures;
  QString P1, P2, P3;

  void Make(const QString& path, const QString& pictures) {
    Pictures = pictures;
    P1 = BmpFile(pictures + "/p1.bmp", 0xff2060a0);
    P2 = BmpFile(pictures + "/p2.bmp", 0xff40a060);
    P3 = BmpFile(pictures + "/p3.bmp", 0xffa06020);
    auto* index = new TQENZVIndex;
    TVDSFile file(new TVDSHeaderBase, index);
    file.NewFile(path.toStdString());
    file.Save();
    auto folder = [&](const char* name, TQENZVFolder* parent) {
      auto* f = new TQENZVFolder(index, parent);
      f->SetName(name);
      index->Add(f);
      return f;
    };
    auto photo = [&](TQENZVFolder* parent, const QString& source, const char* stored) {
      auto p = std::make_unique<TQENZVPhoto>(parent);
      const std::string src = source.toStdString();
      const TQENZVPIImportItemData item{src.c_str(), stored, "t", ""};
      ImportFromFile(*p, item);
      index->Add(p.release());
    };
    TQENZVFolder* root = folder("相册", nullptr);
    photo(root, P1, "p1.bmp");
    photo(root, P1, "p1.bmp");
    TQENZVFolder* sub = folder("子", root);
    photo(sub, P2, "p2.bmp");
    photo(folder("..", sub), P3, "../../x.bmp");
    TQENZVFolder* bad = folder("坏", nullptr);
    photo(bad, P1, "good.bmp");
    auto* lost = new TQENZVPhoto(bad);
    lost->FileName = "lost.bmp";
    index->Add(lost);
    TQENZVFolder* locked = folder("私人", nullptr);
    photo(locked, P2, "s.bmp");
    file.Save();
    SetFolderPassword(*locked, "", "pw");
    file.Save();
  }
};


// Acts on a window that runs its own modal loop (a plug-in's dialog, the About box) as soon as
// it is up.
inline void OnModal(const char* className, std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  auto deadline = std::make_shared<QDeadlineTimer>(10000);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && QLatin1String(modal->metaObject()->className()) == QLatin1String(className)) {
      timer->stop();
      timer->deleteLater();
      act(modal);
    } else if (deadline->hasExpired()) {
      timer->stop();
      timer->deleteLater();
      if (modal) modal->close();
    }
  });
  timer->start();
}

// Shows the window and opens the album through the start choice's open dialog.
inline void StartWith(TMainForm& f, TScriptedDlgService& dlg, const QString& album) {
  dlg.Handlers[QStringLiteral("WelcomeDlg")].push_back([](QDialog* d) {
    auto* w = static_cast<TWelcomeDlg*>(d);
    w->rgTypeButtons->button(2)->click();
    w->Button1->click();
  });
  dlg.Files.push_back(album);
  f.CommandLine = {QStringLiteral("Zorvale")};
  f.show();
  QTest::qWait(1);
  QCoreApplication::processEvents();
}

inline TQENZVFolder* Root(TMainForm& f, int i) {
  return static_cast<TQENZVFolder*>(static_cast<TQENZVIndex*>(f.FileDoc->Index())->Roots()[i]);
}
inline QTreeWidgetItem* Node(TQENZVFolder* folder) { return static_cast<QTreeWidgetItem*>(folder->Data); }
inline void Select(TMainForm& f, TQENZVFolder* folder) { f.tvCategory->setCurrentItem(Node(folder)); }
inline QAction* MenuItem(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) return a;
  return nullptr;
}
inline int PhotoCount(TQENZVFolder* folder) {
  int n = 0;
  for (auto* c : folder->Children()) n += dynamic_cast<TQENZVPhoto*>(c) ? 1 : 0;
  return n;
}

}  // namespace plugin_test
