// What the window tests set up: a scripted dialog service for each test and, for the main
// window, settings and file associations kept inside a temporary folder.
#pragma once

#include "Common/VRegistry.h"
#include "app/DlgService.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

inline constexpr char kZorvaleKey[] = "Software\\Varnel Studio\\QEN\\Zorvale";

struct TAppTestEnv {
  QTemporaryDir Home;
  TScriptedDlgService* Dlg = nullptr;

  // Once per test program: settings and associations go below Home.
  void InitOnce() {
    qputenv("XDG_CONFIG_HOME", Home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", Home.filePath("data").toUtf8());
    TVRegistry::SetStorageFileName(Home.filePath("registry.ini").toStdString());
  }
  // Before each test: fresh settings that open no browser and register no file type, and a new
  // script.
  void Begin() {
    QFile::remove(Home.filePath("registry.ini"));
    {
      TVRegistry reg;
      reg.OpenKey(kZorvaleKey, true);
      reg.WriteString("UpdatePage", "about:blank");
      reg.WriteInteger("Associate", 0);
    }
    Dlg = new TScriptedDlgService;
    SetDlgService(Dlg);
  }
  // After each test: every question found its answer.
  void End() {
    const int unscripted = Dlg->Unscripted;
    SetDlgService(nullptr);
    delete Dlg;
    Dlg = nullptr;
    QCOMPARE(unscripted, 0);
  }
};
