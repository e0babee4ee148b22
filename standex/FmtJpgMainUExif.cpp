// The EXIF side of the JPEG format: the EXIF XML document of a JPEG, and embedding a (filtered)
// document into a newly encoded JPEG.
#include <QBuffer>
#include <QByteArray>

#include <cstring>
#include <stdexcept>

#include "Common/Exifxml.h"
#include "standex/FmtJpgMainU.h"

namespace {

const char kEmpty[] = "";

}  // namespace

const char* ReadJPEGExifXml(char* buffer, std::intptr_t size) {
  if (!buffer || size <= 0) return kEmpty;
  std::string text;
  {
    TVXMLDocument xmlDoc;
    try {
      QByteArray data = QByteArray::fromRawData(buffer, static_cast<qsizetype>(size));
      QBuffer stream(&data);
      stream.open(QIODevice::ReadOnly);
      TVExifXML exif;
      exif.LoadFromJPEG(stream, xmlDoc);
      if (xmlDoc.Active()) text = xmlDoc.XML();
    } catch (...) {
      // A JPEG whose EXIF cannot be read is a JPEG without EXIF.
      text.clear();
    }
  }
  // The text replaces the file's bytes in the caller's buffer, never more than size bytes.
  if (text.size() + 1 > static_cast<std::size_t>(size)) {
    if (!text.empty())
      StandexLog("ReadJPEGExifXml", "EXIF text of " + std::to_string(text.size()) +
                                        " bytes does not fit into the file's " + std::to_string(size) +
                                        " bytes; the photo is shown without EXIF");
    buffer[0] = 0;
    return buffer;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

void EmbedJPEGExif(std::vector<std::uint8_t>& jpeg, const char* exif) noexcept {
  try {
    TVXMLDocument xmlDoc;
    TVXMLDocument xmlXsl;
    xmlDoc.LoadFromXML(exif);
    xmlXsl.LoadFromFile(GetAppPath() + "exiffilter.xsl");
    TVExifXML converter;
    const std::string filtered = converter.Transform(xmlDoc, xmlXsl);
    xmlDoc.LoadFromXML(filtered);
    QByteArray data(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
    converter.SaveToJPEG(data, xmlDoc);
    jpeg.assign(data.constData(), data.constData() + data.size());
  } catch (const std::exception& e) {
    // The JPEG is written without EXIF.
    StandexLog("EncodeJPEG", std::string("EXIF not embedded: ") + e.what());
  } catch (...) {
    StandexLog("EncodeJPEG", "EXIF not embedded");
  }
}
