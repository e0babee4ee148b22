#include "plugins/Vpluginscomm.h"
#include "plugins/Zvpluginscomm.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

TEST(Vpluginscomm, FieldTextStopsAtNulOrWidth) {
  const char full[4] = {'a', 'b', 'c', 'd'};  // no NUL inside the field
  EXPECT_EQ(VPlugInsFieldText(full, 4), "abcd");
  EXPECT_EQ(VPlugInsFieldText("ab\0cd", 5), "ab");
  EXPECT_EQ(VPlugInsFieldText(nullptr, 4), "");
}

TEST(Vpluginscomm, BitmapHandles) {
  EXPECT_EQ(VBitmapCreate(0, 5), 0);
  EXPECT_EQ(VBitmapCreate(5, -1), 0);
  EXPECT_EQ(VBitmapCreate(70000, 70000), 0);  // more pixels than any picture may have
  EXPECT_EQ(VBitmapFromHandle(0), nullptr);
  EXPECT_EQ(VBitmapFromHandle(-1), nullptr);
  VBitmapFree(0);
  VBitmapFree(-1);

  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(qRgba(10, 20, 30, 40));
  image.setPixel(2, 1, qRgba(1, 2, 3, 255));
  const std::intptr_t h = VImageToBitmap(image);
  TVPIBitmap* bmp = VBitmapFromHandle(h);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->Width, 3);
  EXPECT_EQ(bmp->Height, 2);
  EXPECT_EQ(bmp->HasAlpha, 1);
  EXPECT_EQ(bmp->Bits[5], qRgba(1, 2, 3, 255));  // top-down, no padding
  EXPECT_EQ(VBitmapToImage(h), image);
  VBitmapFree(h);

  // Opaque pictures come back opaque whatever the unused byte holds.
  const std::intptr_t opaque = VBitmapCreate(1, 1);
  VBitmapFromHandle(opaque)->Bits[0] = 0x00112233;
  const QImage back = VBitmapToImage(opaque);
  EXPECT_EQ(back.format(), QImage::Format_RGB32);
  EXPECT_EQ(back.pixel(0, 0), 0xFF112233u);
  VBitmapFree(opaque);
  EXPECT_TRUE(VBitmapToImage(0).isNull());
}

TEST(Vpluginscomm, AdoptedBitmapsKeepTheirPixelsAndAreFreedWithTheImage) {
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(qRgba(10, 20, 30, 40));
  image.setPixel(2, 1, qRgba(1, 2, 3, 255));
  QImage copy;
  {
    const QImage adopted = VAdoptBitmap(VImageToBitmap(image));
    EXPECT_EQ(adopted, image);
    copy = adopted;  // the bitmap lives on in the copy, freed with it (ASan checks both ways)
  }
  EXPECT_EQ(copy.pixel(2, 1), qRgba(1, 2, 3, 255));

  const std::intptr_t opaque = VBitmapCreate(2, 1);
  VBitmapFromHandle(opaque)->Bits[0] = 0x00112233;
  const QImage back = VAdoptBitmap(opaque);
  EXPECT_EQ(back.format(), QImage::Format_RGB32);
  EXPECT_EQ(back.pixel(0, 0), 0xFF112233u);
  EXPECT_EQ(back.pixel(1, 0), 0xFF000000u);

  // Larger than one block of the opacity test: a pixel without alpha in a middle block and as
  // the very last pixel (past the last whole step of eight); every other pixel is opaque.
  constexpr int kW = 101, kN = 101 * 100;
  const std::intptr_t big = VBitmapCreate(kW, 100);
  TVPIBitmap* bits = VBitmapFromHandle(big);
  for (int i = 0; i < kN; ++i) bits->Bits[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
  bits->Bits[5000] = 0x00ABCDEF;
  bits->Bits[kN - 1] = 0x7F123456;
  const QImage large = VAdoptBitmap(big);
  for (int i = 0; i < kN; ++i) {
    const std::uint32_t want = i == 5000 ? 0xFFABCDEFu : i == kN - 1 ? 0xFF123456u : 0xFF000000u | static_cast<std::uint32_t>(i);
    ASSERT_EQ(large.pixel(i % kW, i / kW), want) << i;
  }

  EXPECT_TRUE(VAdoptBitmap(0).isNull());
  EXPECT_TRUE(VAdoptBitmap(-1).isNull());
}

TEST(Vpluginscomm, GlobalBlocks) {
  const std::intptr_t h = VGlobalAlloc(5);
  ASSERT_NE(h, 0);
  EXPECT_EQ(VGlobalSize(h), 5u);
  auto* p = static_cast<unsigned char*>(VGlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0);  // zero-filled
  VGlobalUnlock(h);
  VGlobalFree(h);
  EXPECT_EQ(VGlobalSize(0), 0u);
  EXPECT_EQ(VGlobalLock(-1), nullptr);
  const std::intptr_t empty = VGlobalAlloc(0);
  EXPECT_EQ(VGlobalSize(empty), 0u);
  VGlobalFree(empty);
}

TEST(Vpluginscomm, GuardTurnsExceptionsIntoMinusOne) {
  EXPECT_EQ(VPlugInsGuard([]() -> std::intptr_t { throw std::runtime_error("x"); }), -1);
  EXPECT_EQ(VPlugInsGuard([]() -> std::intptr_t { throw 5; }), -1);
  EXPECT_EQ(VPlugInsGuard([]() -> std::intptr_t { return 7; }), 7);
}

}  // namespace
