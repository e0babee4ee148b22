// What the window-placing tests share: the frame as the placing counts it, crafted settings and a
// small album to start with.
#pragma once

#include "AppTestEnv.h"
#include "MainFormAlbum.h"
#include "app/WindowPlace.h"
#include "store/ZVDataUConfig.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <QWidget>

#include <utility>
#include <vector>

namespace placetest {

// The window's frame rectangle as the placing counts it.
inline QRect Outer(const QWidget& w) { return w.geometry().marginsAdded(WindowFrame(&w)); }

inline void WriteSettings(const std::vector<std::pair<const char*, int>>& values) {
  TVRegistry reg;
  reg.OpenKey(kZorvaleKey, true);
  for (const auto& [name, value] : values) reg.WriteInteger(name, value);
}

// An album of one category in the test's home folder, made at the first call.
inline QString Album(TAppTestEnv& Env) {
  const QString path = Env.Home.filePath(QStringLiteral("a.zvf"));
  if (!QFile::exists(path))
    album::Make(path, [](TVDSFile&, TQENZVIndex& index) { album::Folder(index, nullptr, "相册"); });
  return path;
}

// Runs the test object's slots on the screens that Screens describes (the offscreen platform's
// JSON list), in an application made for them.
template <class TTest>
int RunOnScreens(int argc, char* argv[], const char* Screens) {
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("screens.json"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  file.write(Screens);
  file.close();
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
  QApplication app(argc, argv);
  TTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace placetest
