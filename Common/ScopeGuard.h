// Cleanup that runs when the scope it guards is left: the "catch (...) { undo; throw; }" of a
// block without the catch.
//
// TScopeGuard runs its cleanup however the scope is left; Dismiss() keeps it from running.
// TUndoOnFailure runs its undo only when the scope is left by an exception.
// While an exception is on its way out, a cleanup that fails in its turn is dropped, so that the
// caller gets the first error and the program is not ended by a second one; on a normal exit a
// failing cleanup's exception goes on to the caller.
#pragma once

#include <exception>
#include <utility>

template <class F>
class TScopeGuard {
 public:
  explicit TScopeGuard(F fn) : FFn(std::move(fn)) {}
  ~TScopeGuard() noexcept(false) {
    if (!FActive) return;
    if (std::uncaught_exceptions() <= FPending) {
      FFn();
      return;
    }
    try {
      FFn();
    } catch (...) {
    }
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;

  void Dismiss() { FActive = false; }

 private:
  F FFn;
  int FPending = std::uncaught_exceptions();
  bool FActive = true;
};

template <class F>
class TUndoOnFailure {
 public:
  explicit TUndoOnFailure(F undo) : FUndo(std::move(undo)) {}
  ~TUndoOnFailure() {
    if (std::uncaught_exceptions() <= FPending) return;
    try {
      FUndo();
    } catch (...) {
    }
  }
  TUndoOnFailure(const TUndoOnFailure&) = delete;
  TUndoOnFailure& operator=(const TUndoOnFailure&) = delete;

 private:
  F FUndo;
  int FPending = std::uncaught_exceptions();
};
