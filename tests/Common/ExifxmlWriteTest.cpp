// Writing the EXIF XML document back into a JPEG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <tuple>

#include "Common/Exifxml.h"
#include "Common/ExifxmlUtil.h"
#include "tests/Common/ExifFixtures.h"
#include "tests/TempDir.h"

namespace {

using fx::Value;

// A document whose TIFFHeader holds the given IFD elements.
TVXMLDocument Doc(const std::string& ifds, const std::string& order = "II") {
  // Wraps the given IFD markup in a minimal ExifAPP1 document. Tests can pass a malformed byte
  // order, but Flag is always "0x002A".
  TVXMLDocument doc;
  doc.LoadFromXML("<?xml version=\"1.0\"?><ExifAPP1><ExifID>Exif</ExifID><TIFFHeader><ByteOrder>" +
                  order + "</ByteOrder><Flag>0x002A</Flag>" + ifds + "</TIFFHeader></ExifAPP1>");
  return doc;
}

// Type is printed in decimal. Size and Value are passed as raw text, so tests can feed malformed
// sizes and items.
std::string Entry(const std::string& tag, int type, const std::string& size, const std::string& value) {
  return "<Entry><Tag>" + tag + "</Tag><Type>" + std::to_string(type) + "</Type><Size>" + size +
         "</Size><Value>" + value + "</Value></Entry>";
}

std::string Ifd(const std::string& name, const std::string& entries) {
  // Count is always "0x0". BlockLayout still writes a count of 2 for IFD0, so the writer counts
  // Entry elements instead of reading this text.
  return "<IFD name=\"" + name + "\"><Count>0x0</Count>" + entries + "</IFD>";
}

// The TIFF block of the first APP1 segment of a JPEG.
std::vector<std::uint8_t> BlockOf(const QByteArray& jpeg) {
  // The block starts 10 bytes after the marker (2 for the marker, 2 for the length, 6 for the
  // identifier) and ends at at + 2 + length. A length of 36 gives a block of 28 bytes.
  const int at = jpeg.indexOf(QByteArray("\xFF\xE1", 2));
  const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
  return std::vector<std::uint8_t>(jpeg.begin() + at + 10, jpeg.begin() + at + 2 + length);
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t p) {
  // Little-endian read. Only the top byte is widened to uint32 first, because a byte shifted left
  // by 24 can exceed int's range.
  return b[p] | b[p + 1] << 8 | b[p + 2] << 16 | std::uint32_t(b[p + 3]) << 24;
}

// Every entry as (directory, tag, type, size, value), pointer values left out: they depend on
// the layout.
using Row = std::tuple<std::string, std::string, std::string, std::string, std::string>;
std::vector<Row> Rows(const TVXMLDocument& doc) {
  std::vector<Row> rows;
  // Text and comment nodes between elements are skipped by the IsElement checks.
  for (xmlNodePtr ifd = zvexif::FindElement(doc.DocumentElement(), "TIFFHeader")->children; ifd; ifd = ifd->next) {
    if (!zvexif::IsElement(ifd, "IFD")) continue;
    for (xmlNodePtr e = ifd->children; e; e = e->next) {
      if (!zvexif::IsElement(e, "Entry")) continue;
      const std::string tag = zvexif::NodeText(zvexif::FindElement(e, "Tag"));
      // Tags that FindSubIFDName recognises are sub-directory pointers, so their Value is blanked
      // before comparing.
      const bool pointer = !FindSubIFDName(static_cast<std::uint16_t>(zvexif::StrToInt(tag))).empty();
      rows.emplace_back(zvexif::Attribute(ifd, "name"), tag, zvexif::NodeText(zvexif::FindElement(e, "Type")),
                        zvexif::NodeText(zvexif::FindElement(e, "Size")),
                        pointer ? "" : zvexif::NodeText(zvexif::FindElement(e, "Value")));
    }
  }
  return rows;
}

TEST(ExifWrite, RoundTripKeepsEveryValue) {
  TVXMLDocument intel;
  fx::Read(fx::Jpeg({fx::App1(fx::Camera(false).Build())}), intel);
  for (bool mm : {false, true}) {
    TVXMLDocument first, second, third;
    fx::Read(fx::Jpeg({fx::App1(fx::Camera(mm).Build())}), first);
    QByteArray jpeg = fx::Jpeg({fx::App0()});
    // SaveToJPEG rewrites jpeg in place and returns its new size.
    const qint64 size = TVExifXML().SaveToJPEG(jpeg, first);
    EXPECT_EQ(size, jpeg.size());
    fx::Read(jpeg, second);
    ASSERT_TRUE(second.Active());
    // The reader is run on both byte orders. The written block is Intel each time, and its rows
    // match the Intel reading.
    EXPECT_EQ(fx::Text(second, "/ExifAPP1/TIFFHeader/ByteOrder"), "II");  // always written in Intel order
    EXPECT_EQ(fx::IfdNames(second), (std::vector<std::string>{"IFD0", "EXIF", "InterOp", "GPS", "IFD1"}));
    EXPECT_EQ(Rows(second), Rows(intel));
    // Written again, the block is the same byte for byte.
    QByteArray again = fx::Jpeg({fx::App0()});
    TVExifXML().SaveToJPEG(again, second);
    // Writing the re-read document again must reproduce the block byte for byte, so the output
    // layout is stable.
    EXPECT_EQ(again, jpeg);
  }
}

TEST(ExifWrite, BlockLayout) {
  // IFD0 with an out-of-line value and the EXIF pointer, EXIF, then IFD1: no padding, the
  // sub-directory where its pointer is met, IFD0 linked to IFD1, IFD1 ending the chain.
  TVXMLDocument doc = Doc(Ifd("IFD0", Entry("0x10F", 2, "0x6", "Canon") + Entry("0x8769", 4, "0x1", " 0x00000000")) +
                          Ifd("EXIF", Entry("0x9000", 7, "0x4", " 0x30 0x32 0x32 0x30")) +
                          Ifd("IFD1", Entry("0x103", 3, "0x1", " 0x0006")) +
                          Ifd("GPS", Entry("0x1", 2, "0x2", "N")));
  QByteArray jpeg = fx::Jpeg({});
  TVExifXML().SaveToJPEG(jpeg, doc);
  const auto b = BlockOf(jpeg);
  // IFD0 at 8 takes 2 + 2 × 12 + 4 = 30 bytes, so "Canon\0" (6 bytes, too big for the 4-byte
  // field) lands at 38 and EXIF at 44. EXIF takes 18 bytes, putting IFD1 at 62. The EXIF pointer's
  // " 0x00000000" is replaced by 44. GPS is not written because no entry points to it.
  const std::vector<std::uint8_t> expected = {
      'I', 'I', 42, 0, 8, 0, 0, 0,                          // header
      2, 0,                                                  // IFD0 at 8
      0x0F, 0x01, 2, 0, 6, 0, 0, 0, 38, 0, 0, 0,             //   Make at 38
      0x69, 0x87, 4, 0, 1, 0, 0, 0, 44, 0, 0, 0,             //   EXIF at 44
      62, 0, 0, 0,                                           //   next: IFD1 at 62
      'C', 'a', 'n', 'o', 'n', 0,                            // Make
      1, 0,                                                  // EXIF at 44
      0x00, 0x90, 7, 0, 4, 0, 0, 0, 0x30, 0x32, 0x32, 0x30,  //   inline bytes
      0, 0, 0, 0,                                            //   sub-directories end their chain
      1, 0,                                                  // IFD1 at 62
      0x03, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,              //   SHORT inline, rest 0
      0, 0, 0, 0,                                            //   end of chain; GPS not written
  };
  EXPECT_EQ(b, expected);
}

TEST(ExifWrite, SegmentPlacement) {
  TVXMLDocument doc;
  fx::Read(fx::Jpeg({fx::App1(fx::Camera(false).Build())}), doc);
  const QByteArray app2 = fx::Segment(0xFFE2, "ICC_PROFILE");
  const QByteArray old = fx::App1(fx::Camera(true).Build());
  // The expectations assume fx::Jpeg ends every stream with a table followed by EOI.
  const QByteArray rest = fx::Dqt() + QByteArray("\xFF\xD9", 2);
  const QByteArray soi("\xFF\xD8", 2);
  const struct {
    const char* what;
    QByteArray jpeg, before, after;
  } cases[] = {
      {"APP1 and APP2 behind APP0 replaced", fx::Jpeg({fx::App0(), old, app2}), soi + fx::App0(), rest},
      {"inserted before a table", fx::Jpeg({}), soi, rest},
      {"later APP1 kept", fx::Jpeg({old, fx::Dqt(), old}), soi, fx::Dqt() + old + rest},
      {"APP1 behind a second APP0 kept", fx::Jpeg({fx::App0(), fx::App0(), old}), soi + fx::App0(),
       fx::App0() + old + rest},
  };
  for (const auto& c : cases) {
    QByteArray jpeg = c.jpeg;
    TVExifXML().SaveToJPEG(jpeg, doc);
    const auto block = BlockOf(jpeg);
    const QByteArray segment = fx::App1(block);
    EXPECT_EQ(jpeg, c.before + segment + c.after) << c.what;
    // The new segment is the block plus 10 bytes of marker, length and identifier.
    EXPECT_EQ(segment.size(), qsizetype(block.size()) + 10);
  }
}

// A document without any directory (what a damaged EXIF block reads as) writes no segment: the
// old APP1 goes and nothing takes its place, so that other programs and our reader accept it.
TEST(ExifWrite, DocumentWithoutDirectoriesWritesNoSegment) {
  TTempDir dir;
  QByteArray plain = fx::Jpeg({fx::App0()});
  // With cjpeg and djpeg on the path, a real image is used so that a decoder can check the output.
  // Otherwise the fixture stream is used.
  const bool tools = std::system("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") == 0;
  if (tools) {
    // A real picture, so that a decoder can judge the result.
    std::vector<unsigned char> ppm = {'P', '6', '\n', '8', ' ', '8', '\n', '2', '5', '5', '\n'};
    for (int i = 0; i < 8 * 8 * 3; ++i) ppm.push_back(static_cast<unsigned char>(i * 7));
    WriteAll(dir.File("in.ppm"), ppm);
    ASSERT_EQ(std::system(("cjpeg -outfile " + dir.File("in.jpg") + " " + dir.File("in.ppm")).c_str()), 0);
    const auto bytes = ReadAll(dir.File("in.jpg"));
    plain = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  }
  // The JFIF APP0 segment first, then an EXIF segment.
  const qsizetype app0End = 4 + ((uchar(plain[4]) << 8) | uchar(plain[5]));
  const QByteArray jpeg = plain.left(app0End) + fx::App1(fx::Camera(true).Build()) + plain.mid(app0End);
  // The two documents are: a TIFFHeader with no children, and one holding only a non-IFD element.
  for (const std::string& ifds : {std::string(), std::string("<Comment>damaged</Comment>")}) {
    QByteArray out = jpeg;
    const qint64 size = TVExifXML().SaveToJPEG(out, Doc(ifds));
    EXPECT_EQ(size, out.size());
    // The result must equal the stream without the EXIF segment: the old APP1 is removed and
    // nothing is inserted.
    EXPECT_EQ(out, plain) << ifds;
    TVXMLDocument back;
    fx::Read(out, back);
    EXPECT_FALSE(back.Active()) << ifds;
    if (tools) {
      WriteAll(dir.File("out.jpg"), std::vector<unsigned char>(out.begin(), out.end()));
      EXPECT_EQ(std::system(("djpeg -outfile /dev/null " + dir.File("out.jpg")).c_str()), 0) << ifds;
    }
  }
}

TEST(ExifWrite, ErrorsLeaveTheJpegAsItWas) {
  const std::string ifd0 = "<IFD name=\"IFD0\">";
  const struct {
    const char* what;
    QByteArray jpeg;
    std::string xml;  // "" for an inactive document
    const char* message;
  } cases[] = {
      {"not a JPEG", QByteArray("\x89PNG", 4), "<ExifAPP1/>", "Invalid JPEG data!"},
      {"empty stream", QByteArray(), "<ExifAPP1/>", "Invalid JPEG data!"},
      {"APP0 past the end", QByteArray("\xFF\xD8\xFF\xE0\x00\x40JFIF", 10), "<ExifAPP1/>", "Invalid JPEG data!"},
      {"APP1 length below 2", QByteArray("\xFF\xD8\xFF\xE1\x00\x01\xFF\xD9", 8), "<ExifAPP1/>", "Invalid JPEG data!"},
      {"APP2 past the end", fx::Jpeg({}).left(2) + QByteArray("\xFF\xE2\xFF\xFF", 4), "<ExifAPP1/>",
       "Invalid JPEG data!"},
      {"no document", fx::Jpeg({}), "", "Invalid EXIF XML : Whithout nodes!"},
      {"no ExifAPP1", fx::Jpeg({}), "<Other><TIFFHeader/></Other>", "Invalid EXIF XML : Whithout ExifAPP1 node!"},
      {"no TIFFHeader", fx::Jpeg({}), "<ExifAPP1><ExifID>Exif</ExifID></ExifAPP1>",
       "Invalid EXIF XML : Whithout TIFFHeader node!"},
  };
  for (const auto& c : cases) {
    TVXMLDocument doc;
    // An empty xml string leaves the document unloaded.
    if (!c.xml.empty()) doc.LoadFromXML(c.xml);
    QByteArray jpeg = c.jpeg;
    try {
      TVExifXML().SaveToJPEG(jpeg, doc);
      ADD_FAILURE() << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
    // Even after a throw, the buffer must equal its input. So SaveToJPEG must not change it before
    // failing.
    EXPECT_EQ(jpeg, c.jpeg) << c.what;
  }

  // Errors of the document's content.
  const struct {
    const char* what;
    std::string ifds, order, message;
  } content[] = {
      {"byte order", Ifd("IFD0", ""), "XX", "Unknown byte order!"},
      {"too few items", Ifd("IFD0", Entry("0x1", 3, "0x2", " 0x0001")), "II", "Invalid IFD entry size field!"},
      {"too many items", Ifd("IFD0", Entry("0x1", 4, "0x1", " 1 2")), "II", "Invalid IFD entry size field!"},
      {"a cut byte value", Ifd("IFD0", Entry("0x1", 7, "0x100", " 0x01...(共 256 Bytes)")), "II",
       "Invalid IFD entry size field!"},
      {"SSHORT counted in values", Ifd("IFD0", Entry("0x1", 8, "0x2", " 0x01 0x02")), "II",
       "Invalid IFD entry size field!"},
      {"rational without slash", Ifd("IFD0", Entry("0x1", 5, "0x1", " 72")), "II", "Invalid rational value!"},
      {"srational without slash", Ifd("IFD0", Entry("0x1", 10, "0x1", " 72")), "MM", "Invalid srational value!"},
      {"bad number", Ifd("IFD0", Entry("0xZZ", 3, "0x1", " 1")), "II", "'0xZZ' is not a valid integer value"},
      {"bad item", Ifd("IFD0", Entry("0x1", 3, "0x1", " 1x")), "II", "'1x' is not a valid integer value"},
      {"huge ASCII", Ifd("IFD0", Entry("0x1", 2, "0xFFFFFFFF", "a")), "II", "APP1 size exceeded!"},
      {"sub-directory pointing to itself", Ifd("IFD0", Entry("0x8769", 4, "0x1", "0")) +
       Ifd("EXIF", Entry("0x8769", 4, "0x1", "0")), "II", "Invalid EXIF XML : IFD \"EXIF\" points to itself!"},
      {"sub-directories pointing to each other", Ifd("IFD0", Entry("0x8769", 4, "0x1", "0")) +
       Ifd("EXIF", Entry("0x8825", 4, "0x1", "0")) + Ifd("GPS", Entry("0x8769", 4, "0x1", "0")), "II",
       "Invalid EXIF XML : IFD \"EXIF\" points to itself!"},
  };
  for (const auto& c : content) {
    TVXMLDocument doc = Doc(c.ifds, c.order);
    const QByteArray original = fx::Jpeg({fx::App0()});
    QByteArray jpeg = original;
    try {
      TVExifXML().SaveToJPEG(jpeg, doc);
      ADD_FAILURE() << c.what;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message) << c.what;
      // Size errors must also have the dynamic type EInvalidEntrySize, not only the right message.
      if (c.message == "Invalid IFD entry size field!") {
        EXPECT_NE(dynamic_cast<const EInvalidEntrySize*>(&e), nullptr);
      }
    }
    EXPECT_EQ(jpeg, original) << c.what;
  }
}

// WriteEntry fills rec's 4-byte value field and appends data that does not fit to block. It
// returns the number of bytes appended, and the field then holds the offset, which is 6 here.
// ASCII is padded with spaces up to the count, ending in NUL. Over-wide items keep their low bits,
// so 0x10002 writes 2 and 0x231 writes 0x31.
TEST(ExifWrite, ValueWriters) {
  TVXMLDocument doc;
  doc.LoadFromXML("<IFD/>");
  const struct {
    const char* what;
    int type;
    const char* size;
    const char* value;
    std::vector<std::uint8_t> field, data;  // the value field, the bytes written at the end
  } cases[] = {
      {"ASCII padded", 2, "0x6", "abc", {6, 0, 0, 0}, {'a', 'b', 'c', ' ', ' ', 0}},
      {"ASCII cut", 2, "0x2", "abc", {'a', 'b', 0, 0}, {}},
      {"ASCII with its NUL", 2, "0x4", "abc", {'a', 'b', 'c', 0}, {}},
      {"ASCII of count 0", 2, "0", "abc", {0, 0, 0, 0}, {}},
      {"ASCII in GBK", 2, "0x5", "中文", {6, 0, 0, 0}, {0xD6, 0xD0, 0xCE, 0xC4, 0}},
      {"SHORTs inline", 3, "2", " 0x0001 0x10002", {1, 0, 2, 0}, {}},
      {"SHORTs out of line", 3, "3", "1,2 , 3", {6, 0, 0, 0}, {1, 0, 2, 0, 3, 0}},
      {"LONG inline", 4, "1", " 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF}, {}},
      {"SLONG negative", 9, "1", "-2", {0xFE, 0xFF, 0xFF, 0xFF}, {}},
      {"LONGs out of line", 4, "2", "$10 x20", {6, 0, 0, 0}, {0x10, 0, 0, 0, 0x20, 0, 0, 0}},
      {"RATIONAL", 5, "1", " -1/3", {6, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}},
      {"bytes inline", 7, "3", " 0x30 0x231 \"2\"", {0x30, 0x31, 2, 0}, {}},
      {"SSHORT by its width", 8, "3", " 1 2 3 4 5 6", {6, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},
      {"DOUBLE by its width", 12, "1", " 1 2 3 4 5 6 7 8", {6, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    xmlNodePtr entry = zvexif::AddElement(doc.DocumentElement(), "Entry");
    zvexif::AddElement(entry, "Tag", "0x1");
    zvexif::AddElement(entry, "Type", std::to_string(c.type));
    zvexif::AddElement(entry, "Size", c.size);
    zvexif::AddElement(entry, "Value", c.value);
    // Six leading zero bytes make every out-of-line offset 6, and the appended data starts right
    // after them.
    std::vector<std::uint8_t> block(6, 0);
    TIFDEntryRec rec{};
    const std::size_t written = TVExifXML().WriteEntry(entry, block, rec);
    EXPECT_EQ(std::vector<std::uint8_t>(rec.Value, rec.Value + 4), c.field) << c.what;
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 6, block.end()), c.data) << c.what;
    EXPECT_EQ(written, c.data.size()) << c.what;
    // The entry is unlinked before being freed, so the IFD element holds only one case's Entry at
    // a time.
    xmlUnlinkNode(entry);
    xmlFreeNode(entry);
  }
  TIFDEntryRec rec{};
  std::vector<std::uint8_t> block;
  // A non-Entry node writes nothing and returns 0. WriteIFD does the same for a non-IFD element,
  // leaving block empty.
  EXPECT_EQ(TVExifXML().WriteEntry(doc.DocumentElement(), block, rec), 0u);  // not an Entry
  EXPECT_EQ(TVExifXML().WriteIFD(zvexif::AddElement(doc.DocumentElement(), "Other"), block), 0u);
  EXPECT_TRUE(block.empty());
}

TEST(ExifWrite, PointersFollowTheDocument) {
  // A pointer whose directory is missing keeps its number; IFD0 alone ends the chain.
  TVXMLDocument doc = Doc(Ifd("IFD0", Entry("0x8825", 4, "0x1", " 0x00000123")) + Ifd("InterOp", ""));
  QByteArray jpeg = fx::Jpeg({});
  TVExifXML().SaveToJPEG(jpeg, doc);
  const auto b = BlockOf(jpeg);
  // 8 bytes of header + 2 of count + 12 for the single entry + 4 of link = 26. InterOp is not
  // written because nothing points to it.
  EXPECT_EQ(b.size(), 8u + 18u);
  // The GPS pointer at 8 + 2 + 8 = 18 keeps 0x123, because no GPS directory exists in the
  // document.
  EXPECT_EQ(Le32(b, 8 + 2 + 8), 0x123u);
  // The link at 8 + 2 + 12 = 22 is 0, because IFD0 is the only chained directory.
  EXPECT_EQ(Le32(b, 8 + 14), 0u);

  // The thumbnail offset of IFD1 keeps its number; the data is not carried over.
  TVXMLDocument thumb = Doc(Ifd("IFD0", "") + Ifd("IFD1", Entry("0x201", 4, "0x1", " 0x000004D2")));
  jpeg = fx::Jpeg({});
  TVExifXML().SaveToJPEG(jpeg, thumb);
  TVXMLDocument back;
  fx::Read(jpeg, back);
  EXPECT_EQ(Value(back, "IFD1", "0x201"), " 0x000004D2");
  EXPECT_EQ(fx::IfdNames(back), (std::vector<std::string>{"IFD0", "IFD1"}));
}

TEST(ExifWrite, SizeLimit) {
  // One UNDEFINED value of n bytes: block = 8 + 18 + n.
  for (int n : {65501, 65502}) {
    std::string items;
    items.reserve(n * 5);
    // Each item " 0x00" is five characters, which is why n × 5 is reserved.
    for (int i = 0; i < n; ++i) items += " 0x00";
    char size[16];
    std::snprintf(size, sizeof size, "0x%X", n);
    TVXMLDocument doc = Doc(Ifd("IFD0", Entry("0x927C", 7, size, items)));
    QByteArray jpeg = fx::Jpeg({});
    if (n == 65501) {
      TVExifXML().SaveToJPEG(jpeg, doc);
      EXPECT_EQ(uchar(jpeg[4]), 0xFF);
      EXPECT_EQ(uchar(jpeg[5]), 0xFF);  // segment length 65535
      EXPECT_EQ(BlockOf(jpeg).size(), 65527u);
    } else {
      try {
        TVExifXML().SaveToJPEG(jpeg, doc);
        ADD_FAILURE();
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "APP1 size exceeded!");
      }
    }
  }
}

TEST(ExifWrite, NumbersAndItems) {
  const struct {
    const char* text;
    bool ok;
    std::int32_t value;
  } numbers[] = {
      {"0", true, 0},        {"  -2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
      {"+7", true, 7},       {"$1F", true, 0x1F},                {"x1f", true, 0x1F},
      {"X10", true, 16},     {"0x0001", true, 1},                {"0XFFFFFFFF", true, -1},
      {"0x000000001", true, 1}, {"2147483648", false, 0},         {"0x100000000", false, 0},
      {"-0x1", false, 0},    {"1 ", false, 0},                   {"", false, 0},
      {"0x", false, 0},      {"1/2", false, 0},                  {"\t1", false, 0},
  };
  for (const auto& c : numbers) {
    std::int32_t v = 0;
    EXPECT_EQ(zvexif::TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(zvexif::SplitItems(" 0x0001 0x0002\r\n 0x0003"), (V{"0x0001", "0x0002", "0x0003"}));
  EXPECT_EQ(zvexif::SplitItems("1,,2 ,\t, 3,"), (V{"1", "2", "3"}));
  // Quotes keep spaces inside an item, and a doubled quote stands for one quote. A quoted lone
  // space yields no item, and text right after a closing quote starts a new item.
  EXPECT_EQ(zvexif::SplitItems("\"a b\" \" \" \"x\"\"y\"z"), (V{"a b", "x\"y", "z"}));
  // Separators alone (spaces, commas, tabs and CR LF) give an empty list.
  EXPECT_EQ(zvexif::SplitItems(" \r\n "), V{});
}

}  // namespace
