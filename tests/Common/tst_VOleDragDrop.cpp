/*
 * Unit tests for TVOleDragDrop: drop-kind classification, the enter, over and drop handler chain,
 * the drop control's acceptDrops bookkeeping, and the readers behind GetDropData. Drags are
 * simulated by sending QDragEnterEvent, QDragMoveEvent and QDropEvent straight to the widget
 * through the Hover and DropOn helpers. DIB parsing is also checked directly through
 * TVOleDropTarget::DIBPixelOffset and DIBToBitmap, using hand-built packed bitmaps from MakeDib.
 */
#include <QBuffer>
#include <QListView>
#include <QMimeData>
#include <QRegularExpression>
#include <QStringListModel>
#include <QtTest>

#include <stdexcept>

#include "Common/VOleDragDrop.h"

namespace {

// A packed device-independent bitmap: 40-byte info header, colour table or masks, pixels.
QByteArray MakeDib(int width, int height, int bitCount, quint32 compression = 0,
                   quint32 clrUsed = 0, int tableBytes = -1, int pixelBytes = -1,
                   quint32 headerSize = 40) {
  // Fields are written little-endian in header order; the 16-bit 1 is the plane count and the
  // third zero is the image size.
  QByteArray dib;
  QDataStream out(&dib, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  out << headerSize << qint32(width) << qint32(height) << quint16(1) << quint16(bitCount)
      << compression << quint32(0) << qint32(2835) << qint32(2835) << clrUsed << quint32(0);
  // Headers larger than 40 bytes are padded with zeros so the table and pixels start after the
  // full header.
  dib.append(QByteArray(int(headerSize) - 40, '\0'));
  // When no table size is given, up to 8 bits per pixel gets 4 bytes per colour (clrUsed, or 2 to
  // the bit count when zero), and bit fields with a plain 40-byte header get 12 bytes of masks;
  // any other case gets no table.
  if (tableBytes < 0)
    tableBytes = bitCount <= 8 ? 4 * int(clrUsed ? clrUsed : 1u << bitCount)
                               : (compression == 3 && headerSize == 40 ? 12 : 0);
  dib.append(QByteArray(tableBytes, '\0'));
  // Rows are padded to whole 32-bit words; for example 9 pixels at 1 bit round up to 4 bytes, and
  // 2 pixels at 24 bits to 8 bytes.
  const int stride = ((width * bitCount + 31) / 32) * 4;
  // Negative heights mean top-down rows, so the pixel size uses the absolute height.
  if (pixelBytes < 0) pixelBytes = stride * qAbs(height);
  dib.append(QByteArray(pixelBytes, '\0'));
  return dib;
}

// Raw UTF-16 bytes in host order, without a terminator, as browsers store their URL formats.
QByteArray Utf16(const QString& s) {
  return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

// Sends an enter and the move that always follows; true when the drop is offered.
bool Hover(QWidget* w, QMimeData* data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction,
           QPoint pos = QPoint(5, 5)) {
  QDragEnterEvent enter(pos, actions, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(pos, actions, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  return move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
}

bool DropOn(QWidget* w, QMimeData* data, Qt::DropAction* action = nullptr,
            QPoint pos = QPoint(5, 5)) {
  // The drop always offers both copy and move; the action read back shows which one the target
  // chose.
  QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(w, &drop);
  if (action) *action = drop.dropAction();
  return drop.isAccepted();
}

}  // namespace

class TestDragDrop : public QObject {
  Q_OBJECT

 private slots:
  // Each row lists the MIME formats, URLs and image data put on the drag, and the expected set of
  // drop kinds as raw bits.
  void classifiesOfferedKinds_data() {
    QTest::addColumn<QStringList>("mimes");
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("image");
    QTest::addColumn<int>("bits");
    const QList<QUrl> none;
    QTest::newRow("text") << QStringList{"text/plain"} << none << false
                          << int(TVDropTypes{vdtText, vdtWideText}.Bits);
    // A file: URL adds the file kind on top of the text kinds.
    QTest::newRow("text, files") << QStringList{"text/plain"}
                                 << QList<QUrl>{QUrl("file:///tmp/a.jpg")} << false
                                 << int(TVDropTypes{vdtText, vdtWideText, vdtFiles}.Bits);
    // An https URL counts as a link and a file: URL as files, both from the same URL list.
    QTest::newRow("link and file")
        << QStringList{} << QList<QUrl>{QUrl("https://x.example/p.jpg"), QUrl("file:///a")}
        << false << int(TVDropTypes{vdtURL, vdtFiles}.Bits);
    QTest::newRow("browser picture")
        << QStringList{"text/x-moz-url", "text/html", "image/png"} << none << false
        << int(TVDropTypes{vdtURL, vdtHTML, vdtBitmap}.Bits);
    QTest::newRow("image data") << QStringList{} << none << true << int(TVDropTypes{vdtBitmap}.Bits);
    // A format the target does not know gives no kind, and the drag is then refused.
    QTest::newRow("unknown only") << QStringList{"application/x-other"} << none << false << 0;
  }

  void classifiesOfferedKinds() {
    QFETCH(QStringList, mimes);
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, image);
    QFETCH(int, bits);
    QMimeData data;
    for (const QString& m : mimes) data.setData(m, "x");
    if (!urls.isEmpty()) data.setUrls(urls);
    if (image) data.setImageData(QImage(2, 2, QImage::Format_RGB32));
    QWidget w;
    TVOleDragDrop dd;
    // Attaching the drop control must switch acceptDrops on for it.
    dd.SetDropControl(&w);
    QVERIFY(w.acceptDrops());
    // Without an enter handler the drop is offered as a copy exactly when a kind was found.
    QCOMPARE(Hover(&w, &data), bits != 0);
    QCOMPARE(int(dd.DropTypes().Bits), bits);
  }

  void disabledTargetRefusesWithoutAskingHandlers() {
    QMimeData data;
    data.setText("t");
    QWidget w;
    TVOleDragDrop dd;
    dd.SetDropControl(&w);
    int entered = 0;
    // The counter shows whether the enter handler runs at all; the handler leaves the effect
    // untouched.
    dd.OnDragEnter = [&](auto*, auto*, auto, auto, std::uint32_t&, TVDropFormat&, auto) {
      ++entered;
    };
    dd.SetEnabledTarget(false);
    // The proposed action is set to Move, so a refusal cannot be an accident of the default
    // action.
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(!enter.isAccepted());
    QCOMPARE(entered, 0);
    // A refused enter must also leave the recorded drop kinds empty.
    QVERIFY(dd.DropTypes().Empty());
    dd.SetEnabledTarget(true);
    QVERIFY(!Hover(&w, &data));  // the handler leaves the effect at none
    QCOMPARE(entered, 1);
  }

  void enterHandlerChoosesTheKeptFormat() {
    QMimeData data;
    data.setText("t");
    data.setHtml("<b>h</b>");
    QWidget w;
    TVOleDragDrop dd;
    dd.SetDropControl(&w);
    // The enter handler picks HTML as the format to keep; the effect it returns is changed between
    // the two drags below.
    std::uint32_t nextEffect = vdeNone;
    dd.OnDragEnter = [&](auto*, auto*, auto, auto, std::uint32_t& effect, TVDropFormat& format,
                         TVDropTypes types) {
      QVERIFY(types.Contains(vdtHTML));
      format = TVDropFormat{"text/html", vdtHTML};
      effect = nextEffect;
    };
    TVDropFormat dropped;
    // OnDragDrop receives the format kept at enter time and chooses copy.
    dd.OnDragDrop = [&](auto*, auto*, auto, auto, std::uint32_t& effect, TVDropFormat& format) {
      dropped = format;
      effect = vdeCopy;
    };
    bool simple = false;
    dd.OnSimpleDrop = [&](auto...) { simple = true; };

    // An effect of none keeps the previous format.
    Hover(&w, &data);
    DropOn(&w, &data);
    // After an enter with effect none, the drop receives a default format rather than HTML.
    QCOMPARE(dropped, TVDropFormat{});
    nextEffect = vdeCopy;
    QVERIFY(Hover(&w, &data));
    Qt::DropAction action;
    QVERIFY(DropOn(&w, &data, &action));
    QCOMPARE(action, Qt::CopyAction);
    QCOMPARE(dropped, (TVDropFormat{"text/html", vdtHTML}));
    // When OnDragDrop is set, OnSimpleDrop is not called.
    QVERIFY(!simple);  // OnDragDrop wins
  }

  void overHandlerDecidesAndHandlerErrorsStayInside() {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.jpg")});
    QWidget w;
    w.resize(100, 100);
    TVOleDragDrop dd;
    dd.SetDropControl(&w);
    QPoint seen;
    // OnDragOver gets the mouse buttons as a key state, the cursor in global coordinates, and the
    // current drop kinds; it offers copy only on the left half of the 100-pixel widget.
    dd.OnDragOver = [&](auto*, std::uint32_t keyState, QPoint pt, std::uint32_t& effect,
                        TVDropTypes types) {
      QCOMPARE(keyState, std::uint32_t(vmkLButton));
      QVERIFY(types.Contains(vdtFiles));
      seen = pt;
      effect = w.mapFromGlobal(pt).x() < 50 ? vdeCopy : vdeNone;
    };
    QVERIFY(Hover(&w, &data, Qt::CopyAction, QPoint(10, 10)));
    QCOMPARE(seen, w.mapToGlobal(QPoint(10, 10)));
    // At x = 70 the handler answers none, so the drag is refused there.
    QVERIFY(!Hover(&w, &data, Qt::CopyAction, QPoint(70, 10)));

    int simpleDrops = 0;
    // The handler sets copy and then throws; the drop must still be reported as failed, and the
    // handler must have run exactly once.
    dd.OnSimpleDrop = [&](auto*, auto*, auto, auto, std::uint32_t& effect, TVDropTypes types) {
      ++simpleDrops;
      QVERIFY(types.Contains(vdtFiles));
      effect = vdeCopy;
      throw std::runtime_error("import failed");
    };
    QVERIFY(Hover(&w, &data, Qt::CopyAction, QPoint(10, 10)));
    QVERIFY(!DropOn(&w, &data));  // the error is reported as a failed drop
    QCOMPARE(simpleDrops, 1);

    // A handler throwing a non-standard type must not escape either; the drag is simply refused.
    dd.OnDragOver = [](auto...) { throw 42; };
    QVERIFY(!Hover(&w, &data));
  }

  void dropWithoutHandlerOrWithMoveOnlyCopies() {
    QMimeData data;
    data.setText("t");
    QWidget w;
    TVOleDragDrop dd;
    dd.SetDropControl(&w);
    QVERIFY(Hover(&w, &data));
    // With no drop handler at all, the drag is offered but the drop itself is refused.
    QVERIFY(!DropOn(&w, &data));  // nobody took it
    dd.OnSimpleDrop = [](auto...) {};
    QVERIFY(Hover(&w, &data));
    Qt::DropAction action;
    // Even an empty OnSimpleDrop accepts the drop, and the chosen action is copy although move was
    // also offered.
    QVERIFY(DropOn(&w, &data, &action));
    QCOMPARE(action, Qt::CopyAction);
  }

  void dropControlMovesAndGoes() {
    QMimeData data;
    data.setText("t");
    QWidget list, tree;
    TVOleDragDrop dd;
    dd.SetDropControl(&list);
    // Moving the drop control to a second widget switches acceptDrops off on the first.
    dd.SetDropControl(&tree);
    QVERIFY(!list.acceptDrops());
    QVERIFY(tree.acceptDrops());
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &enter);
    QVERIFY(!enter.isAccepted());  // the list no longer answers
    QVERIFY(Hover(&tree, &data));

    // Deleting the current drop control must reset DropControl to null; clearing it afterwards
    // must not touch the deleted widget.
    auto* gone = new QWidget;
    dd.SetDropControl(gone);
    delete gone;
    QCOMPARE(dd.DropControl(), nullptr);
    dd.SetDropControl(nullptr);
  }

  void itemViewsAnswerOnTheirViewport() {
    QMimeData data;
    data.setText("t");
    QListView view;
    QStringListModel model({"a"});
    view.setModel(&model);
    // The viewport starts out refusing drops so that the restore below is visible.
    view.viewport()->setAcceptDrops(false);
    TVOleDragDrop dd;
    // For an item view the drop events arrive on its viewport, so that is where acceptDrops is
    // turned on.
    dd.SetDropControl(&view);
    QVERIFY(view.viewport()->acceptDrops());
    QVERIFY(Hover(view.viewport(), &data));
    dd.SetDropControl(nullptr);  // the viewport gets its own setting back
    QVERIFY(!view.viewport()->acceptDrops());
    // The second round starts from a viewport that already accepts drops and checks that detaching
    // keeps it on.
    view.viewport()->setAcceptDrops(true);  // as the program's own moves between views need
    dd.SetDropControl(&view);
    dd.SetDropControl(nullptr);
    QVERIFY(view.viewport()->acceptDrops());
  }

  void readsText() {
    QMimeData data;
    data.setText(QString::fromUtf8("中文 text"));
    // The browser URL format holds the address and a title on separate lines; only the first line
    // is read as the URL.
    data.setData("text/x-moz-url", Utf16("http://x.example/a.jpg\nA picture"));
    TVOleDragDrop dd;
    std::string text;
    // The narrow reader returns UTF-8 bytes, so the non-ASCII text survives the round trip through
    // std::string.
    QVERIFY(dd.GetDropData(&data, vdtText, text));
    QCOMPARE(QString::fromStdString(text), QString::fromUtf8("中文 text"));
    QString wide;
    QVERIFY(dd.GetDropData(&data, vdtWideText, wide));
    QCOMPARE(wide, QString::fromUtf8("中文 text"));
    QVERIFY(dd.GetDropData(&data, vdtURL, wide));
    QCOMPARE(wide, QStringLiteral("http://x.example/a.jpg"));

    // Not offered: false, and the output is left alone.
    std::string keep = "keep";
    QVERIFY(!dd.GetDropData(&data, vdtHTML, keep));
    QCOMPARE(keep, std::string("keep"));

    QMimeData links;
    // With a URL list, local file URLs are skipped and the first other URL is returned, its
    // percent-encoding intact.
    links.setUrls({QUrl::fromLocalFile("/tmp/a"), QUrl("http://x.example/b%20c.png")});
    QVERIFY(dd.GetDropData(&links, vdtURL, text));
    QCOMPARE(text, std::string("http://x.example/b%20c.png"));
  }

  void readsFileList() {
    QMimeData data;
    // Non-file URLs are dropped from the file list, and a non-ASCII name and a 306-character path
    // come back unchanged.
    data.setUrls({QUrl::fromLocalFile("/tmp/one.jpg"), QUrl("http://x.example/skip"),
                  QUrl::fromLocalFile(QString::fromUtf8("/tmp/相片 two.jpg")),
                  QUrl::fromLocalFile("/tmp/" + QString(300, QLatin1Char('n')))});
    TVOleDragDrop dd;
    QStringList files;
    QVERIFY(dd.GetDropData(&data, vdtFiles, files));
    QCOMPARE(files, (QStringList{"/tmp/one.jpg", QString::fromUtf8("/tmp/相片 two.jpg"),
                                 "/tmp/" + QString(300, QLatin1Char('n'))}));
    QMimeData onlyLinks;
    onlyLinks.setUrls({QUrl("http://x.example/a")});
    // A URL list with no local files gives false.
    QVERIFY(!dd.GetDropData(&onlyLinks, vdtFiles, files));
  }

  // The HTML reader wraps the fragment in a clipboard HTML header whose numbers are byte offsets
  // into the UTF-8 result.
  void buildsClipboardHtmlHeader() {
    QMimeData data;
    const QString fragment = QString::fromUtf8("<img src=\"/p/Cat.JPG\"> 猫");
    data.setHtml(fragment);
    // The page address comes from the private browser URL format and appears as the SourceURL
    // line.
    data.setData("text/x-moz-url-priv", Utf16("https://x.example/page?id=1"));
    TVOleDragDrop dd;
    std::string text;
    QVERIFY(dd.GetDropData(&data, vdtHTML, text));
    const QByteArray cf = QByteArray::fromStdString(text);
    QVERIFY(cf.startsWith("Version:0.9\r\nStartHTML:"));
    QVERIFY(cf.contains("\r\nSourceURL:https://x.example/page?id=1\r\n"));
    // Reads the decimal value after a header key, up to its line end.
    auto number = [&](const char* key) {
      QRegularExpression re(QString::fromLatin1(key) + ":(\\d+)\r\n");
      return re.match(QString::fromLatin1(cf)).captured(1).toInt();
    };
    // The bytes between StartFragment and EndFragment must be exactly the UTF-8 fragment, so the
    // offsets count bytes, not characters.
    const int start = number("StartFragment"), end = number("EndFragment");
    QCOMPARE(cf.mid(start, end - start), fragment.toUtf8());
    QCOMPARE(cf.mid(number("StartHTML"), 6), QByteArray("<html>"));
    // EndHTML points at the end of the whole text.
    QCOMPARE(number("EndHTML"), cf.size());
    QVERIFY(!cf.contains("\n\n"));
    // The wide reader gives the same text.
    QString wide;
    QVERIFY(dd.GetDropData(&data, vdtHTML, wide));
    QCOMPARE(wide.toUtf8(), cf);

    // Without the browser's page format the SourceURL line is left out.
    QMimeData noPage;
    noPage.setHtml("<p>x</p>");
    QVERIFY(dd.GetDropData(&noPage, vdtHTML, text));
    QVERIFY(!QByteArray::fromStdString(text).contains("SourceURL"));
  }

  void readsBitmaps() {
    QImage red(3, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    TVOleDragDrop dd;
    // Image data set on the drag is read straight back as a bitmap.
    QMimeData fromImage;
    fromImage.setImageData(red);
    QImage got;
    QVERIFY(dd.GetDropData(&fromImage, vdtBitmap, got));
    QCOMPARE(got.size(), QSize(3, 2));

    QByteArray png;
    QBuffer buffer(&png);
    red.save(&buffer, "PNG");
    QMimeData fromPng;
    fromPng.setData("image/png", png);
    got = QImage();
    // A PNG given only as raw bytes is decoded; the bottom-right pixel checks the content, not
    // just the size.
    QVERIFY(dd.GetDropData(&fromPng, vdtBitmap, got));
    QCOMPARE(got.pixel(2, 1), QColor(Qt::red).rgb());

    // A damaged picture: found, but the bitmap stays as it was.
    QMimeData damaged;
    // The first 20 bytes of the PNG: the format is present, so the reader reports it found, but
    // decoding fails and the target image keeps its 1 x 1 size.
    damaged.setData("image/png", png.left(20));
    QImage keep(1, 1, QImage::Format_RGB32);
    QVERIFY(dd.GetDropData(&damaged, vdtBitmap, keep));
    QCOMPARE(keep.size(), QSize(1, 1));

    // A packed DIB offered as image/bmp: 2 x 2, 24 bits, bottom-up, blue-green-red bytes.
    QByteArray dib = MakeDib(2, 2, 24);
    // A packed DIB has no file header, and 24 bits carries no colour table, so the pixels start
    // right after the 40-byte info header.
    const int px = 40;
    // The first stored row is the bottom one; byte 2 of its first pixel is red.
    dib[px + 2] = char(0xFF);      // bottom left: red
    // Each row takes 8 bytes, so the second row is the top one, and byte 4 is the middle byte of
    // its second pixel, green.
    dib[px + 8 + 4] = char(0xFF);  // top right: green
    QMimeData fromDib;
    fromDib.setData("image/bmp", dib);
    QVERIFY(dd.GetDropData(&fromDib, vdtBitmap, got));
    QCOMPARE(got.size(), QSize(2, 2));
    QCOMPARE(QColor(got.pixel(0, 1)), QColor(Qt::red));
    QCOMPARE(QColor(got.pixel(1, 0)), QColor(Qt::green));
    QCOMPARE(QColor(got.pixel(0, 0)), QColor(Qt::black));
  }

  // Expected offsets count a 14-byte file header in front of the packed DIB; 0 marks a bitmap that
  // must be refused.
  void dibPixelOffsets_data() {
    QTest::addColumn<QByteArray>("dib");
    QTest::addColumn<int>("offset");
    QTest::newRow("24 bits") << MakeDib(4, 4, 24) << 54;
    // 14 + 40 + 256 colours of 4 bytes = 1078.
    QTest::newRow("8 bits, full table") << MakeDib(4, 4, 8) << 1078;
    // 14 + 40 + 12 bytes of masks = 66.
    QTest::newRow("32 bits, bit fields") << MakeDib(4, 4, 32, 3) << 66;
    QTest::newRow("8 bits, 16 colours used") << MakeDib(4, 4, 8, 0, 16) << 14 + 40 + 64;
    // Two colours of 4 bytes make the 8-byte table; the negative height marks top-down rows.
    QTest::newRow("1 bit, top-down") << MakeDib(9, -3, 1) << 14 + 40 + 8;
    // With a 124-byte header the masks live inside it, so no table bytes are added.
    QTest::newRow("V5 header, bit fields") << MakeDib(4, 4, 32, 3, 0, 0, -1, 124) << 14 + 124;
    QTest::newRow("V4 header, 24 bits") << MakeDib(4, 4, 24, 0, 0, 0, -1, 108) << 14 + 108;
    // 4 pixels of 24 bits make 12-byte rows, 48 bytes for 4 rows; one byte fewer is refused.
    QTest::newRow("pixels cut short") << MakeDib(4, 4, 24, 0, 0, -1, 47) << 0;
    // 1000 table bytes fall short of the 1024 that 256 colours need, and no pixels follow.
    QTest::newRow("colour table cut short") << MakeDib(4, 4, 8, 0, 0, 1000, 0) << 0;
    // 4 bits allow 16 colours, so a count of 17 is refused.
    QTest::newRow("more colours than bits allow") << MakeDib(4, 4, 4, 0, 17) << 0;
    QTest::newRow("core header") << MakeDib(4, 4, 24, 0, 0, -1, -1, 12).mid(0, 60) << 0;
    QTest::newRow("odd bit count") << MakeDib(4, 4, 7) << 0;
    QTest::newRow("embedded PNG") << MakeDib(4, 4, 24, 5) << 0;
    QTest::newRow("RLE8 at 24 bits") << MakeDib(4, 4, 24, 1) << 0;
    QTest::newRow("zero width") << MakeDib(0, 4, 24) << 0;
    // A DIB cut to 30 bytes, shorter than its 40-byte header.
    QTest::newRow("header only part") << MakeDib(4, 4, 24).left(30) << 0;
    QTest::newRow("three bytes") << QByteArray("\x28\0\0", 3) << 0;
  }

  // DIBPixelOffset and DIBToBitmap must agree: on refusal the image keeps its 1 x 1 size, and on
  // success its width is the 32-bit width field stored 4 bytes into the header.
  void dibPixelOffsets() {
    QFETCH(QByteArray, dib);
    QFETCH(int, offset);
    const auto* bytes = reinterpret_cast<const unsigned char*>(dib.constData());
    QCOMPARE(int(TVOleDropTarget::DIBPixelOffset(bytes, std::size_t(dib.size()))), offset);
    QImage image(1, 1, QImage::Format_RGB32);
    const bool ok = TVOleDropTarget::DIBToBitmap(bytes, std::size_t(dib.size()), image);
    if (offset == 0) {
      QVERIFY(!ok);
      QCOMPARE(image.size(), QSize(1, 1));
    } else {
      QVERIFY(ok);
      QCOMPARE(image.width(), 0 + qFromLittleEndian<qint32>(bytes + 4));
    }
  }
};

QTEST_MAIN(TestDragDrop)
#include "tst_VOleDragDrop.moc"
