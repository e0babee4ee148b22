// What the main window's plug-in tests share: a small album of BMP photos (hostile names, a
// photo without its picture and a locked category included), picture files, and helpers on the
// started window.
#pragma once

#include "AppTestEnv.h"
#include "MainFormAlbum.h"
#include "app/AlbumDocument.h"
#include "plugins/Zvpluginsu.h"
#include "tests/ModalAct.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>

namespace plugin_test {

using album::Bytes;

// A picture file (its folder made when missing); pictures of other sizes hold other bytes.
inline QString BmpFile(const QString& path, int width = 120, int height = 90) {
  QDir().mkpath(QFileInfo(path).path());
  return album::Bmp(path, width, height);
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
    P1 = BmpFile(pictures + "/p1.bmp", 120, 90);
    P2 = BmpFile(pictures + "/p2.bmp", 121, 90);
    P3 = BmpFile(pictures + "/p3.bmp", 122, 90);
    album::Make(path, [&](TVDSFile& file, TQENZVIndex& index) {
      auto photo = [&](TQENZVFolder* parent, const QString& source, const char* stored) {
        auto p = std::make_unique<TQENZVPhoto>(parent);
        const std::string src = source.toStdString();
        const TQENZVPIImportItemData item{src.c_str(), stored, "t", ""};
        ImportFromFile(*p, item);
        index.Add(p.release());
      };
      TQENZVFolder* root = album::Folder(index, nullptr, "相册");
      photo(root, P1, "p1.bmp");
      photo(root, P1, "p1.bmp");
      TQENZVFolder* sub = album::Folder(index, root, "子");
      photo(sub, P2, "p2.bmp");
      photo(album::Folder(index, sub, ".."), P3, "../../x.bmp");
      TQENZVFolder* bad = album::Folder(index, nullptr, "坏");
      photo(bad, P1, "good.bmp");
      auto* lost = new TQENZVPhoto(bad);
      lost->FileName = "lost.bmp";
      index.Add(lost);
      TQENZVFolder* locked = album::Folder(index, nullptr, "私人");
      photo(locked, P2, "s.bmp");
      file.Save();
      SetFolderPassword(*locked, "", "pw");
    });
  }
};


// Acts on a window that runs its own modal loop (a plug-in's dialog, the About box) as soon as
// it is up.
inline void OnModal(const char* className, std::function<void(QWidget*)> act) {
  ActOnModal(
      [className](QWidget* modal) {
        return QLatin1String(modal->metaObject()->className()) == QLatin1String(className);
      },
      std::move(act));
}

// What each test class of the plug-in runs holds: the settings and script, a folder per test,
// and the album in it.
struct TAlbumTestCase {
  TAppTestEnv Env;
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script
  QString Dir;
  TAlbum Album;
  QString AlbumPath;

  // Once: the plug-ins of this program's folder, loaded as start-up loads them (the album's
  // formats come from them; the windows' start-up finds them loaded).
  void InitOnce() {
    Env.InitOnce();
    // No limit on the wait for the libraries' info entries: no result hangs on how soon a thread runs.
    GetPIManager()->InfoTimeoutMs = std::numeric_limits<int>::max();
    GetPIManager()->LoadPlugIns((QCoreApplication::applicationDirPath() + QStringLiteral("/Plug-ins/")).toStdString());
  }
  void Begin() {
    Dir = Env.Home.filePath(QStringLiteral("t %1").arg(QTest::currentTestFunction()));
    QDir().mkpath(Dir);
    Env.Begin();
    AlbumPath = Dir + QStringLiteral("/album.zvf");
    Album.Make(AlbumPath, Dir + QStringLiteral("/pictures"));
  }
};

inline TQENZVFolder* Root(TMainForm& f, int i) {
  return static_cast<TQENZVFolder*>(static_cast<TQENZVIndex*>(f.Document->File()->Index())->Roots()[i]);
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
inline TQENZVPhoto* LastPhoto(TQENZVFolder* folder) {
  TQENZVPhoto* last = nullptr;
  for (auto* c : folder->Children())
    if (auto* p = dynamic_cast<TQENZVPhoto*>(c)) last = p;
  return last;
}

}  // namespace plugin_test
