// Readable EXIF values for the photo properties table.
#include "Common/Exifxml.h"
#include "Common/VtCommon.h"

#include <QLocale>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Compares as unsigned so that bytes from 0x80 up, such as those of multi-byte characters, count
// as text and are never trimmed; only blanks and control characters at or below the space are.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Turns a failed parse into std::runtime_error quoting the text, so that FormatValue and
// FormatText callers see which item was bad.
std::int32_t ToInt(std::string_view text) {
  const auto value = VStrToInt(text);
  if (!value) throw std::runtime_error("'" + std::string(text) + "' is not a valid integer value");
  return *value;
}

// Lines split at CR LF, LF or CR; a break at the very end opens no further line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // A CR directly followed by LF is one break, so "a\r\nb" gives two lines, while "a\r\rb" gives
    // "a", "" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains from is not
  // replaced again.
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

// Fifteen significant digits without trailing zeros; scientific ("1.5E-10") only for
// magnitudes below 0.00001 or with more than fifteen digits before the point.
std::string GeneralFloat(double x) {
  char buf[64];
  const double m = std::fabs(x);
  std::string s;
  // Zero takes the fixed branch, because log10 of zero cannot give its digit count.
  if (m != 0 && (m < 0.00001 || m >= 1e15)) {
    std::snprintf(buf, sizeof buf, "%.14e", x);
    s = buf;
    const std::size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    // Reading the exponent as an int drops its sign and leading zeros: "1.50000000000000e-10"
    // gives mantissa "1.5" and "1.5E-10".
    const int exponent = std::stoi(s.substr(e + 1));
    if (mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
      if (mantissa.back() == '.') mantissa.pop_back();
    }
    s = mantissa + "E" + std::to_string(exponent);
  } else {
    // For magnitudes below one the count goes to zero or below, which raises the precision:
    // 0.00002 gives before = -4 and nineteen decimals, still fifteen significant digits. 123.456
    // gives before = 3 and "%.12f", trimmed to "123.456".
    const int before = m == 0 ? 1 : static_cast<int>(std::floor(std::log10(m))) + 1;
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 15 - before), x);
    s = buf;
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    // -0.0 prints as "-0.00000000000000", which the trimming leaves as "-0".
    if (s == "-0") s = "0";
  }
  // The point is replaced only after trimming, so that the '.' searches above work under any
  // locale.
  const std::string point = QLocale().decimalPoint().toStdString();
  if (point != ".") {
    const std::size_t p = s.find('.');
    if (p != std::string::npos) s.replace(p, 1, point);
  }
  return s;
}

}  // namespace

std::string TVExifXML::FormatValue(const std::string& value) {
  const std::size_t blank = value.find(' ');
  const bool hex = value.rfind("0x", 0) == 0;
  if (blank != std::string::npos) {
    if (!hex) return value;
    // The four bytes of a version tag: "0xAA 0xBB 0xCC 0xDD", the first being "0".
    const std::int32_t first = ToInt(std::string_view(value).substr(0, blank));
    // Only the exact layout of four "0xHH" items with single blanks is 19 characters long, which
    // is what the fixed positions below rely on; anything else is shown unchanged.
    if ((first & 0xFF) != 0x30 || value.size() != 19) return value;
    const std::string_view v(value);
    const auto byte = [&](std::size_t pos, std::size_t len) {
      return static_cast<char>(ToInt(pos < v.size() ? v.substr(pos, len) : std::string_view()) & 0xFF);
    };
    const char aa = static_cast<char>(first & 0xFF);
    const char bb = byte(blank + 1, 4);
    const char cc = byte(blank + 6, 4);
    const char dd = byte(blank + 11, 4);
    // The four bytes become two two-character numbers: if the items give '0', '2', '2' and '1',
    // the result is "02" and "21", shown as "2.21".
    const std::int32_t major = ToInt(std::string{aa, bb});
    const std::int32_t minor = ToInt(std::string{cc, dd});
    return std::to_string(major) + "." + std::to_string(minor);
  }
  // A single hexadecimal item is shown in decimal.
  if (hex) return std::to_string(ToInt(value));
  const std::size_t slash = value.find('/');
  if (slash != std::string::npos) {
    const std::int32_t numerator = ToInt(std::string_view(value).substr(0, slash));
    const std::int32_t denominator = ToInt(std::string_view(value).substr(slash + 1));
    // A fraction is shown as its quotient: "1/250" gives "0.004".
    if (denominator == 0) throw std::runtime_error("Division by zero");
    return GeneralFloat(static_cast<double>(numerator) / denominator);
  }
  return value;
}

std::string TVExifXML::FormatText(const std::string& text) {
  std::string t = text;
  ReplaceAll(t, "<BR/>\r\n", "\r\n");
  ReplaceAll(t, "<BR/>", "\r\n");
  std::string out;
  for (const std::string& line : SplitLines(t)) {
    const std::size_t eq = line.find('=');
    const std::size_t p = eq == std::string::npos ? 0 : eq + 1;
    // The part up to and including the first '=' is kept as it is and only the rest is formatted;
    // a line without '=' is formatted whole. Every output line, the last included, ends with CR
    // LF, and empty text gives "".
    out += Trim(line.substr(0, p) + FormatValue(Trim(line.substr(p)))) + "\r\n";
  }
  return out;
}
