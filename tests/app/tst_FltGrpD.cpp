// The filter group editor with fake filter plug-ins and a small album whose photo is a BMP.
#include "AppTestEnv.h"
#include "app/FltGrpD.h"
#include "plugins/Vpluginscomm.h"
#include "plugins/ZvFilterGroup.h"
#include "plugins/Zvpluginsu.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <vector>

namespace {

// Records what its settings dialog was given and marks the block it was handed.
class TFakeFilter : public TVPlugInsItem<IPlugInsFilter> {
 public:
  // The same description is passed for both name arguments; size is what GetSettingsSize reports
  // and how many bytes Setting checks for zero.
  TFakeFilter(const char* description, std::intptr_t size)
      : TVPlugInsItem<IPlugInsFilter>(nullptr, description, description, 1), FSize(size) {}
  bool IsKind(int kind) override { return kind == pikFilter; }
  std::intptr_t GetSettingsSize() override { return FSize; }
  // Records one TCall per settings dialog. Width comes from the bitmap handle and PhotoWidth from
  // the property callback, so the test can see that the sample photo was passed. A non-null block
  // must hold at least one byte, because byte 0 is overwritten with 0x5A to mark which block the
  // dialog edited.
  std::intptr_t Setting(QWidget*, TQENZVPIFilterData* data) override {
    TCall call{data->Settings, 0, 0};
    if (TVPIBitmap* bmp = VBitmapFromHandle(data->Bitmap)) call.Width = bmp->Width;
    if (data->OnGetProperty) call.PhotoWidth = data->OnGetProperty(data->Photo, pipWidth);
    if (data->Settings) {
      bool zero = true;
      // Any nonzero byte among the first FSize clears the flag, so ZeroFilled is true only for a
      // block that arrived fully cleared.
      for (std::intptr_t i = 0; i < FSize; ++i) zero = zero && static_cast<unsigned char*>(data->Settings)[i] == 0;
      call.ZeroFilled = zero;
      static_cast<unsigned char*>(data->Settings)[0] = 0x5A;
    }
    Calls.push_back(call);
    return 0;
  }
  // Hands back the same bitmap handle, so applying the filter changes no picture.
  std::intptr_t Apply(TQENZVPIFilterData* data) override { return data->Bitmap; }

  // Width stays 0 when the handle yields no bitmap, and PhotoWidth stays 0 when no callback is
  // given.
  struct TCall {
    void* Settings;
    std::int32_t Width;
    std::intptr_t PhotoWidth;
    bool ZeroFilled = false;
  };
  std::vector<TCall> Calls;

 private:
  std::intptr_t FSize;
};

// Item texts in row order, for comparison with the group's own order.
QStringList Lines(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Order is up, down, remove, settings, matching kAllOff and kAllOn.
QList<bool> LineButtons(const TFilterGrpDlg& dlg) {
  return {dlg.btnUp->isEnabled(), dlg.btnDown->isEnabled(), dlg.btnRemove->isEnabled(),
          dlg.btnSetting->isEnabled()};
}

const QList<bool> kAllOff{false, false, false, false}, kAllOn{true, true, true, true};

}  // namespace

class TestFltGrpD : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  QTemporaryDir Dir;
  // The three filters are created at the end of withoutFilterPlugInsNothingCanBeAdded, so every
  // later test depends on that slot running before it.
  TFakeFilter* Sized = nullptr;  // 8 bytes of settings
  TFakeFilter* Empty = nullptr;  // none
  TFakeFilter* Third = nullptr;
  TQENZVIndex* Index = nullptr;
  std::unique_ptr<TVDSFile> Album;
  // Width and Height are set to match the encoded picture, so the preview and the photo property
  // both report 7.
  TQENZVPhoto* Sample = nullptr;   // a 7 x 3 BMP
  TQENZVPhoto* Damaged = nullptr;  // no stored picture

  // Setting the row alone does not refresh the buttons; the click handler does, so it is called as
  // a user click would.
  void Select(TFilterGrpDlg& dlg, int row) {
    dlg.lbFilters->setCurrentRow(row);
    dlg.lbFiltersClick();
  }
  // Actions follow the manager's order: 0 is Sized, 1 is Empty, 2 is Third.
  QAction* MenuItem(TFilterGrpDlg& dlg, int i) { return dlg.pmFilters->actions().at(i); }

 private slots:
  // Builds an album holding one folder, A, with a sample photo whose picture is stored as a chunk
  // and a damaged photo with no chunk.
  void initTestCase() {
    Env.InitOnce();
    // The built-in BMP format comes with loading an empty plug-in folder.
    GetPIManager()->LoadPlugIns(Dir.filePath("none").toStdString());

    Index = new TQENZVIndex;
    Album = std::make_unique<TVDSFile>(new TVDSHeaderBase, Index);
    // The file is created and saved before any chunk is added to it.
    Album->NewFile(Dir.filePath("a.zvf").toStdString());
    Album->Save();
    auto* folder = new TQENZVFolder(Index, nullptr);
    folder->SetName("A");
    Index->Add(folder);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    QImage picture(7, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(&buffer, "BMP"));
    auto photo = std::make_unique<TQENZVPhoto>(folder);
    photo->FileName = "s.bmp";
    photo->Width = 7;
    photo->Height = 3;
    // The chunk is sized to the encoded BMP bytes, and its position is stored on the photo so the
    // dialog can load the picture for previews.
    TVDSChunk chunk(static_cast<std::uint32_t>(bmp.size()), nullptr, false);
    std::memcpy(chunk.Payload()->Memory(), bmp.constData(), static_cast<std::size_t>(bmp.size()));
    photo->SetChunkPos(Album->AddChunk(chunk, 0));
    Sample = photo.release();
    Index->Add(Sample);
    Damaged = new TQENZVPhoto(folder);
    Damaged->FileName = "d.bmp";
    Index->Add(Damaged);
  }
  // The album is closed here, while the environment is still set up.
  void cleanupTestCase() { Album.reset(); }
  void init() { Env.Begin(); }
  void cleanup() { Env.End(); }

  // Runs first, while the manager holds no filter.
  void withoutFilterPlugInsNothingCanBeAdded() {
    TQENZVFilterGroup group;
    TFilterGrpDlg dlg(nullptr);
    dlg.FGroup = &group;
    dlg.FormShow();
    QVERIFY(!dlg.btnAdd->isEnabled());
    QVERIFY(dlg.pmFilters->actions().isEmpty());
    // With no actions, the add handler must not pop up an empty menu.
    dlg.btnAddClick();  // no menu to pop up
    QVERIFY(!dlg.pmFilters->isVisible());

    Sized = new TFakeFilter("Sized", 8);
    Empty = new TFakeFilter("Empty", 0);
    Third = new TFakeFilter("Third", 2);
    for (auto* f : {Sized, Empty, Third}) GetPIManager()->AddItem(f);
  }

  void menuListsEveryFilterWithItsDigit() {
    TQENZVFilterGroup group;
    TFilterGrpDlg dlg(nullptr);
    dlg.FGroup = &group;
    dlg.FormShow();
    QStringList captions;
    for (QAction* a : dlg.pmFilters->actions()) captions << a->text();
    QCOMPARE(captions, (QStringList{"(&0). Sized", "(&1). Empty", "(&2). Third"}));
    QVERIFY(dlg.btnAdd->isEnabled());
    QCOMPARE(LineButtons(dlg), kAllOff);
    // Showing the dialog again rebuilds the menu instead of appending to it.
    dlg.FormShow();  // shown again: the menu is not doubled
    QCOMPARE(dlg.pmFilters->actions().size(), 3);
  }

  void addingMakesIndependentEntriesAndOpensTheirSettings() {
    TQENZVFilterGroup group;
    group.SamplePhoto = Sample;
    TFilterGrpDlg dlg(nullptr);
    dlg.FGroup = &group;
    dlg.FormShow();
    Sized->Calls.clear();
    Empty->Calls.clear();

    // Each trigger adds an entry and opens its settings at once; adding Sized twice must give two
    // separate blocks.
    MenuItem(dlg, 0)->trigger();
    MenuItem(dlg, 1)->trigger();
    MenuItem(dlg, 0)->trigger();

    QCOMPARE(Lines(dlg.lbFilters), (QStringList{"Sized", "Empty", "Sized"}));
    // The newest entry is selected, which turns on all the line buttons.
    QCOMPARE(dlg.lbFilters->currentRow(), 2);
    QCOMPARE(LineButtons(dlg), kAllOn);
    QCOMPARE(group.Items.size(), std::size_t(3));
    QCOMPARE(group.Items[0]->Filter, static_cast<IPlugInsFilter*>(Sized));
    QVERIFY(!group.Items[1]->Settings);
    QVERIFY(group.Items[0]->Settings && group.Items[2]->Settings);
    QVERIFY(group.Items[0]->Settings.get() != group.Items[2]->Settings.get());

    // Each new entry's settings dialog ran at once, on the sample photo, with the entry's own
    // zero-filled block (none for the filter without settings).
    QCOMPARE(Sized->Calls.size(), std::size_t(2));
    QCOMPARE(Sized->Calls[0].Settings, static_cast<void*>(group.Items[0]->Settings.get()));
    QCOMPARE(Sized->Calls[1].Settings, static_cast<void*>(group.Items[2]->Settings.get()));
    QVERIFY(Sized->Calls[0].ZeroFilled && Sized->Calls[1].ZeroFilled);
    QCOMPARE(Sized->Calls[0].Width, 7);
    QCOMPARE(Sized->Calls[0].PhotoWidth, std::intptr_t(7));
    QCOMPARE(Empty->Calls.size(), std::size_t(1));
    QVERIFY(!Empty->Calls[0].Settings);
    QCOMPARE(Empty->Calls[0].Width, 7);

    // The settings button edits the selected entry's block in place.
    group.Items[0]->Settings[0] = 1;
    Select(dlg, 0);
    dlg.btnSetting->click();
    QCOMPARE(Sized->Calls.size(), std::size_t(3));
    QCOMPARE(Sized->Calls[2].Settings, static_cast<void*>(group.Items[0]->Settings.get()));
    QCOMPARE(group.Items[0]->Settings[0], static_cast<unsigned char>(0x5A));
  }

  void movingAndRemovingKeepListAndGroupInStep() {
    TQENZVFilterGroup group;
    // AddFilterItem fills the group directly, without opening any settings dialog.
    for (auto* f : {Sized, Empty, Third}) AddFilterItem(group, f);
    TFilterGrpDlg dlg(nullptr);
    dlg.FGroup = &group;
    dlg.FormShow();
    QCOMPARE(Lines(dlg.lbFilters), (QStringList{"Sized", "Empty", "Third"}));
    // Reads the group's entry order, so the list and the underlying items can be checked against
    // each other.
    auto order = [&] {
      QStringList out;
      for (const auto& e : group.Items) out << QString::fromStdString(e->Filter->GetDescription());
      return out;
    };

    // Without a selection nothing moves; up on the first and down on the last change nothing.
    dlg.btnUpClick();
    dlg.btnDownClick();
    dlg.btnRemoveClick();
    Select(dlg, 0);
    dlg.btnUp->click();
    Select(dlg, 2);
    dlg.btnDown->click();
    QCOMPARE(order(), (QStringList{"Sized", "Empty", "Third"}));
    // Down on the last row keeps both the order and the selection.
    QCOMPARE(dlg.lbFilters->currentRow(), 2);

    dlg.btnUp->click();  // Third up
    QCOMPARE(Lines(dlg.lbFilters), (QStringList{"Sized", "Third", "Empty"}));
    QCOMPARE(order(), Lines(dlg.lbFilters));
    QCOMPARE(dlg.lbFilters->currentRow(), 1);
    Select(dlg, 0);
    dlg.btnDown->click();  // Sized down
    QCOMPARE(order(), (QStringList{"Third", "Sized", "Empty"}));
    QCOMPARE(order(), Lines(dlg.lbFilters));
    QCOMPARE(dlg.lbFilters->currentRow(), 1);
    QCOMPARE(LineButtons(dlg), kAllOn);

    // After a removal no row is selected, so all four line buttons turn off until the next click.
    dlg.btnRemove->click();
    QCOMPARE(order(), (QStringList{"Third", "Empty"}));
    QCOMPARE(order(), Lines(dlg.lbFilters));
    QCOMPARE(LineButtons(dlg), kAllOff);
    QVERIFY(dlg.lbFilters->selectedItems().isEmpty());
    Select(dlg, 1);
    QCOMPARE(LineButtons(dlg), kAllOn);
  }

  // The damaged photo has no stored picture, so the preview fails. That failure shows exactly one
  // message, skips the settings dialog and still keeps the entry.
  void aFailedPreviewIsShownAndTheEntryStays() {
    TQENZVFilterGroup group;
    group.SamplePhoto = Damaged;
    TFilterGrpDlg dlg(nullptr);
    dlg.FGroup = &group;
    dlg.FormShow();
    Third->Calls.clear();
    // The scripted answer is queued before the trigger so the message box gets it.
    Env.Dlg->Answers.push_back(QMessageBox::Ok);
    MenuItem(dlg, 2)->trigger();
    QCOMPARE(Env.Dlg->Calls.size(), std::size_t(1));
    QCOMPARE(Env.Dlg->Calls[0].Kind, TScriptedDlgService::TCall::Message);
    QVERIFY(Third->Calls.empty());
    QCOMPARE(group.Items.size(), std::size_t(1));
    QCOMPARE(Lines(dlg.lbFilters), QStringList{"Third"});
    // The buttons keep their state until the list is next clicked.
    QCOMPARE(LineButtons(dlg), kAllOff);
    Select(dlg, 0);
    QCOMPARE(LineButtons(dlg), kAllOn);
  }

  // Each ShowFilterGroupDlg call consumes one queued handler, which is why the handler is pushed
  // again before the second call.
  void theCallbackShowsTheGroupEachTimeItIsAsked() {
    TQENZVFilterGroup group;
    AddFilterItem(group, Third);
    QStringList seen;
    auto handler = [&](QDialog* d) {
      auto* dlg = static_cast<TFilterGrpDlg*>(d);
      seen << Lines(dlg->lbFilters).join(QLatin1Char(','));
      dlg->btnDownClick();  // nothing selected
      // Button6 closes the dialog, and ShowFilterGroupDlg then returns 0.
      dlg->Button6->click();
    };
    Env.Dlg->Handlers[QStringLiteral("FilterGrpDlg")].push_back(handler);
    QCOMPARE(ShowFilterGroupDlg(&group), std::intptr_t(0));
    AddFilterItem(group, Empty);
    Env.Dlg->Handlers[QStringLiteral("FilterGrpDlg")].push_back(handler);
    QCOMPARE(ShowFilterGroupDlg(&group), std::intptr_t(0));
    QCOMPARE(seen, (QStringList{"Third", "Third,Empty"}));
    // With a null group and no handler queued, the call still returns 0.
    QCOMPARE(ShowFilterGroupDlg(nullptr), std::intptr_t(0));
    // The local group is cleared before it goes out of scope.
    ClearFilterGroup(group.Items);
  }
};

// QTest runs the private slots in the order they are declared, and the shared filters rely on that
// order.
QTEST_MAIN(TestFltGrpD)
#include "tst_FltGrpD.moc"
