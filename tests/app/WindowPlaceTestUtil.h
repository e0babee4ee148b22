// What the window-placing tests share: the frame as the placing counts it, crafted settings and a
// small album to start with.
#pragma once

#include "AppTestEnv.h"
#include "MainFormAlbum.h"
#include "app/WindowPlace.h"
#include "store/ZVDataUConfig.h"

#include <QFile>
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

}  // namespace placetest
