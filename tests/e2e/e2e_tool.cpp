// Helpers of the end-to-end session that no command-line tool covers:
//
//   zv_e2e_tool drag <picture file>
//     Shows a small window titled "zv-drag-source". A press of the left mouse button in it starts
//     a real drag (XDND under X) offering the picture as image data only, without a file, the way
//     an image editor or a browser does. When the drag ends it prints the drop's outcome, "copy"
//     or "none", serves the data to the target for a few more seconds and ends.
//   zv_e2e_tool jpeg <file> <width> <height>
//     Writes a colourful JPEG of that size (a camera-sized picture for the large-picture steps).
//   zv_e2e_tool keys
//     Shows a small window titled "zv-keys", another program beside Zorvale, and prints the text
//     of every key it receives at once, until it is closed.
#include <QApplication>
#include <QDrag>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

class TDragSource : public QWidget {
 public:
  explicit TDragSource(QImage picture) : FPicture(std::move(picture)) {
    setWindowTitle(QStringLiteral("zv-drag-source"));
    setFixedSize(120, 120);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(rect(), FPicture);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || FStarted) return;
    FStarted = true;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setImageData(FPicture);
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    std::printf("%s\n", action == Qt::CopyAction ? "copy" : "none");
    std::fflush(stdout);
    // The target reads the data after the drop: it is served until the window is closed, or
    // for a few seconds.
    QTimer::singleShot(5000, qApp, &QApplication::quit);
  }

 private:
  QImage FPicture;
  bool FStarted = false;
};

class TKeyRecorder : public QWidget {
 public:
  TKeyRecorder() {
    setWindowTitle(QStringLiteral("zv-keys"));
    setFixedSize(200, 80);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const QByteArray text = event->text().toUtf8();
    if (text.isEmpty()) return;
    std::fputs(text.constData(), stdout);
    std::fflush(stdout);
  }
};

int WriteJpeg(const char* file, int width, int height) {
  if (width < 1 || height < 1) return 2;
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return 1;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    const int g = static_cast<int>(static_cast<long long>(y) * 255 / height);
    for (int x = 0; x < width; ++x) {
      const int r = static_cast<int>(static_cast<long long>(x) * 255 / width);
      row[x] = qRgb(r, g, ((x >> 4) ^ (y >> 4)) & 0xFF);
    }
  }
  return image.save(QString::fromLocal8Bit(file), "JPG", 75) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "jpeg") {
    QGuiApplication app(argc, argv);
    return WriteJpeg(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (argc == 2 && std::string_view(argv[1]) == "keys") {
    QApplication app(argc, argv);
    TKeyRecorder recorder;
    recorder.show();
    return app.exec();
  }
  if (argc != 3 || std::string_view(argv[1]) != "drag") {
    std::fprintf(stderr, "usage: %s drag <picture> | jpeg <file> <width> <height> | keys\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  QImage picture(QString::fromLocal8Bit(argv[2]));
  if (picture.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  TDragSource source(picture);
  source.show();
  return app.exec();
}
