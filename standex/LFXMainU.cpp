/*
 * Exports the program's photos or categories to a local folder and can write an index file of UBB
 * or HTML image tags alongside. ExportLocalFiles runs TExportPicDlg: FormShow loads the saved
 * settings and the program's format list, and the work happens in FormCloseQuery when the dialog
 * is closed with 1. For each item it appends a template line to the index file, with the address
 * prefix filled in and "#1" left open, and then asks the program to export the item. While that
 * runs, LFXRun marks the export as active, so that FillExportIndexLine, called as a filter during
 * the item's export, can fill the last line of the index with the file's name, width and height.
 */
#include "standex/LFXMainU.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTabWidget>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "Common/About.h"
#include "Common/VRegistry.h"

// The target folder, without its trailing "/", loaded from and saved to the "DefPath" setting.
std::string LFXDefPath;
// Shared with FillExportIndexLine; it is set only inside a TExportRunScope and is cleared again
// when that scope ends.
TExportRun LFXRun;

namespace {

// "#1" stands for the address, "#2" for the width and "#3" for the height; MakeIndexLine fills in
// only the prefix before "#1".
const char kUbbTemplate[] = "[IMG]#1[/IMG]";
const char kHtmlTemplate[] = "<img src=\"#1\" width=#2 height=#3><BR>";

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Percent-encodes every byte that is neither unreserved nor in keep.
std::string PercentEncode(const std::string& text, const char* keep) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The c != 0 test matters because strchr also finds the terminating zero, which would
    // otherwise let a zero byte pass unencoded.
    if (IsUnreserved(c) || (c != 0 && std::strchr(keep, c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Characters an address prefix keeps as typed: the delimiters of an address and existing
// escapes. A "#" would make the file name a fragment (and could be taken for a placeholder).
constexpr char kPrefixKeep[] = ":/?[]@!$&'()*+,;=%";

// Only the four characters that could break out of a quoted attribute are replaced; a single quote
// passes through.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// An address as a UBB tag may hold it: no brackets (which would end the tag) and no control
// characters (which would break the line).
std::string UbbClean(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '[' && c != ']' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

// Percent-encoding runs first, so any "%" it produces is not escaped again, while characters left
// as they are, such as "&", are escaped afterwards.
std::string HtmlAddress(const std::string& text, const char* keep) { return HtmlEscape(PercentEncode(text, keep)); }

QByteArray ReadWholeFile(const std::string& fileName) {
  QFile file(Q(fileName));
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot read the index file \"" + fileName + "\": " + file.errorString().toStdString());
  return file.readAll();
}

void WriteWholeFile(const std::string& fileName, const QByteArray& data) {
  QSaveFile file(Q(fileName));
  // QSaveFile writes to a temporary and replaces the file only on commit, so a failure leaves the
  // old index as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
    throw std::runtime_error("Cannot write the index file \"" + fileName + "\": " + file.errorString().toStdString());
}

void AppendLine(const std::string& fileName, const std::string& line) {
  QFile file(Q(fileName));
  // Each line ends in CRLF; FillExportIndexLine accepts either CRLF or LF at the end.
  const QByteArray data = QByteArray::fromStdString(line) + "\r\n";
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(data) != data.size())
    throw std::runtime_error("Cannot write the index file \"" + fileName + "\": " + file.errorString().toStdString());
}

std::string PropertyText(TQENZVPIFilterData* data, std::intptr_t code) {
  const std::intptr_t r = data->OnGetProperty(data->Photo, code);
  // The program returns 0 or -1 for no value; any other result is taken as the address of a
  // zero-terminated string.
  return r == 0 || r == -1 ? std::string() : std::string(reinterpret_cast<const char*>(r));
}

// Marks the export run for the index filter while it lasts.
class TExportRunScope {
 public:
  // Setting Active is what makes GetIndexFileName return a name at all.
  TExportRunScope(bool html, std::string indexFile) {
    LFXRun.Active = true;
    LFXRun.Html = html;
    LFXRun.IndexFile = std::move(indexFile);
  }
  // Resetting to a default-constructed run also happens when the export loop throws, so the filter
  // never sees a stale index file.
  ~TExportRunScope() { LFXRun = TExportRun{}; }
  TExportRunScope(const TExportRunScope&) = delete;
  TExportRunScope& operator=(const TExportRunScope&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Index lines.
// ---------------------------------------------------------------------------------------------

std::string ExportTargetDir(const std::string& typed) {
  std::string dir = typed;
  // The trailing "/" is removed except from "/" itself: "/out/" gives "/out", and "/" stays "/".
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string MakeIndexLine(bool html, const std::string& prefix) {
  const std::string tmpl = html ? kHtmlTemplate : kUbbTemplate;
  const std::string address = html ? HtmlAddress(prefix, kPrefixKeep) : UbbClean(prefix);
  std::string line;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    // The address goes in front of "#1" and the template character is still copied, so the
    // placeholder stays for FillIndexLine: the prefix "pics/" gives "[IMG]pics/#1[/IMG]".
    if (tmpl.compare(i, 2, "#1") == 0) line += address;
    line += tmpl[i];
  }
  return line;
}

std::string FillIndexLine(const std::string& line, bool html, const std::string& fileName, std::intptr_t width,
                          std::intptr_t height) {
  const std::string name = html ? HtmlAddress(fileName, "") : UbbClean(fileName);
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Only "#1" to "#3" are replaced, and both characters are consumed; any other "#" is copied as
    // it is.
    if (line[i] == '#' && i + 1 < line.size() && line[i + 1] >= '1' && line[i + 1] <= '3') {
      switch (line[i + 1]) {
        case '1': out += name; break;
        case '2': out += std::to_string(width); break;
        default: out += std::to_string(height); break;
      }
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

std::string GetIndexFileName() { return LFXRun.Active ? LFXRun.IndexFile : std::string(); }

// ---------------------------------------------------------------------------------------------
// Commands.
// ---------------------------------------------------------------------------------------------

std::intptr_t ExportLocalFiles(QWidget* owner, TQENZVPIExportData* data) {
  if (!data) return 0;
  SetStandexAppWindow(owner);
  auto dlg = std::make_unique<TExportPicDlg>(StandexAppWindow(), data);
  dlg->FormShow();
  // FormShow must run before Execute so that the settings and formats are in place; any result
  // other than 1 is reported as 2.
  return dlg->Execute() == 1 ? 1 : 2;
}

std::intptr_t ShowExportAbout(QWidget* owner) {
  SetStandexAppWindow(owner);
  auto dlg = std::make_unique<TExportPicDlg>(StandexAppWindow(), nullptr);
  dlg->btnAboutClick();
  return 0;
}

// There is nothing to configure, so it does nothing and returns zero.
std::intptr_t ConfigExportIndex() { return 0; }

std::intptr_t FillExportIndexLine(TQENZVPIFilterData* data) {
  if (!data) return 0;
  // Only the index file of this library's export run in progress is ever touched.
  const std::string fileName = GetIndexFileName();
  // Outside this library's export run, or without the property callback, the photo is passed back
  // unchanged.
  if (fileName.empty() || !data->OnGetProperty) return data->Bitmap;
  const std::string name = PropertyText(data, pipFileName);
  const std::intptr_t width = data->OnGetProperty(data->Photo, pipWidth);
  const std::intptr_t height = data->OnGetProperty(data->Photo, pipHeight);
  // An index file removed during the run is not recreated; the photo is still returned.
  if (!QFileInfo::exists(Q(fileName))) return data->Bitmap;

  QByteArray text = ReadWholeFile(fileName);
  qsizetype end = text.size();
  // The final line break is left out of the last line, so only the line's own text is replaced.
  if (text.endsWith("\r\n")) end -= 2;
  else if (text.endsWith('\n')) end -= 1;
  if (text.isEmpty()) return data->Bitmap;
  // The search starts before the end of that line, so start lands just after the previous newline,
  // or at 0 for a single line.
  const qsizetype start = text.lastIndexOf('\n', end - 1) + 1;
  const std::string last(text.constData() + start, static_cast<std::size_t>(end - start));
  const std::string filled = FillIndexLine(last, LFXRun.Html, name, width, height);
  // Only the last line changes, so lines filled for earlier photos stay as they are.
  text.replace(start, end - start, QByteArray::fromStdString(filled));
  WriteWholeFile(fileName, text);
  return data->Bitmap;
}

// ---------------------------------------------------------------------------------------------
// The dialog.
// ---------------------------------------------------------------------------------------------

TExportPicDlg::TExportPicDlg(QWidget* parent, TQENZVPIExportData* data) : TStandexDlg(parent), FExportData(data) {
  setObjectName(QStringLiteral("ExportPicDlg"));
  setWindowTitle(QStringLiteral("分类/相片导出"));
  setFont(StandexFont(QStringLiteral("MS Sans Serif"), 11));
  setFixedSize(417, 321);

  GroupBox1 = Place<QGroupBox>(this, nullptr, {8, 8, 401, 56}, QStringLiteral(" 导出目标 "));
  editPath = Place<QLineEdit>(GroupBox1, "editPath", {12, 22, 340, 22});
  btnBrowse = Place<QPushButton>(GroupBox1, "btnBrowse", {358, 21, 31, 24}, QStringLiteral("…"));
  btnBrowse->setFont(StandexFont(QStringLiteral("新宋体"), 12));

  PageControl1 = Place<QTabWidget>(this, "PageControl1", {8, 72, 401, 170});
  TabSheet1 = new QWidget;
  chkFilterGroup = Place<QCheckBox>(TabSheet1, "chkFilterGroup", {16, 16, 300, 20}, QStringLiteral("导出前用滤镜组处理图片"));
  btnFGConfig = Place<QPushButton>(TabSheet1, "btnFGConfig", {16, 48, 75, 25}, QStringLiteral("配置"));
  btnFGConfig->setEnabled(false);
  PageControl1->addTab(TabSheet1, QStringLiteral("滤镜组"));

  TabSheet2 = new QWidget;
  rbRawFormat = Place<QRadioButton>(TabSheet2, "rbRawFormat", {16, 16, 300, 20}, QStringLiteral("保持原始格式"));
  rbRawFormat->setChecked(true);
  rbNewFormat = Place<QRadioButton>(TabSheet2, "rbNewFormat", {16, 44, 300, 20}, QStringLiteral("转为下面的格式"));
  cbFormats = Place<QComboBox>(TabSheet2, "cbFormats", {36, 72, 220, 22});
  cbFormats->setEnabled(false);
  btnSettings = Place<QPushButton>(TabSheet2, "btnSettings", {264, 71, 110, 24}, QStringLiteral("格式参数设置"));
  btnSettings->setEnabled(false);
  PageControl1->addTab(TabSheet2, QStringLiteral("格式转换"));

  TabSheet3 = new QWidget;
  chkGenerate = Place<QCheckBox>(TabSheet3, "chkGenerate", {16, 12, 200, 20}, QStringLiteral("生成文件"));
  gbGenerate = Place<QGroupBox>(TabSheet3, "gbGenerate", {16, 36, 360, 96});
  gbGenerate->setEnabled(false);
  rbUBB = Place<QRadioButton>(gbGenerate, "rbUBB", {12, 12, 150, 20}, QStringLiteral("生成UBB代码"));
  rbUBB->setChecked(true);
  rbHTML = Place<QRadioButton>(gbGenerate, "rbHTML", {180, 12, 150, 20}, QStringLiteral("生成HTML代码"));
  Label1 = Place<QLabel>(gbGenerate, nullptr, {12, 50, 70, 20}, QStringLiteral("URL路径："));
  editURLPrefix = Place<QLineEdit>(gbGenerate, "editURLPrefix", {84, 48, 264, 22});
  PageControl1->addTab(TabSheet3, QStringLiteral("生成相关文件"));
  PageControl1->setCurrentIndex(0);

  pbMain = Place<QProgressBar>(this, "pbMain", {8, 252, 401, 18});
  pbMain->setRange(0, 100);
  pbMain->setValue(0);
  Button3 = Place<QPushButton>(this, "Button3", {168, 284, 75, 25}, QStringLiteral("导出"));
  Button3->setDefault(true);
  Button4 = Place<QPushButton>(this, "Button4", {251, 284, 75, 25}, QStringLiteral("取消"));
  btnAbout = Place<QPushButton>(this, "btnAbout", {334, 284, 75, 25}, QStringLiteral("关于"));

  AboutDialog1 = new TAboutDialog(this);
  AboutDialog1->ReleaseDate = QStringLiteral("2004");
  AboutDialog1->SetLicence({QStringLiteral("导出照片或分类到本地文件或文件夹的插件"), QString(),
                            QStringLiteral("支持滤镜组"), QStringLiteral("支持格式转换"),
                            QStringLiteral("生成导出文件（UBB/HTML）")});

  connect(btnBrowse, &QPushButton::clicked, this, [this] { Guard([this] { btnBrowseClick(); }); });
  // Toggling one radio button of the pair also toggles the other, so a single connection is enough
  // to track which one is checked.
  connect(rbRawFormat, &QRadioButton::toggled, this, [this] {
    const bool convert = rbNewFormat->isChecked();
    cbFormats->setEnabled(convert);
    btnSettings->setEnabled(convert);
  });
  connect(btnSettings, &QPushButton::clicked, this, [this] { Guard([this] { btnSettingsClick(); }); });
  // The filter group settings are available only while the filter group option is checked; the
  // index settings below follow chkGenerate in the same way.
  connect(chkFilterGroup, &QCheckBox::toggled, btnFGConfig, &QWidget::setEnabled);
  connect(btnFGConfig, &QPushButton::clicked, this, [this] { Guard([this] { btnFGConfigClick(); }); });
  connect(chkGenerate, &QCheckBox::toggled, gbGenerate, &QWidget::setEnabled);
  // Both buttons go through the overridden done(), where an export result of 1 runs the export.
  connect(Button3, &QPushButton::clicked, this, [this] { done(1); });
  connect(Button4, &QPushButton::clicked, this, [this] { done(2); });
  connect(btnAbout, &QPushButton::clicked, this, [this] { Guard([this] { btnAboutClick(); }); });
}

void TExportPicDlg::FormShow() {
  {
    TVRegistry reg;
    OpenStandexKey(reg, LocalExportSubKey);
    if (const auto path = ReadStoredString(reg, "DefPath")) LFXDefPath = *path;
    // Any value that is not stored keeps the default set in the constructor.
    if (const auto generate = ReadStoredInteger(reg, "Generate")) chkGenerate->setChecked(*generate != 0);
    if (const auto type = ReadStoredInteger(reg, "GenType")) {
      if (*type == 1) rbUBB->setChecked(true);
      else if (*type == 2) rbHTML->setChecked(true);
    }
    if (const auto prefix = ReadStoredString(reg, "GenURLPrefix")) editURLPrefix->setText(Q(*prefix));
  }
  editPath->setText(Q(LFXDefPath));
  cbFormats->clear();
  // The format list is a CRLF-separated string from the program; empty lines are skipped.
  if (FExportData && FExportData->Formats) {
    for (const QString& line : Q(FExportData->Formats).split(QStringLiteral("\r\n")))
      if (!line.isEmpty()) cbFormats->addItem(line);
  }
  // With no formats, conversion cannot be chosen, and the raw format stays selected.
  if (cbFormats->count() == 0) rbNewFormat->setEnabled(false);
  else cbFormats->setCurrentIndex(0);
}

std::intptr_t TExportPicDlg::SelectedFormat() const {
  const int index = cbFormats->currentIndex();
  // Returns -1 for the raw format, or when no valid entry is selected, and otherwise the index in
  // the program's list.
  return rbNewFormat->isChecked() && index >= 0 && index < cbFormats->count() ? index : -1;
}

void TExportPicDlg::btnBrowseClick() {
  const QString chosen = BrowseForFolder(this, QStringLiteral("选择目标路径"), editPath->text());
  if (!chosen.isEmpty()) editPath->setText(chosen);
}

void TExportPicDlg::btnSettingsClick() {
  if (!FExportData || !FExportData->OnExportItem) return;
  FExportData->FormatIndex = SelectedFormat();
  // A Current of -1 is passed instead of an item index, together with the chosen format.
  FExportData->Current = -1;
  FExportData->OnExportItem(reinterpret_cast<std::intptr_t>(FExportData));
}

void TExportPicDlg::btnFGConfigClick() {
  if (!FExportData || !FExportData->OnEditFilterGroup) return;
  FExportData->OnEditFilterGroup(FExportData->FilterGroup);
}

void TExportPicDlg::btnAboutClick() { AboutDialog1->Execute(); }

void TExportPicDlg::done(int result) {
  bool close = true;
  // Guard catches exceptions from the export; close stays true if FormCloseQuery throws before
  // returning.
  Guard([&] { close = FormCloseQuery(result); });
  if (Failed()) return;  // Guard has ended the dialog already
  if (close) TStandexDlg::done(result);
}

bool TExportPicDlg::FormCloseQuery(int result) {
  if (result != 1 || !FExportData) return true;
  const std::string typed = editPath->text().toStdString();
  if (typed.empty() || !QFileInfo(Q(typed)).isDir()) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("目标路径不存在！"), QMessageBox::Ok,
                    this);
    box.setObjectName(QStringLiteral("TargetMissing"));
    box.exec();
    // Returning false keeps the dialog open so the path can be corrected.
    return false;
  }
  const bool generate = chkGenerate->isChecked();
  const bool html = !rbUBB->isChecked();
  const std::string target = ExportTargetDir(typed);
  LFXDefPath = target;
  // The index is named after the target: "/out" gives "/out/index.ubb", and "/" gives "/index.ubb"
  // rather than "//index.ubb".
  const std::string indexFile = (target == "/" ? std::string() : target) + "/index." + (html ? "htm" : "ubb");
  // Emptied once at the start, so every run writes a fresh index.
  if (generate) WriteWholeFile(indexFile, QByteArray());

  FTargetDir = target;
  // FTargetDir owns the text; the record only points to it.
  FExportData->TargetDir = FTargetDir.c_str();
  FExportData->FormatIndex = SelectedFormat();
  // A negative count from the program is treated as zero, so the loop runs no times.
  const std::intptr_t count = std::max<std::intptr_t>(FExportData->ItemCount, 0);
  pbMain->setRange(0, static_cast<int>(std::min<std::intptr_t>(count, 0x7FFFFFFF)));
  {
    // With the index turned off, the run's IndexFile is empty and the filter leaves files alone.
    TExportRunScope run(html, generate ? indexFile : std::string());
    const std::string line = generate ? MakeIndexLine(html, editURLPrefix->text().toStdString()) : std::string();
    for (std::intptr_t current = 0; current < count; ++current) {
      // The line is on disk before the program writes the photo, so the index filter in the
      // photo's filter group finds it as the file's last line.
      if (generate) AppendLine(indexFile, line);
      FExportData->Current = current;
      if (FExportData->OnExportItem) FExportData->OnExportItem(reinterpret_cast<std::intptr_t>(FExportData));
      // The bar shows the index of the item just exported, so it stops one short of its maximum.
      pbMain->setValue(static_cast<int>(std::min<std::intptr_t>(current, 0x7FFFFFFF)));
      repaint();
    }
  }

  TVRegistry reg;
  OpenStandexKey(reg, LocalExportSubKey);
  reg.WriteString("DefPath", LFXDefPath);
  reg.WriteBool("Generate", generate);
  // The tag type and prefix are saved only when the index is generated, so the earlier values
  // survive a run without it.
  if (generate) {
    reg.WriteInteger("GenType", html ? 2 : 1);
    reg.WriteString("GenURLPrefix", editURLPrefix->text().toStdString());
  }
  reg.Flush();
  return true;
}
