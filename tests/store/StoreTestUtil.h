// What the store tests share: temporary folders and the message of a raised store exception.
#pragma once

#include <functional>
#include <string>

#include "store/VDSStream.h"
#include "tests/TempDir.h"

// The message of the store exception that F raises; empty when it raises none.
inline std::string ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// Sets the store's file operation hook for as long as it exists; the hook is process-wide, and
// every test leaves it unset.
struct THookScope {
  explicit THookScope(TFileOpHook Hook) { SetFileOpHook(std::move(Hook)); }
  ~THookScope() { SetFileOpHook(nullptr); }
  THookScope(const THookScope&) = delete;
  THookScope& operator=(const THookScope&) = delete;
};
