/*
 * Tests the filter group: AddFilterItem gives each item a zero-filled settings block of the size
 * its filter reports, or none. ApplyFilterGroup runs the items in order, passing each the current
 * picture and its own block. A filter answering 0 or -1 leaves the current picture in place.
 * Intermediate pictures are released, the caller's original never. ClearFilterGroup empties the
 * entries but keeps the list's length.
 */
#include "plugins/ZvFilterGroup.h"

#include <gtest/gtest.h>

namespace {

// A filter whose answers the test sets: a settings size and what Apply returns.
class FakeFilter : public TVPlugInsItem<IPlugInsFilter> {
 public:
  // NewPicture returns a fresh 1x1 bitmap holding the input's first pixel plus one; SamePicture
  // adds one in place and returns the same handle; Zero and MinusOne return the two failure
  // answers.
  enum Mode { NewPicture, SamePicture, Zero, MinusOne };
  FakeFilter(Mode mode, std::intptr_t settingsSize)
      : TVPlugInsItem<IPlugInsFilter>(nullptr, "Fake", "Fake", 1), FMode(mode), FSize(settingsSize) {}
  bool IsKind(int kind) override { return kind == pikFilter; }
  std::intptr_t GetSettingsSize() override { return FSize; }
  std::intptr_t Setting(QWidget*, TQENZVPIFilterData*) override { return 0; }
  std::intptr_t Apply(TQENZVPIFilterData* data) override {
    // Seen and SeenSettings record, call by call, which picture and which settings block the group
    // handed over.
    Seen.push_back(data->Bitmap);
    SeenSettings.push_back(data->Settings);
    switch (FMode) {
      case NewPicture: {
        const std::intptr_t out = VBitmapCreate(1, 1);
        // Reads the input's first pixel, so every picture passed in needs at least one pixel.
        VBitmapFromHandle(out)->Bits[0] = VBitmapFromHandle(data->Bitmap)->Bits[0] + 1;
        return out;
      }
      case SamePicture: ++VBitmapFromHandle(data->Bitmap)->Bits[0]; return data->Bitmap;
      case Zero: return 0;
      case MinusOne: return -1;
    }
    return 0;
  }
  std::vector<std::intptr_t> Seen;
  std::vector<void*> SeenSettings;

 private:
  Mode FMode;
  std::intptr_t FSize;
};

TEST(FilterGroup, SettingsBlocksAreZeroFilledOrAbsent) {
  FakeFilter sized(FakeFilter::SamePicture, 16), none(FakeFilter::SamePicture, 0),
      failed(FakeFilter::SamePicture, -1), absurd(FakeFilter::SamePicture, std::intptr_t(1) << 40);
  TQENZVFilterGroup group;
  AddFilterItem(group, &sized);
  AddFilterItem(group, &none);
  AddFilterItem(group, &failed);
  // A settings size of 2^40 makes AddFilterItem throw and adds nothing, so only three items
  // remain.
  EXPECT_THROW(AddFilterItem(group, &absurd), std::runtime_error);
  ASSERT_EQ(group.Items.size(), 3u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(group.Items[0]->Settings[i], 0);
  EXPECT_EQ(group.Items[1]->Settings, nullptr);
  EXPECT_EQ(group.Items[2]->Settings, nullptr);
  // Removing index 1 moves the third item down to index 1; index 5 is out of range, so nothing is
  // removed.
  EXPECT_TRUE(RemoveFilterItem(group, 1));
  EXPECT_FALSE(RemoveFilterItem(group, 5));
  ASSERT_EQ(group.Items.size(), 2u);
  EXPECT_EQ(group.Items[1]->Filter, &failed);
}

TEST(FilterGroup, FailedFiltersKeepThePictureAndIntermediatesAreReleased) {
  FakeFilter make(FakeFilter::NewPicture, 4), same(FakeFilter::SamePicture, 0), zero(FakeFilter::Zero, 0),
      minus(FakeFilter::MinusOne, 0);
  TQENZVFilterGroup group;
  for (IPlugInsFilter* f : {static_cast<IPlugInsFilter*>(&same), static_cast<IPlugInsFilter*>(&zero),
                            static_cast<IPlugInsFilter*>(&make), static_cast<IPlugInsFilter*>(&minus),
                            static_cast<IPlugInsFilter*>(&make), static_cast<IPlugInsFilter*>(&same)})
    AddFilterItem(group, f);

  const std::intptr_t original = VBitmapCreate(1, 1);
  VBitmapFromHandle(original)->Bits[0] = 100;
  TQENZVPIFilterData data{original, nullptr, 7, nullptr};
  ApplyFilterGroup(group.Items, &data);

  // same: 101 in place; zero: kept; make: new 102; minus: kept; make: new 103 (102 released);
  // same: 104 in place.
  ASSERT_NE(data.Bitmap, original);
  EXPECT_EQ(VBitmapFromHandle(data.Bitmap)->Bits[0], 104u);
  // The first SamePicture filter wrote 101 into the original before any copy was made, and the
  // group left it allocated.
  EXPECT_EQ(VBitmapFromHandle(original)->Bits[0], 101u);  // the original is never released
  EXPECT_EQ(zero.Seen, std::vector<std::intptr_t>{original});
  ASSERT_EQ(make.Seen.size(), 2u);
  EXPECT_EQ(make.Seen[0], original);
  // The minus filter got the first make's output, and the second make got that same handle: the -1
  // answer passed the picture on unchanged.
  EXPECT_EQ(minus.Seen, std::vector<std::intptr_t>{make.Seen[1]});
  // A settings size of 0 gives no block, so a null pointer reaches the filter.
  EXPECT_EQ(same.SeenSettings, (std::vector<void*>{nullptr, nullptr}));
  EXPECT_EQ(make.SeenSettings[0], group.Items[2]->Settings.get());
  EXPECT_EQ(make.SeenSettings[1], group.Items[4]->Settings.get());
  VBitmapFree(data.Bitmap);
  VBitmapFree(original);

  // Clearing nulls the six entries instead of erasing them, and applying then skips every null
  // entry.
  ClearFilterGroup(group.Items);
  EXPECT_EQ(group.Items.size(), 6u);
  for (const auto& item : group.Items) EXPECT_EQ(item, nullptr);
  ApplyFilterGroup(group.Items, &data);  // a cleared group does nothing
}

}  // namespace
