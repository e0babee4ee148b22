// Filter groups: the ordered list of filter items an export run applies to every converted
// photo, each filter with its own settings block, each working on the previous one's output.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plugins/Vplugins.h"

class TQENZVPhoto;

struct TQENZVFilterItem {
  IPlugInsFilter* Filter = nullptr;            // belongs to the plug-in manager
  std::unique_ptr<unsigned char[]> Settings;   // GetSettingsSize bytes, zero-filled; null when none
  std::size_t SettingsSize = 0;
};

using TQENZVFilterItems = std::vector<std::unique_ptr<TQENZVFilterItem>>;

struct TQENZVFilterGroup {
  TQENZVFilterItems Items;                     // applied in this order
  TQENZVPhoto* SamplePhoto = nullptr;          // the run's first photo, for the settings previews
};

// Largest settings block a filter may ask for; a larger answer is refused as damaged.
inline constexpr std::intptr_t VFilterMaxSettingsSize = 64 << 20;

// Appends an item for the filter with a fresh zero-filled settings block (none when the filter
// asks for less than 1 byte); raises std::runtime_error when the filter asks for an absurd size.
TQENZVFilterItem* AddFilterItem(TQENZVFilterGroup& group, IPlugInsFilter* filter);
// Removes the item at index (its settings block with it); false when there is none.
bool RemoveFilterItem(TQENZVFilterGroup& group, std::size_t index);
// Runs every filter on data.Bitmap in order, each with its own settings. A filter answering 0 or
// -1 leaves the picture as it was. Pictures that a later filter replaced are released; the
// caller's original handle never is. Afterwards data.Bitmap is the final picture (the caller's
// original when no filter made a new one); a different handle is the caller's to release.
void ApplyFilterGroup(const TQENZVFilterItems& items, TQENZVPIFilterData* data);
// Releases every item and its settings block; every entry becomes null.
void ClearFilterGroup(TQENZVFilterItems& items);
