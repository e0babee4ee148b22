// What the main window's benchmarks share: their settings in a private folder, a 1000 x 700 main
// window on a new album saved there with one category, and painting its photo list.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <string>

#include "Common/VListViewEx.h"
#include "Common/VRegistry.h"
#include "app/AlbumDocument.h"
#include "app/MainD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

struct TMainFormSetup {
  QTemporaryDir Home;
  TMainForm* Form = nullptr;
  TQENZVIndex* Index = nullptr;
  TQENZVFolder* Folder = nullptr;

  TMainFormSetup() {
    qputenv("XDG_CONFIG_HOME", Home.filePath("config").toUtf8());
    TVRegistry::SetStorageFileName(Home.filePath("registry.ini").toStdString());
  }
  // The window, not shown yet, with its album on disk (so that the first show asks for none)
  // holding the category Name.
  void MakeForm(const std::string& Name) {
    Form = new TMainForm;
    Form->resize(1000, 700);
    Form->Document->File()->NewFile(Home.filePath("bench.zvf").toStdString());
    Form->Document->File()->Save();
    Index = static_cast<TQENZVIndex*>(Form->Document->File()->Index());
    Folder = new TQENZVFolder(Index, nullptr);
    Folder->SetName(Name);
    Index->Add(Folder);
  }
  ~TMainFormSetup() {
    if (!Form) return;
    // Nothing asks to save the benchmark's album on the way out.
    Form->Document->File()->Modified = false;
    delete Form;
  }
  TMainFormSetup(const TMainFormSetup&) = delete;
  TMainFormSetup& operator=(const TMainFormSetup&) = delete;
};

// Paints what the list shows now, as the next screen update would.
inline void PaintPhotoList(TMainForm& f) {
  QApplication::processEvents();
  benchmark::DoNotOptimize(f.lvPhotos->ActiveView()->viewport()->grab());
}
