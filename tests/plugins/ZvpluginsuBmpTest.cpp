#include "plugins/ZvpluginsuBmp.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <random>

#include "plugins/Zvpluginsu.h"
#include "store/VDSStream.h"

namespace {

QImage Decode(const QByteArray& file) {
  return VDecodeBmp(reinterpret_cast<const unsigned char*>(file.constData()), static_cast<std::size_t>(file.size()));
}

void Put(QByteArray& b, int at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A bitmap file with an info header of headerSize bytes (12 or >= 40), the colour table and
// masks given, and pixels exactly as given.
struct BmpSpec {
  int HeaderSize = 40;
  std::int32_t Width = 1, Height = 1;
  int BitCount = 24;
  std::uint32_t Compression = 0;
  std::vector<QRgb> Palette;
  std::vector<std::uint32_t> Masks;  // written after a 40-byte header, or inside a longer one
  QByteArray Pixels;
};

QByteArray MakeBmp(const BmpSpec& s) {
  const int entry = s.HeaderSize == 12 ? 3 : 4;
  const bool masksAfter = s.HeaderSize == 40 && !s.Masks.empty();
  const int offset = 14 + s.HeaderSize + (masksAfter ? 12 : 0) + entry * static_cast<int>(s.Palette.size());
  QByteArray b(offset, '\0');
  b[0] = 'B';
  b[1] = 'M';
  Put(b, 2, static_cast<std::uint32_t>(offset + s.Pixels.size()), 4);
  Put(b, 10, static_cast<std::uint32_t>(offset), 4);
  Put(b, 14, static_cast<std::uint32_t>(s.HeaderSize), 4);
  if (s.HeaderSize == 12) {
    Put(b, 18, static_cast<std::uint32_t>(s.Width), 2);
    Put(b, 20, static_cast<std::uint32_t>(s.Height), 2);
    Put(b, 22, 1, 2);
    Put(b, 24, static_cast<std::uint32_t>(s.BitCount), 2);
  } else {
    Put(b, 18, static_cast<std::uint32_t>(s.Width), 4);
    Put(b, 22, static_cast<std::uint32_t>(s.Height), 4);
    Put(b, 26, 1, 2);
    Put(b, 28, static_cast<std::uint32_t>(s.BitCount), 2);
    Put(b, 30, s.Compression, 4);
    Put(b, 46, static_cast<std::uint32_t>(s.Palette.size()), 4);
    // Masks follow a 40-byte header, or stand inside a longer one: at offset 54 either way.
    for (size_t i = 0; i < s.Masks.size(); ++i) Put(b, 54 + 4 * static_cast<int>(i), s.Masks[i], 4);
  }
  int pos = 14 + s.HeaderSize + (masksAfter ? 12 : 0);
  for (QRgb c : s.Palette) {
    b[pos] = static_cast<char>(qBlue(c));
    b[pos + 1] = static_cast<char>(qGreen(c));
    b[pos + 2] = static_cast<char>(qRed(c));
    pos += entry;
  }
  return b + s.Pixels;
}

QImage RandomImage(int w, int h, QImage::Format format, int colors, unsigned seed) {
  std::mt19937 rng(seed);
  QImage image(w, h, format);
  if (format == QImage::Format_Indexed8) {
    QList<QRgb> table;
    for (int i = 0; i < colors; ++i) table.push_back(qRgb(rng() & 255, rng() & 255, rng() & 255));
    image.setColorTable(table);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.scanLine(y)[x] = static_cast<uchar>(rng() % colors);
  } else {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        image.setPixel(x, y, format == QImage::Format_ARGB32 ? static_cast<QRgb>(rng()) : (rng() | 0xFF000000u));
  }
  return image;
}

bool SamePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

TEST(Bmp, RoundTripsKeepPixelsAndDepth) {
  struct Case {
    int Bits;
    QImage::Format Format;
    int Colors;
  } cases[] = {{1, QImage::Format_Indexed8, 2},
               {4, QImage::Format_Indexed8, 16},
               {8, QImage::Format_Indexed8, 256},
               {8, QImage::Format_Indexed8, 5},
               {24, QImage::Format_RGB32, 0},
               {32, QImage::Format_ARGB32, 0}};
  // Odd widths exercise the row padding of every depth.
  for (const Case& c : cases) {
    for (int w : {1, 7, 33}) {
      QImage source = RandomImage(w, 5, c.Format, c.Colors, static_cast<unsigned>(w * 100 + c.Bits));
      if (c.Bits < 8) source.setText(VBmpBitCountKey, QString::number(c.Bits));
      const QByteArray file = VEncodeBmp(source);
      ASSERT_FALSE(file.isEmpty());
      EXPECT_EQ(static_cast<unsigned char>(file[28]), c.Bits) << c.Bits << " bits, width " << w;
      const QImage back = Decode(file);
      EXPECT_TRUE(SamePixels(back, source)) << c.Bits << " bits, width " << w;
      EXPECT_EQ(back.text(VBmpBitCountKey).toInt(), c.Bits);
      // Written again, the file is the same.
      EXPECT_EQ(VEncodeBmp(back), file) << c.Bits << " bits, width " << w;
      // An independent reader sees the same picture (it takes a 32-bit file as opaque).
      if (c.Bits <= 24) {
        EXPECT_TRUE(SamePixels(QImage::fromData(file, "BMP"), source)) << c.Bits << " bits, width " << w;
      }
    }
  }
}

TEST(Bmp, ReadsTheOtherLayouts) {
  // A 2 x 2 picture: top row red, green; bottom row blue, white.
  const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);
  auto check = [&](const QImage& image, const char* what) {
    ASSERT_EQ(image.size(), QSize(2, 2)) << what;
    EXPECT_EQ(image.pixel(0, 0), red) << what;
    EXPECT_EQ(image.pixel(1, 0), green) << what;
    EXPECT_EQ(image.pixel(0, 1), blue) << what;
    EXPECT_EQ(image.pixel(1, 1), white) << what;
  };
  const std::vector<QRgb> palette = {red, green, blue, white};
  BmpSpec s;

  // Top-down 24-bit.
  s.Height = -2;
  s.Width = 2;
  s.Pixels = QByteArray::fromHex("0000ff00ff000000" "ff0000ffffff0000");
  check(Decode(MakeBmp(s)), "top-down 24-bit");

  // Core header, 8-bit with 3-byte colour entries, bottom-up.
  s = BmpSpec{12, 2, 2, 8, 0, palette, {}, QByteArray::fromHex("02030000" "00010000")};
  s.Palette.resize(256, 0);
  check(Decode(MakeBmp(s)), "core header");

  // 16-bit with 5-6-5 bit fields after a 40-byte header.
  s = BmpSpec{40, 2, 2, 16, 3, {}, {0xF800, 0x07E0, 0x001F}, QByteArray::fromHex("1f00ffff" "00f8e007")};
  check(Decode(MakeBmp(s)), "16-bit bit fields");

  // 16-bit without bit fields is 5-5-5.
  s = BmpSpec{40, 2, 2, 16, 0, {}, {}, QByteArray::fromHex("1f00ff7f" "007ce003")};
  check(Decode(MakeBmp(s)), "16-bit 5-5-5");

  // RLE8: a run, a literal run of 2 (padded), end of line, end of picture.
  s = BmpSpec{40, 2, 2, 8, 1, palette, {}, QByteArray::fromHex("0102" "0103" "0000" "0100" "0101" "0001")};
  check(Decode(MakeBmp(s)), "RLE8");

  // RLE4: a run of two alternating nibbles per row.
  s = BmpSpec{40, 2, 2, 4, 2, palette, {}, QByteArray::fromHex("0223" "0000" "0201" "0001")};
  check(Decode(MakeBmp(s)), "RLE4");

  // 32-bit with an unused fourth byte of 0 is opaque; a V5 header with an alpha mask keeps alpha.
  s = BmpSpec{40, 2, 2, 32, 0, {}, {}, QByteArray::fromHex("ff000000ffffff00" "0000ff0000ff0000")};
  check(Decode(MakeBmp(s)), "32-bit, unused byte");
  s = BmpSpec{124, 1, 1, 32, 3, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, QByteArray::fromHex("30201080")};
  const QImage alpha = Decode(MakeBmp(s));
  EXPECT_TRUE(alpha.hasAlphaChannel());
  EXPECT_EQ(alpha.pixel(0, 0), qRgba(0x10, 0x20, 0x30, 0x80));
}

TEST(Bmp, MalformedFilesGiveAClearError) {
  const BmpSpec good{40, 3, 2, 24, 0, {}, {}, QByteArray(24, '\x7f')};
  ASSERT_NO_THROW(Decode(MakeBmp(good)));
  struct Case {
    const char* What;
    std::function<QByteArray()> Make;
  } cases[] = {
      {"empty", [] { return QByteArray(); }},
      {"no signature", [&] { QByteArray b = MakeBmp(good); b[0] = 'X'; return b; }},
      {"header cut short", [&] { return MakeBmp(good).left(30); }},
      {"unknown header size", [&] { QByteArray b = MakeBmp(good); Put(b, 14, 20, 4); return b; }},
      {"header size past the end", [&] { QByteArray b = MakeBmp(good); Put(b, 14, 1000, 4); return b; }},
      {"zero width", [&] { BmpSpec s = good; s.Width = 0; return MakeBmp(s); }},
      {"negative width", [&] { BmpSpec s = good; s.Width = -3; return MakeBmp(s); }},
      {"height INT_MIN", [&] { BmpSpec s = good; s.Height = INT32_MIN; return MakeBmp(s); }},
      {"huge picture", [&] { BmpSpec s = good; s.Width = 100000; s.Height = 100000; return MakeBmp(s); }},
      {"rows whose size overflows", [&] { BmpSpec s = good; s.Width = 0x7FFFFFFF; s.BitCount = 32; return MakeBmp(s); }},
      {"bit count 7", [&] { BmpSpec s = good; s.BitCount = 7; return MakeBmp(s); }},
      {"bit count 0", [&] { BmpSpec s = good; s.BitCount = 0; return MakeBmp(s); }},
      {"unknown compression", [&] { BmpSpec s = good; s.Compression = 4; return MakeBmp(s); }},
      {"RLE8 with 24 bits", [&] { BmpSpec s = good; s.Compression = 1; return MakeBmp(s); }},
      {"top-down RLE", [&] { BmpSpec s{40, 2, -2, 8, 1, {0, 0}, {}, QByteArray::fromHex("0001")}; return MakeBmp(s); }},
      {"pixels cut short", [&] { BmpSpec s = good; s.Pixels.chop(1); return MakeBmp(s); }},
      {"pixel offset past the end", [&] { QByteArray b = MakeBmp(good); Put(b, 10, 0x7FFFFFF0, 4); return b; }},
      {"pixel offset negative", [&] { QByteArray b = MakeBmp(good); Put(b, 10, 0xFFFFFFF0, 4); return b; }},
      {"colour table cut short", [&] {
         BmpSpec s{40, 2, 1, 8, 0, {1, 2, 3}, {}, QByteArray(4, 0)};
         QByteArray b = MakeBmp(s);
         Put(b, 46, 200, 4);  // claims 200 colours
         Put(b, 10, 0, 4);
         return b.left(14 + 40 + 12);
       }},
      {"bit fields masks cut short", [&] { BmpSpec s{40, 1, 1, 16, 3, {}, {}, {}}; return MakeBmp(s).left(58); }},
      {"RLE8 cut short", [&] { BmpSpec s{40, 4, 2, 8, 1, {0, 0}, {}, QByteArray::fromHex("0401" "0000" "00")}; return MakeBmp(s); }},
      {"RLE8 literal past the end", [&] { BmpSpec s{40, 4, 2, 8, 1, {0, 0}, {}, QByteArray::fromHex("0010" "0101")}; return MakeBmp(s); }},
      {"RLE4 move cut short", [&] { BmpSpec s{40, 4, 2, 4, 2, {0, 0}, {}, QByteArray::fromHex("0002" "01")}; return MakeBmp(s); }},
  };
  for (const Case& c : cases) {
    const QByteArray file = c.Make();
    // A copy of exactly the file's size, so that the sanitizers see any read past it.
    std::vector<unsigned char> exact(file.begin(), file.end());
    try {
      VDecodeBmp(exact.data(), exact.size());
      ADD_FAILURE() << c.What << ": no error";
    } catch (const EInvalidGraphic& e) {
      EXPECT_NE(std::string(e.what()).find("位图图像无效："), std::string::npos) << c.What;
    }
  }
}

TEST(Bmp, RleMovesAndRunsOutsideThePictureAreClipped) {
  // Runs longer than the row, a move beyond the last row, then more data.
  BmpSpec s{40, 2, 2, 8, 1, {qRgb(0, 0, 0), qRgb(255, 255, 255)}, {}, QByteArray::fromHex("ff01" "0002ff05" "0501" "0001")};
  const QImage image = Decode(MakeBmp(s));
  EXPECT_EQ(image.pixel(0, 1), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));

  // Literal runs of 3 pixels, each padded to a 16-bit boundary, in RLE8 and RLE4.
  const std::vector<QRgb> palette = {qRgb(1, 1, 1), qRgb(2, 2, 2), qRgb(3, 3, 3)};
  for (const auto& [bits, compression, pixels] :
       {std::tuple{8, 1u, QByteArray::fromHex("0003000102" "00" "0000" "0003020100" "00" "0001")},
        std::tuple{4, 2u, QByteArray::fromHex("00030120" "0000" "00032100" "0001")}}) {
    BmpSpec lit{40, 3, 2, bits, compression, palette, {}, pixels};
    const QImage literal = Decode(MakeBmp(lit));
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(literal.pixel(x, 1), palette[x]) << bits << " bits, x " << x;
      EXPECT_EQ(literal.pixel(x, 0), palette[2 - x]) << bits << " bits, x " << x;
    }
  }
}

TEST(Bmp, BuiltInFormatReadsAndWritesStreams) {
  TQENZVPlugInsFormatBMP bmp;
  EXPECT_EQ(bmp.GetExtensions(), ".bmp;.dib;");
  EXPECT_EQ(bmp.GetSettings()->Compress, 1);
  EXPECT_EQ(bmp.GetDescription(), "BMP 格式文件");
  const QImage source = RandomImage(9, 4, QImage::Format_RGB32, 0, 3);

  // Written after existing bytes; the result is the stream's size.
  TMemoryStream buffer;
  buffer.WriteBuffer("xy", 2);
  const std::int64_t size = bmp.SaveToStream(buffer, source, "ignored");
  EXPECT_EQ(size, buffer.GetSize());
  buffer.SetPosition(2);  // read from the position
  QImage back;
  bmp.LoadFromStream(buffer, back);
  EXPECT_TRUE(SamePixels(back, source));

  QTemporaryDir dir;
  const std::string name = dir.filePath("a.bmp").toStdString();
  {
    TFileStream file(name, TFileStream::fmCreate);
    EXPECT_GT(bmp.SaveToStream(file, source, ""), 0);
  }
  QImage fromFile;
  bmp.LoadFromFile(name, fromFile);
  EXPECT_TRUE(SamePixels(fromFile, source));
  EXPECT_THROW(bmp.LoadFromFile(dir.filePath("missing.bmp").toStdString(), fromFile), EFOpenError);

  // Nothing to encode, or a stream that refuses the bytes: 0, and nothing is left written.
  EXPECT_EQ(bmp.SaveToStream(buffer, QImage(), ""), 0);
  {
    TFileStream readOnly(name, TFileStream::fmOpenRead);
    readOnly.Seek(0, TSeekOrigin::soEnd);
    EXPECT_EQ(bmp.SaveToStream(readOnly, source, ""), 0);
  }
  QImage again;
  bmp.LoadFromFile(name, again);
  EXPECT_TRUE(SamePixels(again, source));
  // Data that is not a bitmap raises.
  TMemoryStream junk;
  junk.WriteBuffer("BMjunk", 6);
  junk.SetPosition(0);
  EXPECT_THROW(bmp.LoadFromStream(junk, again), EInvalidGraphic);
}

}  // namespace
