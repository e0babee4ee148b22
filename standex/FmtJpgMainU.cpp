/*
 * Holds the module-wide JPEGSettings record and the format's entry points. LoadJPEGSettings fills
 * the record from the registry, and ShowJPEGSettings edits it through TJPEGFormatDlg and writes it
 * back. EncodeJPEG reads the quality and EXIF flag from the record, so until one of those two runs
 * it encodes with the defaults. DecodeJPEG turns JpegDecode's 0-plus-reason into exceptions.
 * GetAppPath finds the program's folder from this library's own location, which EXIF embedding
 * uses to reach its filter file.
 */
#include "standex/FmtJpgMainU.h"

#include <dlfcn.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "Common/About.h"
#include "Common/VRegistry.h"

// Defaults are a zeroed head, quality JpegDefaultQuality and EXIF off.
TJPEGFormatSettings JPEGSettings = {{0, {0, 0, 0}}, JpegDefaultQuality, 0, {0, 0, 0}};

namespace {

const char kExtensions[] = ".jpg;.jpeg;";

// Keeps any stored or dialog value in the slider's range: 5 gives 10, 120 gives 100.
std::int32_t ClampQuality(std::int32_t q) { return std::clamp(q, JpegMinQuality, JpegMaxQuality); }

}  // namespace

const char* GetJPEGExtensions() { return kExtensions; }

TJPEGFormatSettings* LoadJPEGSettings() {
  TVRegistry reg;
  OpenStandexKey(reg, JPEGFormatSubKey);
  // A value of another type is left alone.
  if (const auto rate = ReadStoredInteger(reg, "CompRate")) JPEGSettings.CompRate = ClampQuality(*rate);
  // Any non-zero stored integer counts as on, so 5 becomes 1.
  if (const auto exif = ReadStoredInteger(reg, "IncludeEXIF")) JPEGSettings.IncludeEXIF = *exif != 0 ? 1 : 0;
  return &JPEGSettings;
}

std::intptr_t DecodeJPEG(const void* data, std::intptr_t size, TQENZVPIDecodeSize* reduce) {
  // Raises rather than returning 0, since a 0 handle would not say why decoding failed.
  if (!data || size <= 0) throw std::invalid_argument("No JPEG data");
  std::string error;
  bool noMemory = false;
  const std::intptr_t handle =
      JpegDecode(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size), &error, reduce, &noMemory);
  // The memory flag picks std::bad_alloc, so callers can tell a refused allocation from bad data.
  if (!handle && noMemory) throw std::bad_alloc();
  if (!handle) throw std::runtime_error("Invalid JPEG data: " + error);
  return handle;
}

std::intptr_t ShowJPEGSettings(QWidget* owner) {
  SetStandexAppWindow(owner);
  auto dlg = std::make_unique<TJPEGFormatDlg>(StandexAppWindow());
  dlg->tbComp->setValue(ClampQuality(JPEGSettings.CompRate));
  // Called directly because setValue emits valueChanged only on a change, so a stored 60, equal to
  // the constructor's value, would not refresh the label.
  dlg->tbCompChange();
  dlg->chkExif->setChecked(JPEGSettings.IncludeEXIF != 0);
  // 1 comes only from the OK button's done(1); Cancel (2) or closing the window leaves both the
  // record and the registry untouched.
  if (dlg->Execute() == 1) {
    JPEGSettings.CompRate = ClampQuality(dlg->tbComp->value());
    JPEGSettings.IncludeEXIF = dlg->chkExif->isChecked() ? 1 : 0;
    TVRegistry reg;
    OpenStandexKey(reg, JPEGFormatSubKey);
    reg.WriteInteger("CompRate", JPEGSettings.CompRate);
    reg.WriteBool("IncludeEXIF", JPEGSettings.IncludeEXIF != 0);
    reg.Flush();
  }
  return 0;
}

// Builds the whole settings dialog only to reach its About box, which is parented to it and goes
// with it.
std::intptr_t ShowJPEGAbout(QWidget* owner) {
  SetStandexAppWindow(owner);
  auto dlg = std::make_unique<TJPEGFormatDlg>(StandexAppWindow());
  dlg->btnAboutClick();
  return 0;
}

std::string GetAppPath() {
  Dl_info info{};
  std::string path;
  // dladdr on a function of this library yields the path of the shared object that contains it.
  if (dladdr(reinterpret_cast<void*>(&GetAppPath), &info) && info.dli_fname) {
    // The library lies in the program's "Plug-ins" folder; the program's folder is its parent.
    const QFileInfo library(QString::fromUtf8(info.dli_fname));
    QDir folder = library.absoluteDir();
    // cdUp fails at the file system root, leaving path empty, so the call raises below.
    if (folder.cdUp()) {
      path = folder.absolutePath().toStdString();
      // The trailing '/' lets callers append a file name directly, as in "exiffilter.xsl".
      if (!path.empty() && path.back() != '/') path += '/';
    }
  }
  if (path.empty()) throw std::runtime_error("Can not get application path!");
  return path;
}

// ---------------------------------------------------------------------------------------------
// The settings dialog.
// ---------------------------------------------------------------------------------------------

TJPEGFormatDlg::TJPEGFormatDlg(QWidget* parent) : TStandexDlg(parent) {
  setObjectName(QStringLiteral("JPEGFormatDlg"));
  setWindowTitle(QStringLiteral("JPEG格式选项"));
  setFont(StandexFont(QStringLiteral("宋体"), 12));
  setFixedSize(340, 212);

  GroupBox1 = Place<QGroupBox>(this, nullptr, {8, 8, 324, 156}, QStringLiteral(" 参数设置 "));
  Label1 = Place<QLabel>(GroupBox1, nullptr, {16, 28, 60, 16}, QStringLiteral("压缩率："));
  labComp = Place<QLabel>(GroupBox1, "labComp", {80, 28, 40, 16}, QStringLiteral("60"));
  tbComp = Place<QSlider>(GroupBox1, "tbComp", {16, 52, 292, 32}, Qt::Horizontal);
  // The same bounds that ClampQuality enforces.
  tbComp->setRange(JpegMinQuality, JpegMaxQuality);
  tbComp->setValue(JpegDefaultQuality);
  tbComp->setTickInterval(5);
  tbComp->setTickPosition(QSlider::TicksBelow);
  Label2 = Place<QLabel>(GroupBox1, nullptr, {16, 88, 30, 16}, QStringLiteral("10"));
  Label3 = Place<QLabel>(GroupBox1, nullptr, {284, 88, 30, 16}, QStringLiteral("100"));
  chkExif = Place<QCheckBox>(GroupBox1, "chkExif", {16, 120, 200, 20}, QStringLiteral("包含EXIF信息"));
  // Only the constructor's default; ShowJPEGSettings overwrites it from the record.
  chkExif->setChecked(true);

  Button1 = Place<QPushButton>(this, "Button1", {92, 176, 75, 25}, QStringLiteral("确定"));
  Button1->setDefault(true);
  Button2 = Place<QPushButton>(this, "Button2", {175, 176, 75, 25}, QStringLiteral("取消"));
  btnAbout = Place<QPushButton>(this, "btnAbout", {258, 176, 75, 25}, QStringLiteral("关于"));

  AboutDialog1 = new TAboutDialog(this);
  AboutDialog1->ReleaseDate = QStringLiteral("2004");
  AboutDialog1->SetLicence({QStringLiteral("JPEG格式插件")});

  connect(tbComp, &QSlider::valueChanged, this, [this] { tbCompChange(); });
  // These results match the check of 1 in ShowJPEGSettings.
  connect(Button1, &QPushButton::clicked, this, [this] { done(1); });
  connect(Button2, &QPushButton::clicked, this, [this] { done(2); });
  connect(btnAbout, &QPushButton::clicked, this, [this] { Guard([this] { btnAboutClick(); }); });
}

void TJPEGFormatDlg::tbCompChange() { labComp->setText(QString::number(tbComp->value())); }

void TJPEGFormatDlg::btnAboutClick() { AboutDialog1->Execute(); }

// ---------------------------------------------------------------------------------------------
// Encoding.
// ---------------------------------------------------------------------------------------------

std::intptr_t EncodeJPEG(std::intptr_t bitmap, const char* exif) {
  // The bitmap stays the caller's: it is only read.
  const TVPIBitmap* bmp = VBitmapFromHandle(bitmap);
  if (!bmp) return 0;
  std::vector<std::uint8_t> jpeg;
  std::string error;
  // Clamped again because the record may have been changed since it was loaded.
  if (!JpegEncode(bmp, ClampQuality(JPEGSettings.CompRate), jpeg, &error)) {
    StandexLog("EncodeJPEG", error);
    return 0;
  }
  // EXIF (which may hold the place a photo was taken) goes into the new file only when the user
  // asked for it.
  if (JPEGSettings.IncludeEXIF && exif && exif[0]) EmbedJPEGExif(jpeg, exif);
  // The block is exactly the JPEG's size; a failed allocation returns 0 and drops the encoded
  // data.
  const std::intptr_t block = VGlobalAlloc(jpeg.size());
  if (!block) return 0;
  if (!jpeg.empty()) std::memcpy(VGlobalLock(block), jpeg.data(), jpeg.size());
  VGlobalUnlock(block);
  return block;
}
