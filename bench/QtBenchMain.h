// The main of a benchmark program that needs a QApplication.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

// The application lives in main, and what the benchmarks set up (windows, albums) goes before it
// does, through Release: a QApplication left to the static destructors ends the program with a
// crash.
template <typename F>
int RunQtBenchmarks(int argc, char** argv, F&& Release) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Release();
  return 0;
}

// What a program's benchmarks share (a window, an album), made when the first of them asks for it
// and released through SetupHolder<T>().reset() as RunQtBenchmarks' Release.
template <typename T>
std::unique_ptr<T>& SetupHolder() {
  static std::unique_ptr<T> s;
  return s;
}

template <typename T>
T& SharedSetup() {
  std::unique_ptr<T>& s = SetupHolder<T>();
  if (!s) s = std::make_unique<T>();
  return *s;
}
