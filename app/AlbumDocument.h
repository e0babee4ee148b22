// The open album as the windows see it: the album file with its index, the category the user has
// chosen, and the commands that change them. The windows follow its signals; it asks the user
// nothing (the windows ask before they call it).
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class QWidget;
class IPlugInsExport;
class IPlugInsImport;
class TVDSFile;
class TVDSIndexTreeNode;
class TQENZVIndex;
class TQENZVFolder;
class TQENZVPhoto;
struct TQENZVExportItems;
struct TQENZVPIDropData;
struct TQENZVPIImportData;

// What a plug-in run left for the user: the item's answer, the files or photos that failed
// ("name: reason") and, for an import, the files imported whose pictures are too large to show.
struct TPlugInOutcome {
  std::intptr_t Result = 0;  // an import: > 0 something came in, 0 nothing, < 0 failed
  std::exception_ptr Error;  // an export: what the item raised
  QStringList Failures;
  QStringList TooLarge;
};

class TAlbumDocument : public QObject {
  Q_OBJECT
 public:
  explicit TAlbumDocument(QObject* parent = nullptr);
  ~TAlbumDocument() override;

  // An empty album file: a header and an album index.
  static TVDSFile* NewAlbumFile();

  // The album file; none once the document is closed. Its file name is empty while no album is
  // open.
  TVDSFile* File() const { return FFile.get(); }
  TQENZVIndex* Index() const;
  QString FileName() const;
  bool IsModified() const;

  // The category whose photos are shown; setting it (even to the same one) shows them anew.
  TQENZVFolder* Category() const { return FCategory; }
  void SetCategory(TQENZVFolder* folder);

  // How a long command runs: work reports its progress through file's progress event. Without
  // it the work just runs.
  std::function<void(TVDSFile* file, const std::function<void()>& work)> RunLong;

  // ---- The album file
  // The views write back what they hold (AboutToSaveOrClose); true when the album then has
  // unsaved changes.
  bool NeedsSave();
  // The views let go of the album, which stays as it is (AboutToSaveOrClose with closing).
  void Clear();
  // A new empty album under fileName, saved at once.
  void New(const QString& fileName);
  void Open(const QString& fileName);
  // Open by the name as the system spells it: bytes, which need not be valid UTF-8 (a name from
  // the command line). FileName() then shows it as well as text can.
  void OpenFile(const std::string& fileName);
  // Saves the album; the caption follows whether the save ends or fails.
  void Save();
  // Writes a copy of the album to target. changesKept: every change is in the copy, so the
  // album is no longer taken as modified. Returns the number of photos copied without their
  // picture because the album's file no longer held it whole (another program changed the file).
  int SaveCopy(const QString& target, bool changesKept);
  // Clears and closes the album file for good: File() is none afterwards.
  void Close();

  // ---- Categories and photos
  // A new category below parent (none: a root), named name.
  TQENZVFolder* NewCategory(TQENZVFolder* parent, const std::string& name);
  void DeleteCategory(TQENZVFolder* folder);
  // Moves a category or a photo below target (none: to the roots); a locked target takes
  // nothing.
  void Move(TQENZVFolder* target, TVDSIndexTreeNode* item);
  // Moves the photos one by one; when one fails, those moved stay moved and the photos are
  // shown anew.
  void MovePhotos(TQENZVFolder* target, const QList<TQENZVPhoto*>& photos);
  // Deletes the photos; the photos are shown anew, also when a delete fails part-way.
  void DeletePhotos(const QList<TQENZVPhoto*>& photos);
  // Adds the files to the category as photos and saves the album, as one long command; the
  // pictures too large to show are listed in tooLarge. The photos added before a failing file
  // stay (unsaved) and are shown. Returns the last photo added.
  TQENZVPhoto* AddFiles(TQENZVFolder& folder, const QStringList& files, QStringList& tooLarge);
  // AddFiles' work: the files added in order, each reported through the file's progress event,
  // then the album saved.
  TQENZVPhoto* ImportFilesStep(TQENZVFolder& folder, const QStringList& files, QStringList& tooLarge);
  // ---- Plug-ins
  // Runs an import item into the category through data, the import record kept for the item
  // (filter: the picture files' filter). A dropped file list is read ahead while the item takes
  // its files one by one. What the item raises goes on to the caller.
  TPlugInOutcome ImportPlugIn(QWidget* owner, TQENZVFolder& folder, IPlugInsImport& importer,
                              TQENZVPIImportData& data, TQENZVPIDropData* drop, const std::string& filter);
  // Imports a dropped picture as a file named after the page's picture link (or "NoName.bmp")
  // in a private temporary folder that is removed afterwards.
  void ImportDropBitmap(TQENZVFolder& folder, TQENZVPIDropData& drop);
  // An import is over with the item's answer: saved when something came in, and the photos
  // shown anew unless the item failed.
  void ImportDone(std::intptr_t result);
  // Runs an export item on the photos.
  TPlugInOutcome ExportPlugIn(QWidget* owner, IPlugInsExport& exporter, TQENZVExportItems& items);

  // Sets, changes or removes the password of a root category: its photos' data is written
  // again under the new key.
  void SetPassword(TQENZVFolder& folder, const std::string& oldPassword, const std::string& newPassword);

 signals:
  // The album's name or its modified flag may have changed.
  void Modified();
  // One category added (vnaAdded) or deleted (vnaDeleted); with none, the categories are all new
  // (an album has been opened or made).
  void CategoriesChanged(TQENZVFolder* folder, int action);
  // The photos of the current category are to be shown anew.
  void PhotosChanged();
  // What the views hold goes back into the album now; closing: the views then let go of it.
  void AboutToSaveOrClose(bool closing);

 private:
  void CopyDocumentStep(TVDSFile& copy, const QString& target);
  void Run(TVDSFile* file, const std::function<void()>& work);
  std::unique_ptr<TVDSFile> FFile;
  TQENZVFolder* FCategory = nullptr;
};
