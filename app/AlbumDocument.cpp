// The open album: its file, new, open, save, copy and close, the current category, and the
// commands on categories and photos with the signals the windows follow.
#include "app/AlbumDocument.h"

#include "Common/ScopeGuard.h"
#include "plugins/Vpluginscomm.h"
#include "plugins/Zvpluginscomm.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QFileInfo>

#include <vector>

TAlbumDocument::TAlbumDocument(QObject* parent) : QObject(parent), FFile(NewAlbumFile()) {
  FFile->OnChange = [this](TVDSPersistent*) { emit Modified(); };
  // Photos have no place in the tree: only categories are told.
  Index()->OnNode = [this](TVDSIndexTree*, TVDSIndexTreeNode* node, int action) {
    auto* folder = dynamic_cast<TQENZVFolder*>(node);
    if (!folder) return;
    if (action == vnaDeleted && folder == FCategory) FCategory = nullptr;
    emit CategoriesChanged(folder, action);
  };
}

TAlbumDocument::~TAlbumDocument() = default;

TVDSFile* TAlbumDocument::NewAlbumFile() { return new TVDSFile(new TVDSHeaderBase(), new TQENZVIndex()); }

TQENZVIndex* TAlbumDocument::Index() const {
  return FFile ? static_cast<TQENZVIndex*>(FFile->Index()) : nullptr;
}

QString TAlbumDocument::FileName() const { return FFile ? QString::fromStdString(FFile->FileName()) : QString(); }

bool TAlbumDocument::IsModified() const { return FFile && FFile->Modified; }

void TAlbumDocument::SetCategory(TQENZVFolder* folder) {
  FCategory = folder;
  emit PhotosChanged();
}

void TAlbumDocument::Run(TVDSFile* file, const std::function<void()>& work) {
  if (RunLong)
    RunLong(file, work);
  else
    work();
}

// ---------------------------------------------------------------------------------------------
// The album file

bool TAlbumDocument::NeedsSave() {
  emit AboutToSaveOrClose(false);
  return IsModified();
}

void TAlbumDocument::Clear() {
  emit AboutToSaveOrClose(true);
  FCategory = nullptr;
}

void TAlbumDocument::New(const QString& fileName) {
  Clear();
  FFile->NewFile(fileName.toStdString());
  FFile->Save();
  emit Modified();
  emit CategoriesChanged(nullptr, 0);
}

void TAlbumDocument::Open(const QString& fileName) { OpenFile(fileName.toStdString()); }

void TAlbumDocument::OpenFile(const std::string& fileName) {
  Clear();
  bool opened = false;
  // A failed open that has cleared the store leaves no album open: the views let go of what the
  // read had shown of it. The caption follows either way.
  const TScopeGuard shown([this, &opened] {
    const bool none = FileName().isEmpty();
    if (!opened && none) Clear();
    emit Modified();
    if (opened || none) emit CategoriesChanged(nullptr, 0);
  });
  FFile->Open(fileName);
  opened = true;
}

void TAlbumDocument::Save() {
  emit AboutToSaveOrClose(false);
  const TScopeGuard shown([this] { emit Modified(); });
  FFile->Save();
}

int TAlbumDocument::SaveCopy(const QString& target, bool changesKept) {
  emit AboutToSaveOrClose(false);
  std::unique_ptr<TVDSFile> copy(NewAlbumFile());
  Run(copy.get(), [&] { CopyDocumentStep(*copy, target); });
  const int lost = copy->LostChunks();
  copy.reset();
  if (changesKept) {
    FFile->Modified = false;
    emit Modified();
  }
  return lost;
}

void TAlbumDocument::CopyDocumentStep(TVDSFile& copy, const QString& target) {
  copy.NewFile(target.toStdString());
  copy.Assign(FFile.get());
}

void TAlbumDocument::Close() {
  Clear();
  FFile.reset();
}

// ---------------------------------------------------------------------------------------------
// Categories and photos

TQENZVFolder* TAlbumDocument::NewCategory(TQENZVFolder* parent, const std::string& name) {
  auto folder = std::make_unique<TQENZVFolder>(Index(), parent);
  folder->SetName(name);
  Index()->Add(folder.get());
  return folder.release();
}

void TAlbumDocument::DeleteCategory(TQENZVFolder* folder) { Index()->Delete(folder); }

void TAlbumDocument::Move(TQENZVFolder* target, TVDSIndexTreeNode* item) {
  if (!item || IsFolderLocked(target)) return;
  Index()->Move(target, item);
}

void TAlbumDocument::MovePhotos(TQENZVFolder* target, const QList<TQENZVPhoto*>& photos) {
  // The photos moved before a failure have gone from the category: it is shown as it now is.
  const TUndoOnFailure shown([this] { emit PhotosChanged(); });
  for (TQENZVPhoto* photo : photos) Move(target, photo);
}

void TAlbumDocument::DeletePhotos(const QList<TQENZVPhoto*>& photos) {
  const TScopeGuard shown([this] { emit PhotosChanged(); });
  for (TQENZVPhoto* photo : photos) Index()->Delete(photo);
}

TQENZVPhoto* TAlbumDocument::AddFiles(TQENZVFolder& folder, const QStringList& files, QStringList& tooLarge) {
  emit AboutToSaveOrClose(false);  // the command saves the album
  // The photos added before a failing file stay in the category, unsaved: they are shown.
  const TScopeGuard shown([this] {
    emit Modified();
    emit PhotosChanged();
  });
  TQENZVPhoto* last = nullptr;
  Run(FFile.get(), [&] { last = ImportFilesStep(folder, files, tooLarge); });
  return last;
}

TQENZVPhoto* TAlbumDocument::ImportFilesStep(TQENZVFolder& folder, const QStringList& files, QStringList& tooLarge) {
  TQENZVPhoto* last = nullptr;
  // The list is known: the pictures are decoded ahead while the photos are added in order.
  std::vector<std::string> sources;
  sources.reserve(static_cast<std::size_t>(files.size()));
  for (const QString& f : files) sources.push_back(f.toStdString());
  std::vector<TQENZVPIImportItemData> items;
  items.reserve(sources.size());
  for (const std::string& source : sources) items.push_back({source.c_str(), nullptr, nullptr, nullptr});
  ImportFilesInto(folder, items, [&](std::size_t i, TQENZVPhoto& photo) {
    last = &photo;
    const auto n = static_cast<qsizetype>(i);
    if (VPictureTooLarge(photo.Width, photo.Height))
      tooLarge << QStringLiteral("%1 (%2 × %3)").arg(files[n]).arg(photo.Width).arg(photo.Height);
    if (FFile->OnProgress)
      FFile->OnProgress(FFile.get(), static_cast<std::int32_t>(n * 100 / files.size()),
                        (QStringLiteral("正在导入文件：") + QFileInfo(files[n]).fileName()).toStdString());
  });
  FFile->Save();
  return last;
}

void TAlbumDocument::SetPassword(TQENZVFolder& folder, const std::string& oldPassword,
                                 const std::string& newPassword) {
  SetFolderPassword(folder, oldPassword, newPassword);
}
