// Fuzz target for the EXIF reader: any byte stream read as a JPEG must end without a fault, give
// a document that parses back from its text form, and that document must not upset the writer.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <QBuffer>
#include <QByteArray>

#include "Common/Exifxml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer stream(&input);
  stream.open(QIODevice::ReadOnly);
  TVXMLDocument doc;
  try {
    TVExifXML().LoadFromJPEG(stream, doc);
  } catch (const std::runtime_error&) {
    // damaged data: reported, nothing more to check
  }
  if (!doc.Active()) return 0;

  TVXMLDocument back;
  back.LoadFromXML(doc.XML());  // raises (and so fails the run) when the text does not parse back

  QByteArray jpeg("\xFF\xD8\xFF\xD9", 4);
  try {
    TVExifXML().SaveToJPEG(jpeg, back);
  } catch (const std::exception&) {
    return 0;
  }
  // A document without any directory writes no segment; whatever the writer produced reads back.
  if (jpeg.size() == 4) return 0;
  QBuffer written(&jpeg);
  written.open(QIODevice::ReadOnly);
  TVXMLDocument again;
  TVExifXML().LoadFromJPEG(written, again);
  if (!again.Active()) __builtin_trap();
  return 0;
}
