// Runs a piece of cleanup when the scope it guards is left, however it is left: the
// "catch (...) { undo; throw; }" of a block without the catch. Dismiss() keeps it from running.
#pragma once

#include <utility>

template <class F>
class TScopeGuard {
 public:
  explicit TScopeGuard(F fn) : FFn(std::move(fn)) {}
  ~TScopeGuard() {
    if (FActive) FFn();
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;

  void Dismiss() { FActive = false; }

 private:
  F FFn;
  bool FActive = true;
};
