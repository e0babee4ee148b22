// Feeds arbitrary bytes to the web-page fragment readers as a dropped "HTML Format" text. The
// readers must never crash, and the import item they fill must always be usable.
#include "plugins/ZvpluginscommWeb.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated by c_str

  (void)GetHTMLImageURL(text.c_str());
  (void)GetHTMLDescription(text.c_str());
  const std::size_t half = size / 2;
  (void)ResolveURL(text.substr(0, half), text.substr(half));

  TQENZVPIImportItemDataTemp temp;
  TQENZVPIImportItemData record{};
  FillImportItem(temp, "/tmp/NoName.bmp", text.c_str(), &record);
  if (!record.SourcePath || !record.FileName || !record.Title || !record.Note) std::abort();
  if (temp.FileName.empty() || temp.FileName.find('/') != std::string::npos) std::abort();
  if (temp.FileName.size() > VWebFileNameMaxBytes + 4) std::abort();
  return 0;
}
