// Lookups and lists of the album model.
#include "store/ZVDataU.h"

// Finds the folder for the directory part of Path. If Base is neither of the two root markers and
// Path starts with it, the walk starts at Start with the rest of Path. Otherwise the whole Path is
// walked, but only when Create is set. The path splits on '/', and empty components from doubled
// or leading slashes are skipped. The text after the last '/' is not walked. For example, with
// Base "a/" and Path "a/x/y/f.jpg" the walk goes through x, then y, and returns y.
TQENZVFolder* FindFolderByPath(TQENZVIndex& Index, TQENZVFolder* Start, const std::string& Base,
                               const std::string& Path, bool Create) {
  std::string rest;
  const bool noBase = Base == "\\\\" || Base == "//";
  if (!noBase && !Base.empty() && Path.compare(0, Base.size(), Base) == 0) {
    rest = Path.substr(Base.size());
  } else {
    if (!Create) return nullptr;
    rest = Path;
  }
  TQENZVFolder* current = Start;
  do {
    const std::size_t sep = rest.find('/');
    if (sep == std::string::npos) break;  // the last component is the file name
    if (sep == 0) {
      rest.erase(0, 1);
      continue;
    }
    const std::string name = rest.substr(0, sep);
    TQENZVFolder* child = current ? current->FindChild(name) : nullptr;
    if (!child) {
      if (!Create) return nullptr;
      // Held by the unique_ptr until the index takes ownership, so a throw from SetName frees it.
      auto owned = std::make_unique<TQENZVFolder>(&Index, current);
      owned->SetName(name);
      child = owned.get();
      Index.Add(owned.release());
    }
    current = child;
    rest.erase(0, sep + 1);
  } while (!rest.empty());
  return current;
}

// Inserts "(n)" before the extension, counting from 1, until no file has the name. "d/p.jpg"
// becomes "d/p(1).jpg", then "d/p(2).jpg". A dot before the last slash is not an extension, so
// "a.b/c" becomes "a.b/c(1)".
std::string MakeUniqueFileName(const std::string& Path) {
  if (!FileExists(Path)) return Path;
  const std::size_t slash = Path.rfind('/');
  const std::size_t dot = Path.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExt ? Path.substr(0, dot) : Path;
  const std::string ext = hasExt ? Path.substr(dot) : std::string();
  for (unsigned long n = 1;; ++n) {
    std::string candidate = stem + "(" + std::to_string(n) + ")" + ext;
    if (!FileExists(candidate)) return candidate;
  }
}

// Depth first, in children order; children that are neither photos nor folders are skipped.
// Returns the number appended to List.
int CollectFolderPhotos(TQENZVFolder& Folder, const std::string& Prefix, TPhotoList& List) {
  int count = 0;
  for (auto* c : Folder.Children()) {
    if (auto* p = dynamic_cast<TQENZVPhoto*>(c)) {
      List.push_back({Prefix, p});
      ++count;
    } else if (auto* f = dynamic_cast<TQENZVFolder*>(c)) {
      count += CollectFolderPhotos(*f, Prefix + f->Name() + "\\", List);
    }
  }
  return count;
}

int ListFolderPhotos(TQENZVFolder& Folder, TPhotoList& List) {
  // For a folder "Trips", its photos get the prefix "\Trips\" and those in its subfolder "Rome"
  // get "\Trips\Rome\".
  return CollectFolderPhotos(Folder, "\\" + Folder.Name() + "\\", List);
}

// A node counts as lying in its own subtree.
bool IsInSubtree(const TVDSIndexTreeNode* Node, const TVDSIndexTreeNode* Ancestor) {
  if (!Ancestor) return false;
  for (; Node; Node = Node->Parent())
    if (Node == Ancestor) return true;
  return false;
}
