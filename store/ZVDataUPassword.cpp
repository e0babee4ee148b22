// Category passwords: keys, the password test and the re-keying of a category's photos.
#include <QImage>
#include <cstring>
#include <vector>

#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/ZVDataU.h"

namespace {

// A photo that keeps nothing under the key cannot tell a right key from a wrong one: no chunk,
// and a thumbnail stream that is empty in its plain form (encrypted, that is the 4-byte length
// word 0 alone, which any key decrypts).
bool HoldsEncryptedData(const TQENZVPhoto& Photo) {
  if (Photo.GetChunkPos() != 0) return true;
  const std::int64_t n = Photo.Thumbnail.GetSize();
  if (Photo.ThumbPlain || n != 4) return n > 0;
  return GetLE32(Photo.Thumbnail.Memory()) != 0;
}

// One photo whose chunk was written again under the new key, not yet switched over.
struct TRekeyed {
  TQENZVPhoto* Photo;
  std::uint32_t NewPos;
};

bool RekeyWalk(TQENZVFolder& Folder, const std::uint8_t* NewKey, std::vector<TRekeyed>& Done) {
  bool met = false;
  const std::vector<TVDSIndexTreeNode*> children = Folder.Children();
  const auto n = static_cast<std::int32_t>(children.size());
  TVDSFile* file = Folder.Owner() ? Folder.Owner()->Owner : nullptr;
  for (std::int32_t i = 0; i < n; ++i) {
    TVDSIndexTreeNode* child = children[static_cast<std::size_t>(i)];
    if (auto* photo = dynamic_cast<TQENZVPhoto*>(child)) {
      const std::uint8_t* oldKey = GetFolderKey(&Folder);
      DecryptThumbnail(*photo, oldKey);
      const std::uint32_t pos = WriteRekeyedChunk(*photo, NewKey, oldKey);
      if (pos) Done.push_back({photo, pos});
      met = true;
    } else if (auto* sub = dynamic_cast<TQENZVFolder*>(child)) {
      if (RekeyWalk(*sub, NewKey, Done)) met = true;
    } else {
      throw EQENZV(QENZVMsg::UnknownNode);
    }
    if (!Folder.Parent() && file && file->OnProgress) file->OnProgress(file, i * 100 / n, QENZVMsg::ProgressText);
  }
  return met;
}

}  // namespace

void DeriveFolderKey(const std::string& Password, std::uint8_t* Key) {
  const std::string bytes = Utf8ToStoreText(Password);
  PutLE32(Key + 0, StrCRC32(bytes, CHUNK_CRC32_POLY));
  PutLE16(Key + 4, StrCRC16(bytes, KEY_CRC16_POLY1));
  PutLE16(Key + 6, StrCRC16(bytes, KEY_CRC16_POLY2));
  PutLE32(Key + 8, StrCRC32(bytes, KEY_CRC32_POLY2));
  PutLE16(Key + 12, StrCRC16(bytes, KEY_CRC16_POLY3));
  PutLE16(Key + 14, StrCRC16(bytes, KEY_CRC16_POLY4));
}

bool TestFolderPassword(const TQENZVFolder& Folder, const std::string& Password) {
  if (!Folder.Encrypted()) return Password.empty();
  if (!Folder.Key()) return false;
  std::uint8_t key[TQENZVFolder::kKeySize];
  DeriveFolderKey(Password, key);
  return std::memcmp(key, Folder.Key(), sizeof key) == 0;
}

bool CheckFolderPassword(TQENZVFolder& Folder) {
  // A small picture's thumbnail is drawn from the picture itself.
  UsePhotoImageLoader();
  // Only the first photo that holds anything encrypted is tried; photos that hold nothing are
  // passed over like the absence of photos.
  for (auto* c : Folder.Children()) {
    auto* photo = dynamic_cast<TQENZVPhoto*>(c);
    if (!photo || !HoldsEncryptedData(*photo)) continue;
    std::string note;
    QImage scratch;
    if (GetThumbnail(*photo, note, &scratch)) return true;
    // A photo without picture data (a note only) proves the key by its thumbnail's checksum.
    if (photo->GetChunkPos() == 0 && photo->ThumbPlain) return true;
    throw EQENZV(QENZVMsg::WrongPassword);
  }
  for (auto* c : Folder.Children())
    if (auto* sub = dynamic_cast<TQENZVFolder*>(c))
      if (CheckFolderPassword(*sub)) return true;
  return false;
}

bool EncryptFolderData(TQENZVFolder& Folder, const std::uint8_t* NewKey) {
  std::vector<TRekeyed> done;
  TVDSFile* file = Folder.Owner() ? Folder.Owner()->Owner : nullptr;
  const std::uint32_t dataEnd = file ? file->Header()->DataEnd() : 0;
  bool met = false;
  try {
    met = RekeyWalk(Folder, NewKey, done);
  } catch (...) {
    // Nothing names the new chunks yet: free them, and the index goes back where it was.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      if (TVDSFile* f = it->Photo->GetFile()) f->FreeChunk(it->NewPos);
    if (file) file->Header()->SetDataEnd(dataEnd);
    throw;
  }
  for (const TRekeyed& r : done) {
    const std::uint32_t old = r.Photo->GetChunkPos();
    r.Photo->SetChunkPos(r.NewPos);
    if (TVDSFile* file = r.Photo->GetFile()) file->FreeChunk(old);
  }
  return met;
}

void SetFolderPassword(TQENZVFolder& Folder, const std::string& OldPassword, const std::string& NewPassword) {
  if (Folder.Parent()) throw EQENZV(QENZVMsg::RootOnly);
  std::uint8_t key[TQENZVFolder::kKeySize];
  if (Folder.Encrypted() && !Folder.Key()) {
    // Locked: unlock.
    if (OldPassword != NewPassword) throw EQENZV(QENZVMsg::BadUnlock);
    DeriveFolderKey(NewPassword, key);
    Folder.SetKey(key);
    bool proved = false;
    try {
      proved = CheckFolderPassword(Folder);
    } catch (...) {
      Folder.SetKey(nullptr);
      throw EQENZV(QENZVMsg::UnlockFailed);
    }
    if (!proved) {
      // Nothing below is kept under the key: the category becomes plain.
      Folder.SetEncrypted(false);
      Folder.SetKey(nullptr);
      Folder.Changed();
    }
    return;
  }
  if (!TestFolderPassword(Folder, OldPassword)) throw EQENZV(QENZVMsg::WrongOldPassword);
  if (!NewPassword.empty()) {
    DeriveFolderKey(NewPassword, key);
    if (!EncryptFolderData(Folder, key)) throw EQENZV(QENZVMsg::NoPhotos);
    Folder.SetKey(key);
    Folder.SetEncrypted(true);
    Folder.Changed();
  } else {
    EncryptFolderData(Folder, nullptr);
    Folder.SetKey(nullptr);
    Folder.SetEncrypted(false);
    Folder.Changed();
  }
}
