/*
 * Builds the photo properties dialog and fills it for one photo. ShowProp puts the photo's file
 * name, format description, dimensions and stored record size on the first page. It then hands the
 * format's information text to FillExifPage, which transforms it with the style sheet beside the
 * program into name=value lines and shows them as table rows. When that transform fails, the raw
 * text shows in the memo instead. ShowProp then runs the dialog modally.
 */
#include "app/PPropD.h"

#include "Common/VtCommon.h"
#include "app/DlgService.h"
#include "app/FormControls.h"
#include "app/FormFont.h"
#include "plugins/Zvpluginsu.h"
#include "store/Datacrypt.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// One logger for the file; it records why an EXIF document could not be turned into rows.
const std::unique_ptr<TVLogger> Logger = std::make_unique<TVLogger>("PPropD");

// The text from the first "=" on is the value, what stands before it the name.
std::pair<QString, QString> NameAndValue(const QString& line) {
  // For "a=b=c" the name is "a" and the value "b=c"; a line without "=" gives two empty strings.
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  if (eq < 0) return {};
  return {line.left(eq), line.mid(eq + 1)};
}

}  // namespace

std::string ExifTagsStyleSheet() {
  return (QCoreApplication::applicationDirPath() + QStringLiteral("/exiftags.xsl")).toStdString();
}

TPhotoPropDlg::TPhotoPropDlg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("PhotoPropDlg"));
  setWindowTitle(QStringLiteral("属性"));
  SetFormFont(this, 12);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  tsGeneral = new QWidget;
  tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(tsGeneral, QStringLiteral("一般属性"));
  PageControl1->addTab(TabSheet2, QStringLiteral("扩展属性"));

  // Two columns, tag and value, read-only and selected by whole rows; the last column takes the
  // spare width.
  lvExtProp = new QTableWidget(0, 2, TabSheet2);
  lvExtProp->setObjectName(QStringLiteral("lvExtProp"));
  lvExtProp->setHorizontalHeaderLabels({QStringLiteral("标记"), QStringLiteral("值")});
  lvExtProp->setColumnWidth(0, 100);
  lvExtProp->setColumnWidth(1, 200);
  lvExtProp->horizontalHeader()->setStretchLastSection(true);
  lvExtProp->verticalHeader()->hide();
  lvExtProp->setShowGrid(true);
  lvExtProp->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvExtProp->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Holds the raw information text; it shows only when FillExifPage could not turn that text into
  // rows.
  mmExtProp = new QPlainTextEdit(TabSheet2);
  mmExtProp->setObjectName(QStringLiteral("mmExtProp"));
  mmExtProp->setReadOnly(true);
  mmExtProp->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmExtProp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmExtProp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The two stand in the same place; one of them shows.
  auto* extLayout = new QVBoxLayout(TabSheet2);
  extLayout->addWidget(lvExtProp);
  extLayout->addWidget(mmExtProp);
  mmExtProp->hide();

  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  GroupBox1 = new QGroupBox(tsGeneral);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  Label1 = NamedLabel(QStringLiteral("文件名："), GroupBox1, "Label1");
  Label2 = NamedLabel(QStringLiteral("图像格式："), GroupBox1, "Label2");
  editFormat = FigureEdit(GroupBox1, "editFormat");
  Label3 = NamedLabel(QStringLiteral("宽度："), GroupBox1, "Label3");
  editWidth = FigureEdit(GroupBox1, "editWidth");
  Label4 = NamedLabel(QStringLiteral("高度："), GroupBox1, "Label4");
  editHeight = FigureEdit(GroupBox1, "editHeight");
  Label5 = NamedLabel(QStringLiteral("图像大小："), GroupBox1, "Label5");
  editSize = FigureEdit(GroupBox1, "editSize");
  // A read-only multi-line box in the button colour, so a long file name wraps and can still be
  // selected.
  editFileName = new QPlainTextEdit(GroupBox1);
  editFileName->setObjectName(QStringLiteral("editFileName"));
  editFileName->setReadOnly(true);
  editFileName->setFrameShape(QFrame::NoFrame);
  editFileName->setFixedHeight(49);
  editFileName->setBackgroundVisible(false);
  QPalette pal = editFileName->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  editFileName->setPalette(pal);
  Label6 = NamedLabel(QStringLiteral("此大小是以字节为单位表示的图像记录大小"), GroupBox1, "Label6");
  Label7 = NamedLabel(QStringLiteral("不是原始文件的大小"), GroupBox1, "Label7");

  auto* g = new QGridLayout(GroupBox1);
  g->addWidget(Label1, 0, 0, Qt::AlignTop);
  g->addWidget(editFileName, 0, 1);
  g->addWidget(Label2, 1, 0);
  g->addWidget(editFormat, 1, 1);
  g->addWidget(Label3, 2, 0);
  g->addWidget(editWidth, 2, 1);
  g->addWidget(Label4, 3, 0);
  g->addWidget(editHeight, 3, 1);
  g->addWidget(Label5, 4, 0);
  g->addWidget(editSize, 4, 1);
  g->addWidget(Label6, 5, 0, 1, 2);
  g->addWidget(Label7, 6, 0, 1, 2);
  g->setRowStretch(7, 1);
  auto* general = new QVBoxLayout(tsGeneral);
  general->addWidget(GroupBox1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  auto* l = new QVBoxLayout(this);
  l->addWidget(PageControl1);
  l->addLayout(buttons);
  resize(360, 330);
  PageControl1->setCurrentIndex(0);
}

void TPhotoPropDlg::ShowProp(TQENZVPhoto* photo) {
  // A null photo returns at once and the dialog is never shown.
  if (!photo) return;
  IPlugInsFormat* format = GetPhotoFormat(*photo);
  editFileName->setPlainText(QString::fromStdString(photo->FileName));
  // When GetPhotoFormat gives null, the format box stays empty.
  editFormat->setText(format ? QString::fromStdString(format->GetDescription()) : QString());
  editWidth->setText(QString::number(photo->Width));
  editHeight->setText(QString::number(photo->Height));
  TVDSFile* file = photo->GetFile();
  // Zero when the photo has no file or no stored chunk; otherwise it is the size the file records
  // for the photo's chunk.
  const std::uint32_t size = file && photo->GetChunkPos() ? file->GetChunkSize(photo->GetChunkPos()) : 0;
  // "#,##0": the locale's thousands separators, also where the locale leaves them out.
  QLocale locale;
  // In an English locale, 1234567 shows as "1,234,567".
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  editSize->setText(locale.toString(static_cast<qulonglong>(size)));
  // A photo without stored data (a damaged one) has no information text to read.
  FillExifPage(photo->GetChunkPos() ? GetPhotoFormatInfo(*photo) : std::string());
  // Blocks until the dialog is closed; the caller owns the dialog and frees it afterwards.
  DlgService().ExecModal(this);
}

void TPhotoPropDlg::FillExifPage(const std::string& xml) {
  // Rows from an earlier call are removed first, so a second call never adds to them.
  lvExtProp->setRowCount(0);
  // The document declares its own encoding (GB2312 for EXIF documents); shown as text it is
  // read as the album's text coding.
  mmExtProp->setPlainText(QString::fromStdString(StoreTextToUtf8(xml)));
  // With no text, nothing is transformed and the table stays without rows.
  if (xml.empty()) return;
  try {
    // Any std::exception from loading either document, from the transform or from formatting lands
    // in the catch below.
    xmlDoc.LoadFromXML(xml);
    xmlXsl.LoadFromFile(ExifTagsStyleSheet());
    TVExifXML converter;
    const std::string text = TVExifXML::FormatText(converter.Transform(xmlDoc, xmlXsl));
    // Splits on every line-break style, so "a=1\r\nb=2" gives the two rows a/1 and b/2.
    const QStringList lines = QString::fromStdString(text).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString& line : lines) {
      // Blank and whitespace-only lines make no row.
      if (line.trimmed().isEmpty()) continue;
      const auto [name, value] = NameAndValue(line);
      const int row = lvExtProp->rowCount();
      lvExtProp->insertRow(row);
      lvExtProp->setItem(row, 0, new QTableWidgetItem(name));
      lvExtProp->setItem(row, 1, new QTableWidgetItem(value));
    }
    lvExtProp->show();
    mmExtProp->hide();
  } catch (const std::exception& e) {
    // Rows added before the failure are removed, so the table never shows part of a document; the
    // memo, which already holds the raw text, takes its place.
    lvExtProp->setRowCount(0);
    Logger->WriteLog(1, "ShowProp", e.what());
    lvExtProp->hide();
    mmExtProp->show();
  }
}
