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
