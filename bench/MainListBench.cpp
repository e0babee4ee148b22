// The main window's photo list with a category of 5,000 photos: filling the list
// (FillPhotoList), filling it and painting the first screen, switching to the thumbnail view and
// back, and scrolling the thumbnail view by a screen. The peer is the same 5,000 rows of four
// texts appended one by one to a bare QStandardItemModel shown in a QTreeView, Qt's plain way of
// filling a list.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include "Common/VListViewEx.h"
#include "app/MainD.h"
#include "bench/MainFormSetup.h"
#include "bench/QtBenchMain.h"
#include "store/ZVDataU.h"

namespace {

constexpr int kPhotos = 5000;

struct TSetup : TMainFormSetup {
  TSetup() {
    MakeForm("五千");
    // Every photo carries a thumbnail picture, as imported photos do.
    TQENZVPhoto model(Folder);
    QImage picture(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    QImage thumb(TQENZVPhoto::kThumbSize, TQENZVPhoto::kThumbSize, QImage::Format_RGB888);
    MakeThumbnail(picture, thumb);
    SetThumbnail(model, "", &thumb);
    for (int i = 0; i < kPhotos; ++i) {
      auto* photo = new TQENZVPhoto(Folder);
      photo->Assign(&model);
      photo->Title = "照片 " + std::to_string(i);
      photo->FileName = "IMG_" + std::to_string(i) + ".jpg";
      photo->Width = 4000;
      photo->Height = 3000;
      photo->Date = 45000.0 + i / 1440.0;
      Index->Add(photo);
    }
    // Saved, the photos read their thumbnails from the album file, as after opening it.
    Form->Document->File()->Save();
    Form->show();
    QApplication::processEvents();
    Form->tvCategory->setCurrentItem(static_cast<QTreeWidgetItem*>(Folder->Data));
    QApplication::processEvents();
    if (Form->lvPhotos->Items()->rowCount() != kPhotos) std::abort();
  }
};

TSetup& Setup() { return SharedSetup<TSetup>(); }

void BM_FillPhotoList(benchmark::State& State) {
  TMainForm& f = *Setup().Form;
  f.actViewByDetail->trigger();
  for (auto _ : State) f.FillPhotoList();
  State.counters["rows"] = f.lvPhotos->Items()->rowCount();
}

void BM_FillPhotoListAndPaint(benchmark::State& State, QAction* TMainForm::*Style) {
  TMainForm& f = *Setup().Form;
  (f.*Style)->trigger();
  PaintPhotoList(f);
  for (auto _ : State) {
    f.FillPhotoList();
    PaintPhotoList(f);
  }
}

void BM_SwitchToThumbnails(benchmark::State& State) {
  TMainForm& f = *Setup().Form;
  f.actViewByDetail->trigger();
  PaintPhotoList(f);
  for (auto _ : State) {
    f.actViewByTn->trigger();
    PaintPhotoList(f);
    State.PauseTiming();
    f.actViewByDetail->trigger();
    PaintPhotoList(f);
    State.ResumeTiming();
  }
}

void BM_ScrollThumbnails(benchmark::State& State) {
  TMainForm& f = *Setup().Form;
  f.actViewByTn->trigger();
  PaintPhotoList(f);
  QScrollBar* bar = f.lvPhotos->ListView()->verticalScrollBar();
  for (auto _ : State) {
    bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
    PaintPhotoList(f);
  }
}

void BM_PlainQtFill(benchmark::State& State) {
  Setup();
  QStandardItemModel model;
  QTreeView view;
  view.setModel(&model);
  view.setUniformRowHeights(true);
  view.resize(800, 600);
  view.show();
  for (auto _ : State) {
    model.removeRows(0, model.rowCount());
    for (int i = 0; i < kPhotos; ++i)
      model.appendRow({new QStandardItem(QStringLiteral("照片 %1").arg(i)), new QStandardItem(QStringLiteral("4000x3000")),
                       new QStandardItem(QStringLiteral(".JPG")), new QStandardItem(QStringLiteral("2023-03-15 12:00:00"))});
  }
}

}  // namespace

BENCHMARK(BM_FillPhotoList)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillPhotoListAndPaint, report, &TMainForm::actViewByDetail)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillPhotoListAndPaint, thumbnails, &TMainForm::actViewByTn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchToThumbnails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollThumbnails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainQtFill)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return RunQtBenchmarks(argc, argv, [] { SetupHolder<TSetup>().reset(); });
}
