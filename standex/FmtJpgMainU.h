// The library's JPEG format item: extensions, settings (quality and EXIF), decoding, encoding,
// and reading and writing the EXIF XML document of a JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/Vpluginscomm.h"
#include "plugins/Zvpluginscomm.h"
#include "standex/StandexU.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class TAboutDialog;

// The settings record the format hands to the program (12 bytes; the program reads only the
// first byte).
struct TJPEGFormatSettings {
  TQENZVPIFormatSettings Head;  // Compress: 0, JPEG files are stored as they are
  std::int32_t CompRate;        // quality of the encoder, 10 to 100
  std::uint8_t IncludeEXIF;     // 1: the encoder embeds the EXIF it is given
  std::uint8_t Reserved[3];
};
static_assert(offsetof(TJPEGFormatSettings, Head) == 0);
static_assert(offsetof(TJPEGFormatSettings, CompRate) == 4);
static_assert(offsetof(TJPEGFormatSettings, IncludeEXIF) == 8);
static_assert(sizeof(TJPEGFormatSettings) == 12);

inline constexpr std::int32_t JpegMinQuality = 10;
inline constexpr std::int32_t JpegMaxQuality = 100;
inline constexpr std::int32_t JpegDefaultQuality = 60;

// The sub-key of the format's settings below StandexPlugInsKey.
inline constexpr char JPEGFormatSubKey[] = "\\VarnelJPEGFormat";

// Limits of the decoder: a larger picture is refused before any pixel memory is taken.
inline constexpr std::uint32_t JpegMaxSide = VBitmapMaxSide;
inline constexpr std::int64_t JpegMaxPixels = VBitmapMaxPixels;
inline constexpr int JpegMaxScans = 500;
// Pictures up to this many pixels are always decoded whole: it is quick, and their thumbnails
// stay exactly as they were.
inline constexpr std::int64_t JpegReduceFrom = 4ll << 20;

// The module-wide settings record (valid while the library is loaded).
extern TJPEGFormatSettings JPEGSettings;

// --- commands ---
const char* GetJPEGExtensions();
// Reads the stored settings into the record and returns it.
TJPEGFormatSettings* LoadJPEGSettings();
// A new bitmap handle (the caller's) of the decoded picture; raises for data that is not a JPEG,
// std::bad_alloc when memory was refused.
// With a size record, a large picture is decoded reduced for a thumbnail (see JpegDecode).
std::intptr_t DecodeJPEG(const void* data, std::intptr_t size, TQENZVPIDecodeSize* reduce = nullptr);
// Writes the EXIF XML text of the JPEG in buffer over the buffer's start, never more than size
// bytes with the NUL; "" when the JPEG has none or the text does not fit. Returns the text.
const char* ReadJPEGExifXml(char* buffer, std::intptr_t size);
std::intptr_t ShowJPEGSettings(QWidget* owner);
// A global memory block holding the JPEG of the bitmap (which stays the caller's); with
// IncludeEXIF set and EXIF text given, the filtered EXIF is embedded. 0 on failure.
std::intptr_t EncodeJPEG(std::intptr_t bitmap, const char* exif);
std::intptr_t ShowJPEGAbout(QWidget* owner);

// The program's folder: the parent of the folder that holds this library, with a trailing "/".
// Raises "Can not get application path!" when it cannot be found.
std::string GetAppPath();

// Puts the EXIF text, filtered through "exiffilter.xsl" beside the program, into the JPEG as its
// APP1 segment. Any failure leaves the JPEG as it was.
void EmbedJPEGExif(std::vector<std::uint8_t>& jpeg, const char* exif) noexcept;

// --- codec (no Qt) ---
// A new bitmap handle, or 0 with the reason in error. With a size record whose Least is positive,
// a picture of more than JpegReduceFrom pixels is decoded at 1/2, 1/4 or 1/8 of its size, the
// smallest that keeps both sides at least Least, which takes a fraction of the memory and time;
// the record gets the picture's own size. A picture whose own size is over the limit is refused
// before any decoding, reduced or not. noMemory, when given, tells whether it failed for want of
// memory.
std::intptr_t JpegDecode(const std::uint8_t* data, std::size_t size, std::string* error,
                         TQENZVPIDecodeSize* reduce = nullptr, bool* noMemory = nullptr);
// Baseline JPEG of the bitmap at the quality (1 to 100); false with the reason in error.
bool JpegEncode(const TVPIBitmap* bitmap, int quality, std::vector<std::uint8_t>& out, std::string* error);

// The settings dialog.
class TJPEGFormatDlg : public TStandexDlg {
  Q_OBJECT

 public:
  explicit TJPEGFormatDlg(QWidget* parent);

  QGroupBox* GroupBox1;
  QLabel* Label1;
  QLabel* labComp;
  QSlider* tbComp;
  QLabel* Label2;
  QLabel* Label3;
  QCheckBox* chkExif;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* btnAbout;
  TAboutDialog* AboutDialog1;

  void tbCompChange();
  void btnAboutClick();
};
