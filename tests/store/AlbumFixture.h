// Small albums for the album model's tests.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StoreTestUtil.h"
#include "store/ZVDataU.h"

// Builds small albums for tests. Bytes makes a repeatable pattern in which byte i is Seed*7 + i*13
// cut to 8 bits, so Bytes(3, 1) is 7, 20, 33. TTestAlbum pairs an index with a file that works on
// it. Folder and Photo add nodes to that index. Photo also writes any Data as a chunk under the
// parent folder's key and keeps the chunk's position, which Read uses to get the payload back.
// Root and Child fetch nodes by position for checks.
inline std::vector<std::uint8_t> Bytes(std::size_t N, std::uint8_t Seed) {
  std::vector<std::uint8_t> v(N);
  for (std::size_t i = 0; i < N; ++i) v[i] = static_cast<std::uint8_t>(Seed * 7 + i * 13);
  return v;
}

struct TTestAlbum {
  // Index is declared before File so that it is set when File's initialiser receives it.
  TQENZVIndex* Index = new TQENZVIndex;
  std::unique_ptr<TVDSFile> File = std::make_unique<TVDSFile>(new TVDSHeaderBase, Index);

  // A new album saved under Name.
  explicit TTestAlbum(const std::string& Name = "") {
    if (!Name.empty()) {
      File->NewFile(Name);
      File->Save();
    }
  }
  TQENZVFolder* Folder(const std::string& Name, TQENZVFolder* Parent = nullptr) {
    auto* f = new TQENZVFolder(Index, Parent);
    f->SetName(Name);
    Index->Add(f);
    return f;
  }
  // A photo whose chunk holds Data (encrypted with the key in force, when there is one).
  TQENZVPhoto* Photo(TQENZVFolder* Parent, const std::string& Title, const std::vector<std::uint8_t>& Data = {}) {
    auto photo = std::make_unique<TQENZVPhoto>(Parent);
    photo->Title = Title;
    photo->FileName = Title + ".jpg";
    photo->ThumbPlain = true;
    if (!Data.empty()) {
      TVDSChunk c(static_cast<std::uint32_t>(Data.size()), GetFolderKey(Parent), false);
      std::memcpy(c.Payload()->Memory(), Data.data(), Data.size());
      photo->SetChunkPos(File->AddChunk(c, 0));
    }
    auto* p = photo.release();
    Index->Add(p);
    return p;
  }
  std::vector<std::uint8_t> Read(const TQENZVPhoto* P, const std::uint8_t* Key = nullptr) {
    // With no Key given, the photo's folder key is used, the same one Photo wrote with.
    TVDSChunk c(0, Key ? Key : GetFolderKey(P->GetFolder()), false);
    File->ReadChunk(P->GetChunkPos(), c);
    return {c.Payload()->Memory(), c.Payload()->Memory() + c.Payload()->GetSize()};
  }
  TQENZVFolder* Root(int I) const { return static_cast<TQENZVFolder*>(Index->Roots()[static_cast<std::size_t>(I)]); }
  template <typename T>
  T* Child(TVDSIndexTreeNode* N, int I) const {
    return dynamic_cast<T*>(N->Child(I));
  }
};
