// Photos made from image files, decoded and written out again.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <QImage>
#include <ctime>
#include <filesystem>

#include "AlbumFixture.h"
#include "FormatFixture.h"

namespace {

// Each test gets a fresh temporary folder with an album file in it. Album is built from a path
// inside Dir, so Dir must stay declared above it, because members are initialised in declaration
// order. Folder stays null until SetUp has registered the test formats and made category "F".
struct ImportTest : ::testing::Test {
  TTempDir Dir;
  TTestAlbum Album{Dir.File("album.zvf")};
  TQENZVFolder* Folder = nullptr;
  void SetUp() override {
    TestFormats();
    Folder = Album.Folder("F");
  }
  // Reads the photo's chunk back through the album file, using the key of the photo's own
  // category. The chunk's flags go out through Flags and the payload bytes are returned, so tests
  // can check both that the stored bytes match the source file and whether they were compressed.
  std::vector<std::uint8_t> StoredChunk(const TQENZVPhoto* P, std::uint16_t* Flags) {
    TVDSChunk c(0, GetFolderKey(P->GetFolder()), false);
    Album.File->ReadChunk(P->GetChunkPos(), c);
    *Flags = c.Flags();
    return {c.Payload()->Memory(), c.Payload()->Memory() + c.Payload()->GetSize()};
  }
};

// Sets both the access and the modification time of the file to the given local time; the import
// takes the photo's Date from this time.
void SetMTime(const std::string& Name, int Y, int Mo, int D, int H, int Mi, int S) {
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = Mo - 1;
  tm.tm_mday = D;
  tm.tm_hour = H;
  tm.tm_min = Mi;
  tm.tm_sec = S;
  // -1 leaves the daylight-saving decision to mktime, so the wall-clock time given is kept
  // whatever the season.
  tm.tm_isdst = -1;
  const timeval tv[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  // A failing ASSERT here ends only this helper; the calling test goes on.
  ASSERT_EQ(utimes(Name.c_str(), tv), 0);
}

}  // namespace

// A JPEG is kept exactly as read. The file name keeps its case and extension, the title drops the
// extension, the size comes from the picture, and the date comes from the file time.
TEST_F(ImportTest, JpegKeepsItsExactBytesAndExportsUnchanged) {
  const std::string src = Dir.File("a.JPG");
  WriteJpeg(src, TestPicture(300, 200));
  // 31 seconds is odd on purpose, so the check below shows the cut to even seconds.
  SetMTime(src, 2024, 5, 6, 10, 20, 31);
  TQENZVPhoto* p = Import(Album.Index, Folder, src, "note");
  EXPECT_EQ(p->FileName, "a.JPG");
  EXPECT_EQ(p->Title, "a");
  EXPECT_EQ(p->Width, 300);
  EXPECT_EQ(p->Height, 200);
  // 2024-05-06 is day 45418; the odd second is cut to the DOS resolution.
  EXPECT_DOUBLE_EQ(p->Date, 45418 + (10 * 3600 + 20 * 60 + 30) / 86400.0);
  std::uint16_t flags = 0;
  // The stored payload equals the source file byte for byte, and the compressed flag is clear.
  EXPECT_EQ(StoredChunk(p, &flags), ReadAll(src));
  EXPECT_EQ(flags & TVDSChunk::kFlagCompressed, 0);
  std::string note;
  QImage thumb;
  ASSERT_TRUE(GetThumbnail(*p, note, &thumb));
  EXPECT_EQ(note, "note");
  // The thumbnail is 100 by 100 even though the picture is 300 by 200.
  EXPECT_EQ(thumb.size(), QSize(100, 100));

  // Without filters, in its own format (named or not): the stored bytes, under the name given.
  for (IPlugInsFormat* target : {static_cast<IPlugInsFormat*>(nullptr), static_cast<IPlugInsFormat*>(TestFormats().Jpeg)}) {
    const std::string out = Dir.File("out.JPG");
    // With no conversion, the result is the byte count written, which is the source file's size.
    EXPECT_EQ(ExportPhotoToFile(*p, out, nullptr, target), static_cast<std::int64_t>(ReadAll(src).size()));
    EXPECT_EQ(ReadAll(out), ReadAll(src));
  }
}

// Unlike the JPEG, a BMP is stored with the compressed flag. The chunk on disk is then smaller
// than the file, yet the payload read back is the original bytes.
TEST_F(ImportTest, BmpStoredCompressedAndDecodes) {
  const std::string src = Dir.File("pic.bmp");
  const QImage picture = TestPicture(150, 120);
  WriteBmp(src, picture);
  TQENZVPhoto* p = Import(Album.Index, Folder, src);
  std::uint16_t flags = 0;
  EXPECT_EQ(StoredChunk(p, &flags), ReadAll(src));
  EXPECT_NE(flags & TVDSChunk::kFlagCompressed, 0);
  EXPECT_LT(Album.File->GetChunkSize(p->GetChunkPos()), ReadAll(src).size());
  QImage decoded;
  LoadPhotoImage(*p, decoded);
  EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), picture);
  // A BMP reports no format information.
  EXPECT_EQ(GetPhotoFormatInfo(*p), "");
}

// An 80 by 60 picture keeps no thumbnail pixels: the stored thumbnail stream holds only the note.
// The thumbnail is then drawn from the picture itself when it is asked for.
TEST_F(ImportTest, SmallPictureStoresTheNoteOnlyAndIsDrawnFromThePicture) {
  const std::string src = Dir.File("small.jpg");
  WriteJpeg(src, TestPicture(80, 60));
  TQENZVPhoto* p = Import(Album.Index, Folder, src, "n");
  EXPECT_EQ(p->Width, 80);
  EXPECT_EQ(p->Height, 60);
  TMemoryStream noteOnly;
  WriteStreamString(noteOnly, "n");
  // Builds a stream with nothing but the note written into it, and requires the photo's thumbnail
  // data to match it in both size and bytes.
  ASSERT_EQ(p->Thumbnail().GetSize(), noteOnly.GetSize());
  EXPECT_EQ(std::memcmp(p->Thumbnail().Memory(), noteOnly.Memory(), noteOnly.GetSize()), 0);
  std::string note;
  QImage thumb;
  ASSERT_TRUE(GetThumbnail(*p, note, &thumb));
  // The corner stays white while the middle carries picture pixels, so the small picture does not
  // fill the whole thumbnail.
  EXPECT_EQ(thumb.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_NE(thumb.pixelColor(50, 50), QColor(Qt::white));
}

// A file of no known format still becomes a photo with names and a date. It has no chunk, no
// thumbnail and no size, and the album file grows by nothing.
TEST_F(ImportTest, UnsupportedExtensionGivesNamesAndDateOnly) {
  const std::string src = Dir.File("readme.txt");
  WriteAll(src, Bytes(100, 1));
  const std::uint32_t used = Album.File->GetUsedSize();
  // The photo belongs to the unique_ptr until ImportFromFile returns, so a throw would free it.
  // Only after a successful import is it released to the index.
  auto photo = std::make_unique<TQENZVPhoto>(Folder);
  // Item fields in order: source path, stored file name, title, note. Here the stored name and
  // title replace the ones taken from the source.
  TQENZVPIImportItemData item{src.c_str(), "stored.xyz", "T", "the note"};
  ImportFromFile(*photo, item);
  TQENZVPhoto* p = photo.release();
  Album.Index->Add(p);
  EXPECT_EQ(p->FileName, "stored.xyz");
  EXPECT_EQ(p->Title, "T");
  EXPECT_EQ(p->GetChunkPos(), 0u);
  EXPECT_EQ(p->Thumbnail().GetSize(), 0);
  EXPECT_EQ(p->Width, 0);
  EXPECT_GT(p->Date, 40000.0);
  // Used size is unchanged, so no block was allocated.
  EXPECT_EQ(Album.File->GetUsedSize(), used);
  // Nothing stored: decoding and export fail with the chunk layer's error, and write no file.
  QImage img;
  // With chunk position 0, both paths fail at the chunk read, before any output file is opened.
  EXPECT_EQ(ErrorOf([&] { LoadPhotoImage(*p, img); }), VDSMsg::ReadChunkError);
  EXPECT_EQ(ErrorOf([&] { ExportPhotoToFile(*p, Dir.File("x.xyz"), nullptr, nullptr); }), VDSMsg::ReadChunkError);
  EXPECT_FALSE(FileExists(Dir.File("x.xyz")));
}

// A missing file, undecodable content, or a locked target category must throw. In each case the
// photo is left with no chunk and the allocator is left with the same block count.
TEST_F(ImportTest, FailuresStoreNothing) {
  WriteAll(Dir.File("junk.bmp"), {'B', 'M', 1, 2, 3});
  WriteAll(Dir.File("junk.jpg"), Bytes(64, 3));
  WriteJpeg(Dir.File("good.jpg"), TestPicture(120, 120));
  TQENZVFolder* locked = Album.Folder("L");
  locked->SetEncrypted(true);
  struct TCase {
    const char* Name;
    TQENZVFolder* Into;
    const char* Error;  // null: any error
  } cases[] = {
      {"missing.jpg", Folder, nullptr},
      {"junk.bmp", Folder, nullptr},
      {"junk.jpg", Folder, nullptr},
      {"good.jpg", locked, QENZVMsg::ImportLocked},
  };
  for (const auto& c : cases) {
    // Taken afresh for each case, so a block leaked by any one case shows at that case.
    const std::size_t blocks = Album.File->Allocator().Count();
    auto photo = std::make_unique<TQENZVPhoto>(c.Into);
    const std::string src = Dir.File(c.Name);
    TQENZVPIImportItemData item{src.c_str(), nullptr, nullptr, nullptr};
    bool raised = false;
    try {
      ImportFromFile(*photo, item);
    } catch (const std::exception& e) {
      raised = true;
      // Only the locked case names its message; the others accept any exception.
      if (c.Error) {
        EXPECT_STREQ(e.what(), c.Error) << c.Name;
      }
    }
    EXPECT_TRUE(raised) << c.Name;
    EXPECT_EQ(photo->GetChunkPos(), 0u) << c.Name;
    EXPECT_EQ(Album.File->Allocator().Count(), blocks) << c.Name;
  }
}

// Exporting to another format swaps the target's extension for that format's extension, and picks
// the first name not yet taken. The first export writes photo.bmp and the second writes
// photo(1).bmp, while photo.jpg itself is never written.
TEST_F(ImportTest, ConversionTakesTheOutputExtensionAndAUniqueName) {
  const std::string src = Dir.File("a.jpg");
  WriteJpeg(src, TestPicture(200, 100));
  TQENZVPhoto* p = Import(Album.Index, Folder, src);
  std::filesystem::create_directory(Dir.File("out"));
  const std::string target = Dir.File("out/photo.jpg");
  const std::string first = Dir.File("out/photo.bmp"), second = Dir.File("out/photo(1).bmp");
  const std::int64_t n1 = ExportPhotoToFile(*p, target, nullptr, TestFormats().Bmp);
  const std::int64_t n2 = ExportPhotoToFile(*p, target, nullptr, TestFormats().Bmp);
  EXPECT_FALSE(FileExists(target));
  // The result is the byte count of the file actually written.
  EXPECT_EQ(n1, static_cast<std::int64_t>(ReadAll(first).size()));
  EXPECT_EQ(n2, static_cast<std::int64_t>(ReadAll(second).size()));
  QImage back;
  TFileStream f(second, TFileStream::fmOpenRead);
  TestFormats().Bmp->LoadFromStream(f, back);
  EXPECT_EQ(back.size(), QSize(200, 100));

  // A format whose extension list names a path still writes into the target folder.
  struct TPathExtFormat : TTestJpegFormat {
    // The first entry of the list, up to the ';', is what becomes the extension.
    std::string GetExtensions() override { return "/../../evil;"; }
  } pathExt;
  EXPECT_GT(ExportPhotoToFile(*p, target, nullptr, &pathExt), 0);
  // The separators in the extension turn into '_', as in the SafeFileName cases, so the file lands
  // inside out/.
  EXPECT_TRUE(FileExists(Dir.File("out/photo_.._.._evil")));
  EXPECT_FALSE(FileExists(Dir.File("evil")));

  // An encoder that writes nothing leaves no file; its result is 0.
  EXPECT_EQ(ExportPhotoToFile(*p, Dir.File("out/none.jpg"), nullptr, GetPIManager()->GetInvalidFormat()), 0);
  // The name checked carries no extension, since this format adds none.
  EXPECT_FALSE(FileExists(Dir.File("out/none")));
}

// A filter group with no target format re-encodes in the photo's own JPEG format. The filter reads
// photo properties through the accessor, and the encoder receives EXIF data.
TEST_F(ImportTest, FilterGroupReencodesInTheOwnFormatWithProperties) {
  const std::string src = Dir.File("a.jpg");
  WriteJpeg(src, TestPicture(200, 100));
  TQENZVPhoto* p = Import(Album.Index, Folder, src);
  p->Title = "Sunset";
  TQENZVFilterGroup group;
  AddFilterItem(group, TestFormats().Filter);
  // The source file itself stands at the name: the export goes beside it.
  const std::int64_t n = ExportPhotoToFile(*p, src, &group, nullptr);
  // a.jpg exists as the source, so the next free name is a(1).jpg.
  const std::string out = Dir.File("a(1).jpg");
  ASSERT_EQ(n, static_cast<std::int64_t>(ReadAll(out).size()));
  const auto bytes = ReadAll(out);
  QImage back;
  ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), back));
  // The filter's output, not the 200 by 100 source, is what was encoded.
  EXPECT_EQ(back.size(), QSize(10, 5));
  EXPECT_EQ(TestFormats().Filter->SeenTitle, "Sunset");
  EXPECT_EQ(TestFormats().Filter->SeenWidth, 200);
  EXPECT_EQ(TestFormats().Jpeg->LastExif, "<EXIF/>");
}

// The property callback returns every property as an intptr_t. Strings and the date come back as
// pointers, width and height come back as values, and unknown codes give 0.
TEST(PhotoProperty, CallbackCodes) {
  TTestAlbum album;
  auto* f = album.Folder("F");
  TQENZVPhoto* p = album.Photo(f, "Title");
  p->Width = 640;
  p->Height = 480;
  p->Date = 45000.5;
  TQENZVPIFilterData data{};
  MakePhotoPropertyAccessor(p, data);
  ASSERT_EQ(data.OnGetProperty, &PhotoPropertyCallback);
  const auto call = [&](std::intptr_t code) { return data.OnGetProperty(data.Photo, code); };
  EXPECT_STREQ(reinterpret_cast<const char*>(call(pipTitle)), "Title");
  EXPECT_EQ(*reinterpret_cast<const double*>(call(pipDate)), 45000.5);
  EXPECT_EQ(call(pipWidth), 640);
  EXPECT_EQ(call(pipHeight), 480);
  EXPECT_STREQ(reinterpret_cast<const char*>(call(pipFileName)), "Title.jpg");
  for (std::intptr_t code : {0, 6, -1}) EXPECT_EQ(call(code), 0) << code;
  // With a null photo, every known code gives 0.
  for (std::intptr_t code : {1, 2, 3, 4, 5}) EXPECT_EQ(PhotoPropertyCallback(0, code), 0) << code;
  p->Title.clear();
  // An empty title still yields a valid empty string, not a null pointer.
  EXPECT_STREQ(reinterpret_cast<const char*>(call(pipTitle)), "");
}

// Each stored name becomes a single path component. Slashes, backslashes and control characters
// become '_'. Names made only of dots, and the empty name, get a leading '_'. Non-ASCII text is
// kept.
TEST(SafeFileName, StoredNamesBecomeOneComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.jpg", "a.jpg"},     {"../../etc/passwd", ".._.._etc_passwd"}, {"..\\x.jpg", ".._x.jpg"},
      {"/abs.jpg", "_abs.jpg"}, {"..", "_.."}, {".", "_."}, {"", "_"}, {"a\nb\x7f.jpg", "a_b_.jpg"},
      {"相片.jpg", "相片.jpg"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MakeSafeFileName(in), out) << in;
}

// A picture is only read: another program (or a second import) holding it locked is no
// obstacle, and the import leaves it free for them.
TEST_F(ImportTest, SourcePictureIsReadWithoutTakingItsLock) {
  const std::string src = Dir.File("shared.bmp");
  WriteBmp(src, TestPicture(120, 90));
  // This stream stays open for the whole import.
  TFileStream other(src, TFileStream::fmOpenRead);  // holds the exclusive lock
  TQENZVPhoto* p = Import(Album.Index, Folder, src);
  EXPECT_EQ(p->Width, 120);
  std::uint16_t flags = 0;
  // The bytes are read in full despite the open stream.
  EXPECT_EQ(StoredChunk(p, &flags), ReadAll(src));
}
