/*
 * Builds and runs filter groups. AddFilterItem gives each filter a zero-filled settings block of
 * the size the filter asks for. ApplyFilterGroup passes one TQENZVPIFilterData through the items
 * in order, switching in each item's settings and keeping the latest new bitmap.
 */
#include "plugins/ZvFilterGroup.h"

#include <cstring>
#include <stdexcept>

TQENZVFilterItem* AddFilterItem(TQENZVFilterGroup& group, IPlugInsFilter* filter) {
  if (!filter) throw std::invalid_argument("No filter to add");
  auto item = std::make_unique<TQENZVFilterItem>();
  item->Filter = filter;
  const std::intptr_t size = filter->GetSettingsSize();
  if (size > VFilterMaxSettingsSize)
    throw std::runtime_error("The filter \"" + filter->GetDescription() + "\" asks for too large a settings block");
  // A size of zero or below gives no block, so Settings stays null and SettingsSize stays 0.
  if (size >= 1) {
    item->Settings.reset(new unsigned char[static_cast<std::size_t>(size)]());
    item->SettingsSize = static_cast<std::size_t>(size);
  }
  group.Items.push_back(std::move(item));
  return group.Items.back().get();
}

bool RemoveFilterItem(TQENZVFilterGroup& group, std::size_t index) {
  if (index >= group.Items.size()) return false;
  group.Items.erase(group.Items.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

void ApplyFilterGroup(const TQENZVFilterItems& items, TQENZVPIFilterData* data) {
  if (!data) return;
  const std::intptr_t original = data->Bitmap;
  for (const auto& item : items) {
    if (!item || !item->Filter) continue;
    data->Settings = item->Settings.get();
    const std::intptr_t result = item->Filter->Apply(data);
    if (result == 0 || result == -1 || result == data->Bitmap) continue;
    // A new picture replaces the previous one; an intermediate one is ours to release.
    if (data->Bitmap != original) VBitmapFree(data->Bitmap);
    data->Bitmap = result;
  }
  // Leaves no pointer into an item's settings once the run ends.
  data->Settings = nullptr;
}

void ClearFilterGroup(TQENZVFilterItems& items) {
  // Entries stay in place as nulls, which ApplyFilterGroup skips.
  for (auto& item : items) item.reset();
}
