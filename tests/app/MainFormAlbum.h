// Albums for the main window's tests, made by the tests themselves: categories, photos with a
// few stored bytes or imported from small BMP files, and locked roots; and the window started
// with such an album open.
#pragma once

#include "AppTestEnv.h"
#include "Common/VListViewEx.h"
#include "app/MainD.h"
#include "plugins/Zvpluginscomm.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QLabel>
#include <QTreeWidget>
#include <QtTest>

#include <cstring>
#include <functional>

namespace album {

// What every main-window test holds: the test environment, the script of the dialog service and
// a folder of its own for the albums of each test function.
struct TWindowTest {
  TAppTestEnv Env;
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script
  QString Dir;

  void Begin() {
    Dir = Env.Home.filePath(QStringLiteral("albums %1").arg(QTest::currentTestFunction()));
    QVERIFY(QDir().mkpath(Dir));
    Env.Begin();
  }
  QString Path(const char* name) const { return Dir + QLatin1Char('/') + QString::fromUtf8(name); }
};

// Builds an album at path; fill adds what it holds. Locked roots are locked by fill through
// SetFolderPassword after their photos are in.
inline void Make(const QString& path, const std::function<void(TVDSFile&, TQENZVIndex&)>& fill) {
  auto* index = new TQENZVIndex;
  TVDSFile file(new TVDSHeaderBase, index);
  file.NewFile(path.toStdString());
  file.Save();
  fill(file, *index);
  file.Save();
}

inline TQENZVFolder* Folder(TQENZVIndex& index, TQENZVFolder* parent, const char* name) {
  auto* f = new TQENZVFolder(&index, parent);
  f->SetName(name);
  index.Add(f);
  return f;
}

// A photo whose chunk holds size bytes (none when size is 0).
inline TQENZVPhoto* Photo(TVDSFile& file, TQENZVIndex& index, TQENZVFolder* folder, const char* title,
                          std::uint32_t size = 64, const char* fileName = "p.jpg") {
  auto* photo = new TQENZVPhoto(folder);
  photo->Title = title;
  photo->FileName = fileName;
  photo->Width = 640;
  photo->Height = 480;
  photo->Date = 45000.5;  // 2023-03-15 12:00
  if (size) {
    TVDSChunk c(size, GetFolderKey(folder), false);
    std::memset(c.Payload()->Memory(), 0x5a, size);
    photo->SetChunkPos(file.AddChunk(c, 0));
  }
  index.Add(photo);
  return photo;
}

// A photo (as Photo) whose thumbnail stream holds no picture of its own: its thumbnail is drawn
// from its picture when shown.
inline TQENZVPhoto* PhotoWithoutThumbnail(TVDSFile& file, TQENZVIndex& index, TQENZVFolder* folder,
                                          const char* title) {
  TQENZVPhoto* photo = Photo(file, index, folder, title);
  photo->ThumbPlain = true;
  SetThumbnail(*photo, "", nullptr);
  return photo;
}

// A picture file the built-in BMP format reads.
inline QString Bmp(const QString& path, int width = 120, int height = 90) {
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(QColor(30, 120, 200));
  if (!img.save(path, "BMP")) qFatal("cannot write %s", qPrintable(path));
  return path;
}

inline QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Shows the window with the album given on its command line.
inline void Start(TMainForm& f, const QString& path) {
  f.CommandLine = {QByteArrayLiteral("Zorvale"), path.toUtf8()};
  f.show();
  QTest::qWait(1);
  QCoreApplication::processEvents();
}

inline QTreeWidgetItem* Node(TMainForm& f, const char* name) {
  const auto found = f.tvCategory->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
  return found.value(0);
}

inline QPair<int, int> Images(QTreeWidgetItem* node) {
  return {node->data(0, TMainForm::NodeImageRole).toInt(), node->data(0, TMainForm::NodeSelectedImageRole).toInt()};
}

inline QString Panel(TMainForm& f, int i) { return f.sbMainPanels[i]->text(); }

// A key to the window that Qt holds active (a menu that is open has the keys), then the event
// loop runs as it does between two keys of the user's.
inline void KeyToActive(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
  QWidget* active = QApplication::activeWindow();
  QVERIFY(active);
  QTest::keyClick(active->windowHandle(), key, mods);
  QCoreApplication::processEvents();
}

// Ends an in-place edit with keys: "Return", "Escape", or a menu taking the keys, "Alt+P" or
// "Alt+F" followed by as many Escapes as End names ("Alt+P Escape Escape").
inline void EndEditWithKeys(const QString& end) {
  if (end.startsWith("Alt+")) {
    KeyToActive(end.startsWith("Alt+P") ? Qt::Key_P : Qt::Key_F, Qt::AltModifier);
    QVERIFY(QApplication::activePopupWidget());
    for (qsizetype i = end.count("Escape"); i > 0; --i) KeyToActive(Qt::Key_Escape);
    QVERIFY(!QApplication::activePopupWidget());
  } else {
    KeyToActive(end == "Return" ? Qt::Key_Return : Qt::Key_Escape);
  }
}

// The rows of a table over the ways an in-place edit ends, in the column "end": the keys that
// EndEditWithKeys takes, and Click (a click on another item).
inline void EditEndRows(const char* Click) {
  QTest::addColumn<QString>("end");
  for (const char* end : {"Return", "Escape", Click, "Alt+P Escape", "Alt+P Escape Escape", "Alt+F Escape"})
    QTest::newRow(end) << QString::fromLatin1(end);
}

}  // namespace album
