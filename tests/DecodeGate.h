// Decodes that wait until the test lets them go: each decode passes the gate, which counts it
// (by its name) and holds it while the gate is shut. The test waits for a decode to have begun
// and opens the gate when it chooses; nothing depends on how soon a thread runs.
#pragma once

#include <QColor>
#include <QImage>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "store/VDSCommon.h"
#include "store/VDSThreads.h"
#include "store/ZVDataU.h"

class TDecodeGate {
 public:
  // On the decoding thread: counts the decode, then waits while the gate is shut.
  void Pass(const std::string& Name) {
    std::unique_lock<std::mutex> hold(FLock);
    ++FStarted[Name];
    FChanged.notify_all();
    FChanged.wait(hold, [&] { return FOpen; });
  }
  // Waits until Times decodes of that name have begun.
  void WaitStarted(const std::string& Name, int Times = 1) {
    std::unique_lock<std::mutex> hold(FLock);
    FChanged.wait(hold, [&] { return FStarted[Name] >= Times; });
  }
  // Waits until Times decodes have begun, of any name.
  void WaitStartedInAll(int Times) {
    std::unique_lock<std::mutex> hold(FLock);
    FChanged.wait(hold, [&] {
      int all = 0;
      for (const auto& [name, started] : FStarted) all += started;
      return all >= Times;
    });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(FLock);
      FOpen = true;
    }
    FChanged.notify_all();
  }
  void Shut() {
    std::lock_guard<std::mutex> hold(FLock);
    FOpen = false;
  }
  // How many decodes of that name have begun.
  int Started(const std::string& Name) {
    std::lock_guard<std::mutex> hold(FLock);
    const auto found = FStarted.find(Name);
    return found == FStarted.end() ? 0 : found->second;
  }
  // On the decoding thread: counts a decode that found itself given up once past the gate.
  void GivenUp(const std::string& Name) {
    std::lock_guard<std::mutex> hold(FLock);
    ++FGivenUp[Name];
  }
  int GivenUpCount(const std::string& Name) {
    std::lock_guard<std::mutex> hold(FLock);
    const auto found = FGivenUp.find(Name);
    return found == FGivenUp.end() ? 0 : found->second;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::map<std::string, int> FStarted;
  std::map<std::string, int> FGivenUp;
  bool FOpen = false;
};

// Photos' pictures decoded for their thumbnails through the gate, on the workers: the chunk is
// read on the photos' thread under the key in force (raising without it or under another), and
// the picture is 400 x 300 of one colour that tells that key: black for none, blue for any. A
// photo titled "no memory" runs out of it while decoding. Decodes are named by photo title.
inline void UseGatedPictureLoader(TDecodeGate& Gate) {
  SetPhotoPictureLoader([&Gate](TQENZVPhoto& P) {
    TVDSChunk c(0, GetFolderKey(P.GetFolder()), false);
    P.GetFile()->ReadChunk(P.GetChunkPos(), c);
    const QColor colour = GetFolderKey(P.GetFolder()) ? Qt::blue : Qt::black;
    TPhotoPictureDecode decode;
    decode.AnyThread = true;
    decode.Cost = 1;
    decode.Decode = [&Gate, name = P.Title, colour](QImage& Img) {
      Gate.Pass(name);
      if (WorkCancelled()) {
        Gate.GivenUp(name);
        throw EWorkCancelled();
      }
      if (name == "no memory") throw std::bad_alloc();
      QImage picture(400, 300, QImage::Format_RGB32);
      picture.fill(colour);
      Img = picture;
    };
    return decode;
  });
}

// A gate through which the photos' pictures are decoded while it lives (UseGatedPictureLoader);
// at its end it opens, the decodes under way finish and the standard loader is back.
class TGatedPictures : public TDecodeGate {
 public:
  TGatedPictures() { UseGatedPictureLoader(*this); }
  ~TGatedPictures() {
    Open();
    FinishPictureThumbnails();
    UsePhotoImageLoader();
  }
  TGatedPictures(const TGatedPictures&) = delete;
  TGatedPictures& operator=(const TGatedPictures&) = delete;
};
