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
#include <stdexcept>

#include "Common/About.h"
#include "Common/VRegistry.h"

TJPEGFormatSettings JPEGSettings = {{0, {0, 0, 0}}, JpegDefaultQuality, 0, {0, 0, 0}};

namespace {

const char kExtensions[] = ".jpg;.jpeg;";

std::int32_t ClampQuality(std::int32_t q) { return std::clamp(q, JpegMinQuality, JpegMaxQuality); }

std::string SettingsKey() { return std::string(StandexPlugInsKey) + JPEGFormatSubKey; }

// Reads an integer value when it exists as one; a value of another type is left alone.
bool ReadStoredInteger(const TVRegistry& reg, const char* name, std::int32_t& value) {
  if (!reg.ValueExists(name) || reg.GetDataType(name) != rdInteger) return false;
  value = reg.ReadInteger(name);
  return true;
}

}  // namespace

const char* GetJPEGExtensions() { return kExtensions; }

TJPEGFormatSettings* LoadJPEGSettings() {
  TVRegistry reg;
  if (reg.OpenKey(SettingsKey(), true)) {
    std::int32_t value = 0;
    if (ReadStoredInteger(reg, "CompRate", value)) JPEGSettings.CompRate = ClampQuality(value);
    if (ReadStoredInteger(reg, "IncludeEXIF", value)) JPEGSettings.IncludeEXIF = value != 0 ? 1 : 0;
  }
  return &JPEGSettings;
}

std::intptr_t DecodeJPEG(const void* data, std::intptr_t size) {
  if (!data || size <= 0) throw std::invalid_argument("No JPEG data");
  std::string error;
  const std::intptr_t handle = JpegDecode(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size), &error);
  if (!handle) throw std::runtime_error("Invalid JPEG data: " + error);
  return handle;
}

std::intptr_t ShowJPEGSettings(QWidget* owner) {
  SetStandexAppWindow(owner);
  auto dlg = std::make_unique<TJPEGFormatDlg>(StandexAppWindow());
  dlg->tbComp->setValue(ClampQuality(JPEGSettings.CompRate));
  dlg->tbCompChange();
  dlg->chkExif->setChecked(JPEGSettings.IncludeEXIF != 0);
  if (dlg->Execute() == 1) {
    JPEGSettings.CompRate = ClampQuality(dlg->tbComp->value());
    JPEGSettings.IncludeEXIF = dlg->chkExif->isChecked() ? 1 : 0;
    TVRegistry reg;
    if (!reg.OpenKey(SettingsKey(), true)) throw ERegistryException("Cannot open the settings key " + SettingsKey());
    reg.WriteInteger("CompRate", JPEGSettings.CompRate);
    reg.WriteBool("IncludeEXIF", JPEGSettings.IncludeEXIF != 0);
    reg.Flush();
  }
  return 0;
}

std::intptr_t ShowJPEGAbout(QWidget* owner) {
  SetStandexAppWindow(owner);
  auto dlg = std::make_unique<TJPEGFormatDlg>(StandexAppWindow());
  dlg->btnAboutClick();
  return 0;
}

std::string GetAppPath() {
  Dl_info info{};
  std::string path;
  if (dladdr(reinterpret_cast<void*>(&GetAppPath), &info) && info.dli_fname) {
    // The library lies in the program's "Plug-ins" folder; the program's folder is its parent.
    const QFileInfo library(QString::fromUtf8(info.dli_fname));
    QDir folder = library.absoluteDir();
    if (folder.cdUp()) {
      path = folder.absolutePath().toStdString();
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

  GroupBox1 = new QGroupBox(QStringLiteral(" 参数设置 "), this);
  GroupBox1->setGeometry(8, 8, 324, 156);
  Label1 = new QLabel(QStringLiteral("压缩率："), GroupBox1);
  Label1->setGeometry(16, 28, 60, 16);
  labComp = new QLabel(QStringLiteral("60"), GroupBox1);
  labComp->setObjectName(QStringLiteral("labComp"));
  labComp->setGeometry(80, 28, 40, 16);
  tbComp = new QSlider(Qt::Horizontal, GroupBox1);
  tbComp->setObjectName(QStringLiteral("tbComp"));
  tbComp->setGeometry(16, 52, 292, 32);
  tbComp->setRange(JpegMinQuality, JpegMaxQuality);
  tbComp->setValue(JpegDefaultQuality);
  tbComp->setTickInterval(5);
  tbComp->setTickPosition(QSlider::TicksBelow);
  Label2 = new QLabel(QStringLiteral("10"), GroupBox1);
  Label2->setGeometry(16, 88, 30, 16);
  Label3 = new QLabel(QStringLiteral("100"), GroupBox1);
  Label3->setGeometry(284, 88, 30, 16);
  chkExif = new QCheckBox(QStringLiteral("包含EXIF信息"), GroupBox1);
  chkExif->setObjectName(QStringLiteral("chkExif"));
  chkExif->setGeometry(16, 120, 200, 20);
  chkExif->setChecked(true);

  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(92, 176, 75, 25);
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(175, 176, 75, 25);
  btnAbout = new QPushButton(QStringLiteral("关于"), this);
  btnAbout->setObjectName(QStringLiteral("btnAbout"));
  btnAbout->setGeometry(258, 176, 75, 25);

  AboutDialog1 = new TAboutDialog(this);
  AboutDialog1->ReleaseDate = QStringLiteral("2004");
  AboutDialog1->SetLicence({QStringLiteral("JPEG格式插件")});

  connect(tbComp, &QSlider::valueChanged, this, [this] { tbCompChange(); });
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
  if (!JpegEncode(bmp, ClampQuality(JPEGSettings.CompRate), jpeg, &error)) {
    StandexLog("EncodeJPEG", error);
    return 0;
  }
  // EXIF (which may hold the place a photo was taken) goes into the new file only when the user
  // asked for it.
  if (JPEGSettings.IncludeEXIF && exif && exif[0]) EmbedJPEGExif(jpeg, exif);
  const std::intptr_t block = VGlobalAlloc(jpeg.size());
  if (!block) return 0;
  if (!jpeg.empty()) std::memcpy(VGlobalLock(block), jpeg.data(), jpeg.size());
  VGlobalUnlock(block);
  return block;
}
