// Reading EXIF into the XML document, the value texts, and the transform.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Common/Exifxml.h"
#include "tests/Common/ExifFixtures.h"

namespace {

using fx::Text;
using fx::Value;

// A JPEG whose IFD0 holds the given entries.
QByteArray OneIfd(std::vector<fx::Entry> entries, bool mm) {
  fx::Tiff t;
  t.mm = mm;
  t.ifds = {std::move(entries)};
  return fx::Jpeg({fx::App1(t.Build())});
}

void Put32(std::vector<std::uint8_t>& b, std::size_t pos, std::uint32_t v, bool mm) {
  for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<std::uint8_t>(v >> (mm ? 8 * (3 - i) : 8 * i));
}

// Reads a camera block placed behind one APP0 segment. Header values keep their hex widths, such
// as Flag "0x002A". Directory counts are printed without padding, as "0x7" shows. The expected
// directory names follow the order in which the reader meets them.
TEST(ExifRead, CameraBlockGivesTheDocumentForm) {
  TVXMLDocument doc;
  fx::Read(fx::Jpeg({fx::App0(), fx::App1(fx::Camera(false).Build())}), doc);
  ASSERT_TRUE(doc.Active());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc.Doc()->encoding)), "GB2312");
  EXPECT_EQ(Text(doc, "/ExifAPP1/ExifID"), "Exif");
  EXPECT_EQ(Text(doc, "/ExifAPP1/TIFFHeader/ByteOrder"), "II");
  EXPECT_EQ(Text(doc, "/ExifAPP1/TIFFHeader/Flag"), "0x002A");
  EXPECT_EQ(fx::IfdNames(doc), (std::vector<std::string>{"IFD0", "EXIF", "InterOp", "GPS", "IFD1"}));
  EXPECT_EQ(Text(doc, "/ExifAPP1/TIFFHeader/IFD[@name='IFD0']/Count"), "0x7");
  EXPECT_EQ(Text(doc, "/ExifAPP1/TIFFHeader/IFD[@name='EXIF']/Count"), "0xB");
  // XPath positions are one-based, so Entry[1] is IFD0's first entry. Its ASCII size 0x6 counts
  // "Canon" plus its terminating NUL.
  EXPECT_EQ(Text(doc, "/ExifAPP1/TIFFHeader/IFD[@name='IFD0']/Entry[1]/Type"), "2");
  EXPECT_EQ(Text(doc, "/ExifAPP1/TIFFHeader/IFD[@name='IFD0']/Entry[1]/Size"), "0x6");

  // ASCII values come back as plain text. Every other type gives items, each led by one space.
  // SHORTs use four hex digits, LONGs eight, and BYTE or UNDEFINED two. Rationals are printed as
  // decimal num/den with their sign.
  const struct {
    const char* ifd;
    const char* tag;
    const char* value;
  } cases[] = {
      {"IFD0", "0x10F", "Canon"},
      {"IFD0", "0x110", "EOS 5D Mark II"},
      {"IFD0", "0x112", " 0x0001"},
      {"IFD0", "0x11A", " 72/1"},
      {"IFD0", "0x213", " 0x0001 0x0002"},
      {"EXIF", "0x9000", " 0x30 0x32 0x32 0x30"},
      {"EXIF", "0x8827", " 0x0064"},
      {"EXIF", "0x829A", " 1/200"},
      {"EXIF", "0x9201", " -3/3"},
      {"EXIF", "0x9999", " 0xFFFFFFFE"},
      // SSHORT, FLOAT and DOUBLE: their full widths, byte by byte, from the offset they hold.
      {"EXIF", "0xA401", " 0x34 0x12 0xFE 0xFF 0x07 0x00"},
      {"EXIF", "0xA402", " 0x00 0x00 0x80 0x3F"},
      {"EXIF", "0xA403", " 0x18 0x2D 0x44 0x54 0xFB 0x21 0x09 0x40"},
      {"EXIF", "0xA404", " 0xFF 0x01"},
      {"EXIF", "0xA002", " 0x00000FA0 0x00000BB8"},
      {"InterOp", "0x1", "R98"},
      {"GPS", "0x0", " 0x02 0x02 0x00 0x00"},
      {"GPS", "0x2", " 35/1 40/1 1234/100"},
      {"IFD1", "0x201", " 0x000004D2"},
  };
  // Each failing row reports its directory and tag, so it can be told apart from the other rows.
  for (const auto& c : cases) EXPECT_EQ(Value(doc, c.ifd, c.tag), c.value) << c.ifd << " " << c.tag;
}

// The Motorola and Intel readings must differ only in the ByteOrder text. That means every value
// text is independent of the byte order in the file.
TEST(ExifRead, MotorolaGivesTheSameTextsAsIntel) {
  TVXMLDocument ii, mm;
  fx::Read(fx::Jpeg({fx::App1(fx::Camera(false).Build())}), ii);
  fx::Read(fx::Jpeg({fx::App1(fx::Camera(true).Build())}), mm);
  std::string a = ii.XML(), b = mm.XML();
  ASSERT_NE(b.find("<ByteOrder>MM</ByteOrder>"), std::string::npos);
  // 13 is the length of "<ByteOrder>MM": 11 characters of tag plus the two letters.
  b.replace(b.find("<ByteOrder>MM"), 13, "<ByteOrder>II");
  EXPECT_EQ(a, b);
}

TEST(ExifRead, ValueTextRules) {
  // seq(n, first) yields n consecutive values starting at first. For example, seq(3) gives 1, 2,
  // 3.
  auto seq = [](unsigned n, unsigned first = 1) {
    std::vector<std::uint64_t> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(first + i);
    return v;
  };
  // Builds the expected byte text: " 0x%.02X" of (i+1) masked to one byte, with CR LF after every
  // 16th item. So byteItems(17) ends with " 0x10\r\n 0x11".
  auto byteItems = [](unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
      char b[8];
      std::snprintf(b, sizeof b, " 0x%.02X", (i + 1) & 0xFF);
      s += b;
      if ((i + 1) % 16 == 0) s += "\r\n";
    }
    return s;
  };
  // The lines break after 8 SHORTs, 4 LONGs or 16 bytes. A full last line still gets its CR LF.
  // Byte lists show at most 252 items, and the "...(共 N Bytes)" note carries the full count.
  // Numerator or denominator values of all ones print as -1. ASCII stops at its first NUL. Type 99
  // falls back to bytes.
  const struct {
    const char* what;
    fx::Entry entry;
    std::string value;
  } cases[] = {
      {"8 SHORTs end with CR LF", fx::Short(0x1, seq(8)),
       " 0x0001 0x0002 0x0003 0x0004 0x0005 0x0006 0x0007 0x0008\r\n"},
      {"9 SHORTs", fx::Short(0x1, seq(9)), " 0x0001 0x0002 0x0003 0x0004 0x0005 0x0006 0x0007 0x0008\r\n 0x0009"},
      {"4 LONGs", fx::Long(0x1, seq(4)), " 0x00000001 0x00000002 0x00000003 0x00000004\r\n"},
      {"16 bytes", fx::Bytes(0x1, 7, seq(16)), byteItems(16)},
      {"251 bytes, no note", fx::Bytes(0x1, 7, seq(251)), byteItems(251)},
      {"252 bytes and the note", fx::Bytes(0x1, 7, seq(252)), byteItems(252) + "...(共 252 Bytes)"},
      {"300 bytes show 252", fx::Bytes(0x1, 1, seq(300)), byteItems(252) + "...(共 300 Bytes)"},
      {"numerator of all ones", fx::Rational(0x1, {{0xFFFFFFFFu, 1}}), " -1/1"},
      {"denominator of all ones", fx::Rational(0x1, {{5, 0xFFFFFFFFu}}), " 5/-1"},
      {"ASCII of 4 without NUL", fx::Ascii(0x1, "ABCD", false), "ABCD"},
      {"ASCII inline with NUL", fx::Ascii(0x1, "ab"), "ab"},
      {"ASCII cut at its NUL", fx::Bytes(0x1, 2, {'x', 'y', 0, 'z', 'w', 0}), "xy"},
      {"unknown type as bytes", fx::Bytes(0x1, 99, {1, 2, 3}), " 0x01 0x02 0x03"},
      {"SSHORT inline", fx::Wide(0x1, 8, 2, {0x0102, 0x0304}), " 0x02 0x01 0x04 0x03"},
  };
  // Every row expects the same text in both byte orders, so the two loops share one table.
  for (bool mm : {false, true})
    for (const auto& c : cases) {
      TVXMLDocument doc;
      fx::Read(OneIfd({c.entry}, mm), doc);
      EXPECT_EQ(Value(doc, "IFD0", "0x1"), c.value) << c.what << (mm ? " (MM)" : " (II)");
    }
}

// The reader only finds EXIF when APP1 comes right after SOI, or right after a single APP0. The
// rows with broken lengths (running past the end, 0 or 1) must neither throw nor activate the
// document.
TEST(ExifRead, Segments) {
  const QByteArray app1 = fx::App1(fx::Camera(false).Build());
  const QByteArray com = fx::Segment(0xFFFE, "comment");
  const struct {
    const char* what;
    QByteArray jpeg;
    bool exif;
  } cases[] = {
      {"APP1 after SOI", fx::Jpeg({app1}), true},
      {"APP0 then APP1", fx::Jpeg({fx::App0(), app1}), true},
      {"two APP0", fx::Jpeg({fx::App0(), fx::App0(), app1}), false},
      {"comment first", fx::Jpeg({com, app1}), false},
      {"APP1 after a table", fx::Jpeg({fx::Dqt(), app1}), false},
      {"PNG", QByteArray("\x89PNG\r\n\x1a\n", 8) + app1, false},
      {"empty stream", QByteArray(), false},
      {"SOI only", QByteArray("\xFF\xD8", 2), false},
      {"APP0 running past the end", QByteArray("\xFF\xD8\xFF\xE0\x7F\xFF", 6) + app1, false},
      {"APP1 length 0", QByteArray("\xFF\xD8\xFF\xE1\x00\x00", 6) + app1, false},
      {"APP1 length 1", QByteArray("\xFF\xD8\xFF\xE1\x00\x01", 6) + app1, false},
  };
  for (const auto& c : cases) {
    TVXMLDocument doc;
    EXPECT_NO_THROW(fx::Read(c.jpeg, doc)) << c.what;
    EXPECT_EQ(doc.Active(), c.exif) << c.what;
  }
}

// All three segments throw "Unknown byte order!": an XMP APP1, an "Exif\0\0" with nothing after
// it, and an empty APP1. Each still leaves an active document with exactly one ByteOrder element.
// So the header is built before the order is checked.
TEST(ExifRead, App1WithoutTiffRaisesUnknownByteOrder) {
  const QByteArray xmp = fx::Segment(0xFFE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
  for (const QByteArray& seg : {xmp, fx::Segment(0xFFE1, QByteArray("Exif\0\0", 6)), fx::Segment(0xFFE1, "")}) {
    TVXMLDocument doc;
    try {
      fx::Read(fx::Jpeg({seg}), doc);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unknown byte order!");
    }
    EXPECT_TRUE(doc.Active());
    EXPECT_EQ(fx::Texts(doc, "/ExifAPP1/TIFFHeader/ByteOrder").size(), 1u);
  }
  TVXMLDocument doc;
  EXPECT_THROW(fx::Read(fx::Jpeg({xmp}), doc), std::runtime_error);
  // The identifier text is the XMP namespace, up to its NUL. It is taken as read, not compared
  // with "Exif".
  EXPECT_EQ(Text(doc, "/ExifAPP1/ExifID"), "http://ns.adobe.com/xap/1.0/");
  EXPECT_EQ(Text(doc, "/ExifAPP1/TIFFHeader/ByteOrder"), "/n");  // six bytes in
}

// This block is in Motorola order, with the marker 0x2A00 instead of 42. Flag shows the 16-bit
// value as read, and all five directories are still read, so the marker value does not stop
// parsing.
TEST(ExifRead, FlagIsShownAsRead) {
  fx::Tiff t = fx::Camera(true);
  t.mark = 0x2A00;
  TVXMLDocument doc;
  fx::Read(fx::Jpeg({fx::App1(t.Build())}), doc);
  EXPECT_EQ(Text(doc, "/ExifAPP1/TIFFHeader/Flag"), "0x2A00");
  EXPECT_EQ(fx::IfdNames(doc).size(), 5u);
}

// The chain links IFD0 to the empty directory 1 and then to directory 3. Both IFD0 and directory 3
// point to directory 2, so the expected names show it read twice as EXIF. The chained directories
// are named IFD1 and IFD2 by position.
TEST(ExifRead, EmptyDirectoryAndDirectoryNamedTwice) {
  fx::Tiff t;
  t.ifds = {{fx::Pointer(0x8769, 2)}, {}, {fx::Short(0x8827, {100})}, {fx::Pointer(0x8769, 2)}};
  t.chain = {0, 1, 3};
  TVXMLDocument doc;
  fx::Read(fx::Jpeg({fx::App1(t.Build())}), doc);
  EXPECT_EQ(fx::IfdNames(doc), (std::vector<std::string>{"IFD0", "EXIF", "IFD1", "IFD2", "EXIF"}));
  // An empty directory is still listed, with Count "0x0" and no Entry elements.
  EXPECT_EQ(Text(doc, "/ExifAPP1/TIFFHeader/IFD[@name='IFD1']/Count"), "0x0");
  EXPECT_EQ(fx::Texts(doc, "/ExifAPP1/TIFFHeader/IFD[@name='IFD1']/Entry").size(), 0u);
  // The "//" path collects the entry from both copies of EXIF, which proves the repeated directory
  // is read in full twice.
  EXPECT_EQ(fx::Texts(doc, "//IFD[@name='EXIF']/Entry[Tag='0x8827']/Value"),
            (std::vector<std::string>{" 0x0064", " 0x0064"}));
}

// Each row patches one 32-bit field of the camera block in place. A chain or pointer that leads
// back to a directory already read drops that visit. An offset beyond the block drops its target.
// Chaining IFD1 back to IFD0 keeps all five names, because IFD0 is not listed again.
TEST(ExifRead, DamagedBlocksAreCutAndTheRestKept) {
  // Positions in the camera block: directory i at off[i], entry k at off[i] + 2 + 12k.
  const struct {
    const char* what;
    int ifd, entry, field;  // field: 4 count, 8 value; entry -1 is the next-IFD offset
    std::uint32_t value;    // < 0x100 is a directory index, else the number itself
    std::vector<std::string> names;
  } cases[] = {
      {"chain back to IFD0", 4, -1, 0, 0, {"IFD0", "EXIF", "InterOp", "GPS", "IFD1"}},
      {"IFD0 chained to itself", 0, -1, 0, 0, {"IFD0", "EXIF", "InterOp", "GPS"}},
      {"InterOp pointer to EXIF", 1, 10, 8, 1, {"IFD0", "EXIF", "GPS", "IFD1"}},
      {"GPS pointer to IFD0", 0, 6, 8, 0, {"IFD0", "EXIF", "InterOp", "IFD1"}},
      {"EXIF pointer past the end", 0, 5, 8, 0xFFFFFFF0u, {"IFD0", "GPS", "IFD1"}},
      {"EXIF pointer to the last byte", 0, 5, 8, 0xFFFFFFFFu, {"IFD0", "GPS", "IFD1"}},
      {"IFD1 past the end", 0, -1, 0, 0x7FFFFFFFu, {"IFD0", "EXIF", "InterOp", "GPS"}},
  };
  for (bool mm : {false, true})
    for (const auto& c : cases) {
      fx::Tiff t = fx::Camera(mm);
      auto b = t.Build();
      // 0xFFFFFFFF marks the "last byte" row. The offset becomes b.size() - 1, which is known only
      // after Build.
      if (c.value == 0xFFFFFFFFu) {
        Put32(b, t.offsets[c.ifd] + 2 + 12 * c.entry + c.field, static_cast<std::uint32_t>(b.size() - 1), mm);
      } else {
        // Values below 0x100 are directory indexes, so they are turned into that directory's
        // offset in the built block.
        std::uint32_t v = c.value < 0x100 ? t.offsets[c.value] : c.value;
        // For entry -1 the field is the next-directory link, placed after the 2-byte count and 12
        // bytes per entry. IFD0 has 7 entries, so its link sits at offset + 86.
        std::size_t pos = c.entry < 0 ? t.offsets[c.ifd] + 2 + 12 * t.ifds[c.ifd].size() : t.offsets[c.ifd] + 2 + 12 * c.entry + c.field;
        Put32(b, pos, v, mm);
      }
      TVXMLDocument doc;
      fx::Read(fx::Jpeg({fx::App1(b)}), doc);
      EXPECT_EQ(fx::IfdNames(doc), c.names) << c.what;
    }

  // Values and counts that reach past the block give an empty Value; the rest is read.
  for (bool mm : {false, true}) {
    fx::Tiff t = fx::Camera(mm);
    auto b = t.Build();
    const std::size_t ifd0 = t.offsets[0] + 2, exif = t.offsets[1] + 2;
    Put32(b, ifd0 + 12 * 1 + 8, 0xFFFFFFF0u, mm);           // Model's text offset
    Put32(b, ifd0 + 12 * 3 + 4, 0xFFFFFFFFu, mm);           // XResolution count
    // 0x40000001 LONGs of 4 bytes each need 0x100000004 bytes, which wraps to 4 in 32 bits. The
    // empty Value expected for 0xA002 shows the wrapped extent is not used.
    Put32(b, exif + 12 * 9 + 4, 0x40000001u, mm);           // LONG count whose extent wraps 32 bits
    Put32(b, exif + 12 * 0 + 4, 0xFFFFFFFFu, mm);           // UNDEFINED of 4 G bytes
    TVXMLDocument doc;
    fx::Read(fx::Jpeg({fx::App1(b)}), doc);
    // The four patched entries give empty Values. Their neighbours and all five directories are
    // read as usual.
    EXPECT_EQ(Value(doc, "IFD0", "0x110"), "");
    EXPECT_EQ(Value(doc, "IFD0", "0x11A"), "");
    EXPECT_EQ(Value(doc, "EXIF", "0xA002"), "");
    EXPECT_EQ(Value(doc, "EXIF", "0x9000"), "");
    EXPECT_EQ(Value(doc, "IFD0", "0x10F"), "Canon");
    EXPECT_EQ(Value(doc, "GPS", "0x2"), " 35/1 40/1 1234/100");
    EXPECT_EQ(fx::IfdNames(doc).size(), 5u);
  }

  // An entry table that runs past the block leaves its directory out.
  fx::Tiff t = fx::Camera(false);
  auto b = t.Build();
  // These two bytes are directory 1's entry count. 0xFFFF entries need 2 + 12 × 65535 = 786422
  // bytes, far beyond the block. EXIF is left out, and so is InterOp, which is only reached
  // through it.
  b[t.offsets[1]] = 0xFF;
  b[t.offsets[1] + 1] = 0xFF;
  TVXMLDocument doc;
  fx::Read(fx::Jpeg({fx::App1(b)}), doc);
  EXPECT_EQ(fx::IfdNames(doc), (std::vector<std::string>{"IFD0", "GPS", "IFD1"}));
}

TEST(ExifRead, PointerFanOutIsBounded) {
  // Each directory points to the next through many entries: 300^3 reads without a cap.
  std::vector<fx::Entry> ifd0(300, fx::Pointer(0x8769, 1)), exif(300, fx::Pointer(0x8825, 2)),
      gps(300, fx::Pointer(0xA005, 3));
  // Directory 3 holds a single plain SHORT, so the pointer fan-out ends there.
  fx::Tiff t;
  t.ifds = {ifd0, exif, gps, {fx::Short(0x1, {1})}};
  TVXMLDocument doc;
  fx::Read(fx::Jpeg({fx::App1(t.Build())}), doc);
  ASSERT_TRUE(doc.Active());
  const auto names = fx::IfdNames(doc);
  // The cap bounds the directory list to 64 names. The first names follow the pointer tags: 0x8769
  // gives EXIF, 0x8825 gives GPS and 0xA005 gives InterOp.
  EXPECT_LE(names.size(), 64u);
  EXPECT_EQ(names[0], "IFD0");
  EXPECT_EQ(names[1], "EXIF");
  EXPECT_EQ(names[2], "GPS");
  EXPECT_EQ(names[3], "InterOp");
}

TEST(ExifRead, EveryTruncationEndsSafely) {
  for (bool mm : {false, true}) {
    const QByteArray full = fx::Jpeg({fx::App1(fx::Camera(mm).Build())});
    // The end of APP1 is 2 bytes of SOI + 2 of marker + the big-endian length at bytes 4 and 5,
    // which counts its own two bytes. This assumes APP1 is the first segment.
    const int app1End = 2 + 2 + ((uchar(full[4]) << 8) | uchar(full[5]));
    for (int len = 0; len <= app1End; ++len) {
      // The stream ends inside the segment, or the segment's length field says less.
      QByteArray cut = full.left(len);
      QByteArray shortened = full;
      // From len 10 onward, the length field is rewritten to len - 4, so the segment claims to end
      // at len while the stream keeps its full bytes. For len 10 the length becomes 6. Below 10,
      // shortened stays the full stream.
      if (len >= 10) {
        shortened[4] = char((len - 4) >> 8);
        shortened[5] = char((len - 4) & 0xFF);
      }
      for (const QByteArray& jpeg : {cut, shortened}) {
        TVXMLDocument doc;
        try {
          fx::Read(jpeg, doc);
        } catch (const std::runtime_error& e) {
          const std::string m = e.what();
          // Only these two messages may be thrown for a truncated stream.
          EXPECT_TRUE(m == "Unknown byte order!" || m == "Invalid TIFF header!") << m;
        }
        // Whatever stays active must serialize to XML that parses back to identical text.
        if (doc.Active()) {
          TVXMLDocument back;
          ASSERT_NO_THROW(back.LoadFromXML(doc.XML())) << len;
          EXPECT_EQ(back.XML(), doc.XML());
        }
      }
    }
  }
}

TEST(ExifRead, OddTextsGiveADocumentThatParsesBack) {
  // Control characters, GBK Chinese, invalid GBK bytes, XML specials and CR LF.
  // Characters outside GB2312 (GBK and four-byte GB18030) as well.
  const std::string raw = std::string("a\x01\x1F b\t") + "\xD6\xD0\xCE\xC4" + "\x81\x20\xFF" + "<&>\"'" + "\r\nz" +
                          "\x81\x40\x94\x39\xFC\x36";
  fx::Tiff t;
  t.ifds = {{fx::Ascii(0x1, raw), fx::Short(0x2, {1, 2, 3, 4, 5, 6, 7, 8})}};
  QByteArray payload = fx::ExifPayload(t.Build());
  // The first four payload bytes are replaced, so the identifier also holds a control byte and a
  // non-ASCII byte.
  payload.replace(0, 4, "E\x02\xFFx");  // the identifier text too
  TVXMLDocument doc;
  fx::Read(fx::Jpeg({fx::Segment(0xFFE1, payload)}), doc);
  ASSERT_TRUE(doc.Active());
  const std::string text = doc.XML();
  // rfind with position 0 only matches at the start, so this checks that the text begins with the
  // GB2312 declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"GB2312\"?>", 0), 0u);
  TVXMLDocument back;
  ASSERT_NO_THROW(back.LoadFromXML(text));
  // The expectation shows that control bytes and bytes with no mapping come back as '?'. Tabs, CR
  // LF and the XML special characters come back unchanged.
  EXPECT_EQ(Value(back, "IFD0", "0x1"), "a?? b\t中文? ?<&>\"'\r\nz丂😀");
  EXPECT_EQ(Value(back, "IFD0", "0x2"), " 0x0001 0x0002 0x0003 0x0004 0x0005 0x0006 0x0007 0x0008\r\n");
  // The control byte and the 0xFF byte of the identifier each read back as '?'.
  EXPECT_EQ(Text(back, "/ExifAPP1/ExifID"), "E??x");
}

// --- the XML document and the transform ---

const char* kListSheet = R"XSL(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="text" encoding="GB2312"/>
<xsl:template match="/">
<xsl:for-each select="ExifAPP1/TIFFHeader/IFD">
<xsl:value-of select="@name"/>=<xsl:value-of select="Count"/>共<xsl:text>&#10;</xsl:text>
</xsl:for-each>
</xsl:template>
</xsl:stylesheet>)XSL";

// Transform returns the sheet's text output. This sheet prints each IFD name and Count.
TEST(ExifTransform, AppliesTheSheetToTheWholeDocument) {
  TVXMLDocument doc, xsl;
  fx::Read(fx::Jpeg({fx::App1(fx::Camera(false).Build())}), doc);
  xsl.LoadFromXML(kListSheet);
  EXPECT_EQ(TVExifXML().Transform(doc, xsl), "IFD0=0x7共\nEXIF=0xB共\nInterOp=0x2共\nGPS=0x3共\nIFD1=0x3共\n");
  // The text form carries the same document.
  TVXMLDocument again;
  // Re-parsing the serialized document must give the same transform output as the tree built by
  // the reader.
  again.LoadFromXML(doc.XML());
  EXPECT_EQ(TVExifXML().Transform(again, xsl), TVExifXML().Transform(doc, xsl));
}

TEST(ExifTransform, XmlOutputParsesBack) {
  // A filter keeps IFD0 only; its output declares the encoding it is written in.
  const char* filter = R"XSL(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" encoding="GB2312" indent="yes"/>
<xsl:template match="@*|node()"><xsl:copy><xsl:apply-templates select="@*|node()"/></xsl:copy></xsl:template>
<xsl:template match="IFD[@name!='IFD0']"/>
</xsl:stylesheet>)XSL";
  TVXMLDocument doc, xsl, out;
  fx::Read(fx::Jpeg({fx::App1(fx::Camera(false).Build())}), doc);
  xsl.LoadFromXML(filter);
  // The filter's XML output must parse back under its declared GB2312 encoding, with only IFD0
  // kept.
  const std::string text = TVExifXML().Transform(doc, xsl);
  ASSERT_NO_THROW(out.LoadFromXML(text));
  EXPECT_EQ(fx::IfdNames(out), std::vector<std::string>{"IFD0"});
  EXPECT_EQ(Value(out, "IFD0", "0x110"), "EOS 5D Mark II");
}

TEST(ExifTransform, Errors) {
  TVXMLDocument doc, xsl, none;
  fx::Read(fx::Jpeg({fx::App1(fx::Camera(false).Build())}), doc);
  xsl.LoadFromXML(kListSheet);
  // The first pair uses an inactive document, the second an inactive sheet. Both give the same
  // fixed message.
  for (auto [x, s] : {std::pair{&none, &xsl}, std::pair{&doc, &none}}) {
    try {
      TVExifXML().Transform(*x, *s);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "XML docuemnt not active or no parent node!");
    }
  }
  TVXMLDocument bad;
  bad.LoadFromXML(R"XSL(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><xsl:value-of select="(("/></xsl:template></xsl:stylesheet>)XSL");
  // A sheet with a broken XPath expression is rejected as a runtime_error.
  EXPECT_THROW(TVExifXML().Transform(doc, bad), std::runtime_error);
  bad.LoadFromXML("<notASheet/>");
  EXPECT_THROW(TVExifXML().Transform(doc, bad), std::runtime_error);
  // Endless recursion in a sheet stops with an error.
  bad.LoadFromXML(R"XSL(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><xsl:call-template name="r"/></xsl:template>
<xsl:template name="r"><xsl:call-template name="r"/></xsl:template></xsl:stylesheet>)XSL");
  EXPECT_THROW(TVExifXML().Transform(doc, bad), std::runtime_error);
}

TEST(ExifTransform, SheetCannotWriteFiles) {
  QTemporaryDir dir;
  const std::string target = QDir(dir.path()).filePath("written.txt").toStdString();
  TVXMLDocument doc, xsl;
  fx::Read(fx::Jpeg({fx::App1(fx::Camera(false).Build())}), doc);
  // xsl:document needs version 1.1. An exception from Transform is tolerated here, but the target
  // file must not exist afterward.
  xsl.LoadFromXML(R"XSL(<xsl:stylesheet version="1.1" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><xsl:document href=")XSL" + target + R"XSL(">secret</xsl:document>done</xsl:template>
</xsl:stylesheet>)XSL");
  try {
    TVExifXML().Transform(doc, xsl);
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
}

TEST(ExifXmlDocument, RefusesDtdsAndReportsParseErrors) {
  QTemporaryDir dir;
  const QString secret = QDir(dir.path()).filePath("secret.txt");
  {
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("SECRET");
  }
  // The cases are: an external entity naming a local file, ten-fold nested entity expansion, an
  // external DTD, mismatched tags, and empty text. All must throw.
  const std::string cases[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.toStdString() + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><a>&d;&d;&d;</a>",
      "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a/>",
      "<a><b></a>",
      "",
  };
  for (const auto& text : cases) {
    TVXMLDocument doc;
    // A valid tree is loaded first, so that the check below proves a failed load keeps the
    // previous tree.
    doc.LoadFromXML("<keep/>");
    EXPECT_THROW(doc.LoadFromXML(text), std::runtime_error) << text;
    // The ternary guards a null root, so a lost tree fails the comparison instead of crashing.
    EXPECT_EQ(doc.DocumentElement() ? std::string(reinterpret_cast<const char*>(doc.DocumentElement()->name)) : "",
              "keep");
  }
  TVXMLDocument file;
  // A file that does not exist throws and leaves the document inactive.
  EXPECT_THROW(file.LoadFromFile(QDir(dir.path()).filePath("missing.xsl").toStdString()), std::runtime_error);
  EXPECT_FALSE(file.Active());
}

}  // namespace
