// The display forms of EXIF values and of a style sheet's name=value output.
#include "Common/Exifxml.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct TLocaleScope {
  explicit TLocaleScope(const QLocale& l) { QLocale::setDefault(l); }
  ~TLocaleScope() { QLocale::setDefault(QLocale::c()); }
};

}  // namespace

TEST(ExifxmlFormat, FormatValueTable) {
  const TLocaleScope c(QLocale::c());
  const std::pair<const char*, const char*> cases[] = {
      {"0x0001", "1"},
      {"0x0100", "256"},
      {"0xFFFFFFFF", "-1"},                     // read as a 32-bit signed number
      {"0x30 0x32 0x31 0x30", "2.10"},          // the version bytes
      {"0x30 0x32 0x32 0x30", "2.20"},
      {"0x30 0x31 0x30 0x30", "1.0"},
      {"0x31 0x32 0x33 0x34", "0x31 0x32 0x33 0x34"},  // first byte not "0"
      {"0x30 0x32", "0x30 0x32"},               // not four bytes
      {"0x0030 0x32 0x32 0x30", "0x0030 0x32 0x32 0x30"},  // 21 characters
      {"72/1", "72"},
      {"28/10", "2.8"},
      {"1/3", "0.333333333333333"},
      {"-1/4", "-0.25"},
      {"1/100000", "0.00001"},
      {"1/2000000", "5E-7"},
      {"1/3000000", "3.33333333333333E-7"},
      {"Canon", "Canon"},                       // a maker name without digits
      {"Canon EOS 5D", "Canon EOS 5D"},
      {"2026:12:14 10:00:00", "2026:12:14 10:00:00"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TVExifXML::FormatValue(in), out) << in;
}

TEST(ExifxmlFormat, FormatValueRefusesWhatItCannotConvert) {
  for (const char* bad : {"0/0", "1/0", "0xZZ", "0x", "a/2", "1/b", "0xG1 0x32 0x32 0x30", "0x30 0x3 0x32 0x30x",
                          "0x30 0xQQ 0x32 0x30", "0x30 0x41 0x42 0x30"})
    EXPECT_THROW(TVExifXML::FormatValue(bad), std::runtime_error) << bad;
}

TEST(ExifxmlFormat, RationalsUseTheLocalesDecimalSeparator) {
  const TLocaleScope german(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(TVExifXML::FormatValue("28/10"), "2,8");
  EXPECT_EQ(TVExifXML::FormatValue("72/1"), "72");
}

TEST(ExifxmlFormat, FormatTextMakesTableLines) {
  const TLocaleScope c(QLocale::c());
  // The style sheet's output: a plain text value and a rational, each ended by <BR/>.
  EXPECT_EQ(TVExifXML::FormatText("Make=Canon<BR/>\r\nXResolution= 72/1<BR/>\r\n"),
            "Make=Canon\r\nXResolution=72\r\n");
  // <BR/> without CR LF after it ends a line of its own; repeated names keep their own values;
  // a line without "=" is one value; blank lines stay.
  EXPECT_EQ(TVExifXML::FormatText("A=1/2<BR/>A=0x10<BR/>\n  0x20 \r\n\r\nB= x "),
            "A=0.5\r\nA=16\r\n\r\n32\r\n\r\nB=x\r\n");
  EXPECT_THROW(TVExifXML::FormatText("Make=Canon<BR/>FNumber=28/0<BR/>"), std::runtime_error);
}
