/*
 * Shows a dialog that edits one filter group in place: a list of its filters, kept row for row in
 * step with the group's Items. ShowFilterGroupDlg creates the dialog, sets FGroup and then runs it
 * modally. Each time the dialog is shown, FormShow rebuilds the menu of installed filter plug-ins
 * and the list. Add, remove and move change FGroup->Items and the list together, and Setting opens
 * a filter's own settings on the group's sample photo. Code that changes the list blocks its
 * signals and then calls lbFiltersClick itself to set which buttons are enabled. Every handler
 * runs under GuardHandler.
 */
#include "app/FltGrpD.h"

#include "app/DlgService.h"
#include "app/FormFont.h"
#include "plugins/Vpluginscomm.h"
#include "plugins/ZvFilterGroup.h"
#include "plugins/Zvpluginsu.h"
#include "store/ZVDataU.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace {

// Uses the string's size rather than a terminating null to find the end.
QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TFilterGrpDlg::TFilterGrpDlg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FilterGrpDlg"));
  setWindowTitle(QStringLiteral("创建滤镜组"));
  SetFormFont(this, 12);

  GroupBox1 = new QGroupBox(QStringLiteral(" 滤镜列表 "), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  lbFilters = new QListWidget(GroupBox1);
  lbFilters->setObjectName(QStringLiteral("lbFilters"));
  // autoDefault is turned off so that Enter presses only Button6, the default button.
  auto button = [this](const char* name, const QString& caption, bool enabled) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QLatin1String(name));
    b->setEnabled(enabled);
    b->setAutoDefault(false);
    return b;
  };
  btnUp = button("btnUp", QStringLiteral("上移(&U)"), false);
  btnDown = button("btnDown", QStringLiteral("下移(&D)"), false);
  btnAdd = button("btnAdd", QStringLiteral("增加(&A)"), true);
  btnRemove = button("btnRemove", QStringLiteral("删除(&R)"), false);
  btnSetting = button("btnSetting", QStringLiteral("设置(&S)"), false);
  Button6 = button("Button6", QStringLiteral("确定(&C)"), true);
  Button6->setDefault(true);
  pmFilters = new QMenu(this);
  pmFilters->setObjectName(QStringLiteral("pmFilters"));

  auto* gl = new QVBoxLayout(GroupBox1);
  gl->addWidget(lbFilters);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnUp, btnDown, btnAdd, btnRemove, btnSetting}) buttons->addWidget(b);
  buttons->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(GroupBox1, 1);
  top->addLayout(buttons);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(Button6);
  auto* l = new QVBoxLayout(this);
  l->addLayout(top);
  l->addLayout(bottom);
  resize(360, 260);

  // Turns a member handler into a slot that runs under GuardHandler.
  auto guarded = [this](void (TFilterGrpDlg::*handler)()) {
    return [this, handler] { GuardHandler([&] { (this->*handler)(); }); };
  };
  connect(btnUp, &QPushButton::clicked, this, guarded(&TFilterGrpDlg::btnUpClick));
  connect(btnDown, &QPushButton::clicked, this, guarded(&TFilterGrpDlg::btnDownClick));
  connect(btnAdd, &QPushButton::clicked, this, guarded(&TFilterGrpDlg::btnAddClick));
  connect(btnRemove, &QPushButton::clicked, this, guarded(&TFilterGrpDlg::btnRemoveClick));
  connect(btnSetting, &QPushButton::clicked, this, guarded(&TFilterGrpDlg::btnSettingClick));
  connect(lbFilters, &QListWidget::itemSelectionChanged, this, guarded(&TFilterGrpDlg::lbFiltersClick));
  connect(Button6, &QPushButton::clicked, this, &QDialog::accept);
  connect(pmFilters, &QMenu::triggered, this, [this](QAction* item) { GuardHandler([&] { miFilterClick(item); }); });
}

void TFilterGrpDlg::showEvent(QShowEvent* event) {
  // The base handler runs first; then the menu and the list are rebuilt on every show.
  QDialog::showEvent(event);
  GuardHandler([this] { FormShow(); });
}

void TFilterGrpDlg::FormShow() {
  TVStringList names;
  GetPIManager()->GetNames(pikFilter, names);
  pmFilters->clear();
  for (int i = 0; i < names.Count(); ++i) {
    // The mnemonic is the item's index, so "&0" gives the first item Alt+0. An item's data holds
    // its object pointer as a quintptr, or its index as an int when it has none.
    auto* item = pmFilters->addAction(QStringLiteral("(&%1). %2").arg(i).arg(Text(names.Strings(i))));
    item->setData(names.Objects(i) ? QVariant::fromValue(reinterpret_cast<quintptr>(names.Objects(i)))
                                   : QVariant(i));
  }
  btnAdd->setEnabled(names.Count() > 0);
  // Blocked so that clearing and refilling does not call lbFiltersClick for each change.
  const QSignalBlocker block(lbFilters);
  lbFilters->clear();
  if (FGroup)
    for (const auto& entry : FGroup->Items)
      lbFilters->addItem(entry && entry->Filter ? Text(entry->Filter->GetDescription()) : QString());
}

void TFilterGrpDlg::btnAddClick() {
  if (pmFilters->actions().isEmpty()) return;
  // btnAdd's geometry is in the dialog's coordinates, so the menu opens just under the button.
  pmFilters->popup(mapToGlobal(QPoint(btnAdd->x(), btnAdd->y() + btnAdd->height())));
}

void TFilterGrpDlg::miFilterClick(QAction* item) {
  if (!FGroup || !item) return;
  // A line without an item carries its position, which names no filter.
  if (item->data().typeId() != QMetaType::fromType<quintptr>().id()) return;
  // The stored pointer is cast back and then checked with dynamic_cast, so a plug-in that is not a
  // filter is ignored.
  auto* filter = dynamic_cast<IPlugInsFilter*>(reinterpret_cast<IVPlugInsItem*>(item->data().value<quintptr>()));
  if (!filter) return;
  AddFilterItem(*FGroup, filter);
  {
    const QSignalBlocker block(lbFilters);
    lbFilters->addItem(Text(filter->GetDescription()));
    // The new line becomes current so that btnSettingClick works on the filter just added.
    lbFilters->setCurrentRow(lbFilters->count() - 1);
  }
  // The new filter is set up on the sample photo at once; when that fails it stays added.
  btnSettingClick();
  // Called by hand because the signals were blocked while the line was added.
  lbFiltersClick();
}

void TFilterGrpDlg::btnSettingClick() {
  const int i = lbFilters->currentRow();
  // The row must be a valid, non-null entry of Items, since the list and the group could differ.
  if (!FGroup || i < 0 || i >= static_cast<int>(FGroup->Items.size()) || !FGroup->Items[i]) return;
  TQENZVFilterItem& entry = *FGroup->Items[static_cast<std::size_t>(i)];
  if (!entry.Filter) return;
  // Without a sample photo the filter gets no picture to preview on.
  QImage picture;
  if (FGroup->SamplePhoto) LoadPhotoImage(*FGroup->SamplePhoto, picture);
  struct TBitmap {
    std::intptr_t Handle;
    // The destructor frees the handle even when Setting throws; the handle is 0 when there is no
    // picture.
    ~TBitmap() { VBitmapFree(Handle); }
  } bitmap{picture.isNull() ? 0 : VImageToBitmap(picture)};
  // The image is let go here because the bitmap now holds its pixels for the filter.
  picture = QImage();
  TQENZVPIFilterData data{};
  data.Bitmap = bitmap.Handle;
  data.Settings = entry.Settings.get();
  MakePhotoPropertyAccessor(FGroup->SamplePhoto, data);
  entry.Filter->Setting(this, &data);
}

void TFilterGrpDlg::btnRemoveClick() {
  const int i = lbFilters->currentRow();
  if (!FGroup || i < 0) return;
  RemoveFilterItem(*FGroup, static_cast<std::size_t>(i));
  {
    const QSignalBlocker block(lbFilters);
    delete lbFilters->takeItem(i);
    lbFilters->clearSelection();
    // With no current row, lbFiltersClick then disables Up, Down, Remove and Setting.
    lbFilters->setCurrentRow(-1);
  }
  lbFiltersClick();
}

// Only the texts are swapped, not the items, and the current row follows the moved line. With the
// current row at 2, Up calls ExchangeLines(2, 1) and row 1 becomes current, so the same filter
// keeps moving on each click.
void TFilterGrpDlg::ExchangeLines(int i, int j) {
  const QSignalBlocker block(lbFilters);
  const QString text = lbFilters->item(i)->text();
  lbFilters->item(i)->setText(lbFilters->item(j)->text());
  lbFilters->item(j)->setText(text);
  lbFilters->setCurrentRow(j);
  std::swap(FGroup->Items[static_cast<std::size_t>(i)], FGroup->Items[static_cast<std::size_t>(j)]);
}

void TFilterGrpDlg::btnUpClick() {
  const int i = lbFilters->currentRow();
  // Up stays enabled on row 0; the check i > 0 is what stops it there.
  if (FGroup && i > 0 && i < static_cast<int>(FGroup->Items.size())) ExchangeLines(i, i - 1);
}

void TFilterGrpDlg::btnDownClick() {
  const int i = lbFilters->currentRow();
  if (FGroup && i >= 0 && i + 1 < lbFilters->count() && i + 1 < static_cast<int>(FGroup->Items.size()))
    ExchangeLines(i, i + 1);
}

void TFilterGrpDlg::lbFiltersClick() {
  // A current row alone is not enough: after clearSelection the current item can still exist
  // without being selected.
  const bool selected = lbFilters->currentRow() >= 0 && lbFilters->currentItem() &&
                        lbFilters->currentItem()->isSelected();
  for (QPushButton* b : {btnUp, btnDown, btnRemove, btnSetting}) b->setEnabled(selected);
}

// noexcept with a catch around everything, including around showing the error, because the caller
// is a plug-in. It always returns 0. The dialog has no owner window and is destroyed when it
// returns.
std::intptr_t ShowFilterGroupDlg(TQENZVFilterGroup* group) noexcept {
  try {
    if (!group) return 0;
    auto dlg = std::make_unique<TFilterGrpDlg>(nullptr);
    // Set before ExecModal, because FormShow reads it when the dialog appears.
    dlg->FGroup = group;
    DlgService().ExecModal(dlg.get());
  } catch (...) {
    try {
      DlgService().ShowException(std::current_exception());
    } catch (...) {
      // nothing may reach the plug-in
    }
  }
  return 0;
}
