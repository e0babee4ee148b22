// The main window's thumbnail view on a category of 200 photos whose thumbnail streams hold a
// note only (an old or foreign album), each picture a progressive 8192 x 8192 JPEG, drawn
// through the JPEG format plug-in of the Plug-ins folder:
//
//   BM_ThumbnailViewFirstPaint: from switching the list to the thumbnail view to the end of its
//       first paint; the window answers the user again from then on.
//   BM_ThumbnailViewAllDrawn: from the switch until every thumbnail in view is drawn and shown.
//
// Each iteration draws the pictures anew (RedrawPictureThumbnails). The 200 photos name one
// chunk, so that the album stays small; the album is never saved. Only what the album model and
// the window have long had is used, so that the file builds against an older build as well (the
// background decoding is waited for only where the build has it): run both programs in one go
// for figures side by side.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Common/VListViewEx.h"
#include "app/MainD.h"
#include "bench/MainFormSetup.h"
#include "bench/QtBenchMain.h"
#include "plugins/Zvpluginsu.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "tests/LibJpegEncode.h"

// Present only in builds that decode these thumbnails in the background.
bool FinishPictureThumbnails() __attribute__((weak));

namespace {

constexpr int kPhotos = 200;
constexpr int kSide = 8192;

// A photo-like progressive JPEG: smooth gradients with mild noise, libjpeg's simple progression.
std::vector<std::uint8_t> ProgressiveJpeg() {
  return PhotoLikeProgressiveJpeg(kSide, 85);
}

struct TSetup : TMainFormSetup {
  bool Ready = false;

  TSetup() {
    GetPIManager()->LoadPlugIns(ZV_PLUGIN_DIR "/");
    UsePhotoImageLoader();
    if (GetPIManager()->FindFormatByExt(".jpg")->GetExtensions().empty()) return;
    MakeForm("大图");
    const std::vector<std::uint8_t> jpeg = ProgressiveJpeg();
    TVDSChunk chunk(static_cast<std::uint32_t>(jpeg.size()), nullptr, false);
    std::copy(jpeg.begin(), jpeg.end(), chunk.Payload()->Memory());
    const std::uint32_t pos = Form->Document->File()->AddChunk(chunk, 0);
    for (int i = 0; i < kPhotos; ++i) {
      auto* photo = new TQENZVPhoto(Folder);
      photo->Title = "大图 " + std::to_string(i);
      photo->FileName = "IMG_" + std::to_string(i) + ".jpg";
      photo->Width = kSide;
      photo->Height = kSide;
      photo->ThumbPlain = true;
      photo->SetChunkPos(pos);
      if (!SetThumbnail(*photo, "", nullptr)) std::abort();
      Index->Add(photo);
    }
    Form->show();
    Form->actViewByDetail->trigger();
    QApplication::processEvents();
    Form->tvCategory->setCurrentItem(static_cast<QTreeWidgetItem*>(Folder->Data));
    QApplication::processEvents();
    if (Form->lvPhotos->Items()->rowCount() != kPhotos) std::abort();
    std::fprintf(stderr, "picture: %d x %d progressive JPEG of %zu bytes\n", kSide, kSide, jpeg.size());
    Ready = true;
  }
  ~TSetup() {
    if (FinishPictureThumbnails) FinishPictureThumbnails();
  }
};

TSetup& Setup() { return SharedSetup<TSetup>(); }

// Every thumbnail asked for is drawn and shown.
void DrawAll(TMainForm& f) {
  if (FinishPictureThumbnails) FinishPictureThumbnails();
  PaintPhotoList(f);
}

void BM_ThumbnailView(benchmark::State& State, bool All) {
  TSetup& s = Setup();
  if (!s.Ready) return State.SkipWithError("no JPEG format in " ZV_PLUGIN_DIR);
  TMainForm& f = *s.Form;
  for (auto _ : State) {
    State.PauseTiming();
    f.actViewByDetail->trigger();
    PaintPhotoList(f);
    RedrawPictureThumbnails();
    State.ResumeTiming();
    f.actViewByTn->trigger();
    PaintPhotoList(f);
    if (All) DrawAll(f);
    State.PauseTiming();
    DrawAll(f);
    State.ResumeTiming();
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_ThumbnailView, FirstPaint, false)->Name("BM_ThumbnailViewFirstPaint")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ThumbnailView, AllDrawn, true)->Name("BM_ThumbnailViewAllDrawn")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  return RunQtBenchmarks(argc, argv, [] { SetupHolder<TSetup>().reset(); });
}
