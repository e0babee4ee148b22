/*
 * Pulls a picture's address, the page's address and the page's title out of clipboard "HTML
 * Format" text by regex, and builds an import item's name and note from them. GetHTMLImageURL cuts
 * out the fragment by its StartFragment/EndFragment offsets and searches it; ResolveURL makes the
 * found link absolute against SourceURL; GetHTMLDescription joins the three values as labelled
 * lines. FillImportItem fills temp with owned strings, then points record at them, so record stays
 * valid only while temp is unchanged.
 */
#include "plugins/ZvpluginscommWeb.h"

#include "Common/VtCommon.h"

#include <QDir>
#include <QString>

#include <boost/regex.hpp>

#include <cstring>
#include <optional>

namespace {

// "[^\r\n]*" keeps each header value to its own line, since "." in these searches also crosses
// line breaks.
constexpr char StartFragmentPattern[] = "^StartFragment:([^\\r\\n]*)$";
constexpr char EndFragmentPattern[] = "^EndFragment:([^\\r\\n]*)$";
constexpr char SourceUrlPattern[] = "^SourceURL:([^\\r\\n]*)$";
// The greedy ".*" may cross line breaks, so the group is the last quoted src after the first "img"
// in the fragment.
constexpr char ImgPattern[] = "img.*\\s+src\\s*=\\s*\"([^\"]*)\"";
constexpr char InputPattern[] = "input.*\\s+src\\s*=\\s*\"([^\"]*)\"";
constexpr char TitlePattern[] = "<title.*>(.*)</title";

constexpr char LabelSource[] = "来自URL：";
constexpr char LabelLink[] = "完整的图片链接：";
constexpr char LabelTitle[] = "页面标题：";

// Decoding as UTF-8 and re-encoding turns every invalid byte sequence into U+FFFD.
std::string ValidUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8().toStdString(); }

std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The extension of a name's last element: from its last ".", empty when there is none.
std::string ExtractFileExt(const std::string& name) {
  // Looking for "/" as well keeps a dot in a folder name from counting: "a.b/c" has no extension,
  // "a/c.jpg" gives ".jpg".
  std::size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return {};
  return name.substr(dot);
}

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  std::size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return name + ext;
  return name.substr(0, dot) + ext;
}

// "scheme://host" of an address, or nothing when it does not start that way.
std::optional<std::string> Origin(const std::string& url) {
  std::size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  for (std::size_t k = 0; k < sep; ++k) {
    char c = url[k];
    bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (k > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!schemeChar) return std::nullopt;
  }
  std::size_t hostEnd = url.find_first_of("/?#", sep + 3);
  return url.substr(0, hostEnd == std::string::npos ? url.size() : hostEnd);
}

// A file name taken from a picture's address, or empty when the address gives no usable one.
std::string WebFileName(const std::string& url) {
  // A "data:" address carries the picture's bytes itself, not a name.
  if (AsciiLower(url.substr(0, 5)) == "data:") return {};
  std::string name = ValidUtf8(GetFileNameFromURL(url));
  if (name.empty() || name == "." || name == ".." || name.size() > VWebFileNameMaxBytes) return {};
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return {};
  }
  return name;
}

}  // namespace

std::string GetFileNameFromURL(const std::string& url) {
  std::size_t slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::string GetTempDir() {
  std::string dir = QDir::tempPath().toStdString();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string RegexFirstGroup(const char* text, const char* pattern) {
  if (!text || !pattern) return {};
  try {
    // Only the first VHTMLMaxTextBytes bytes are searched, even when the text is longer.
    const std::size_t length = strnlen(text, VHTMLMaxTextBytes);
    const boost::regex re(pattern, boost::regex::perl | boost::regex::icase);
    boost::cmatch match;
    if (!boost::regex_search(text, text + length, match, re)) return {};
    // An optional group that took no part in the match also gives empty.
    if (match.size() < 2 || !match[1].matched) return {};
    return match[1].str();
  } catch (...) {
    return {};
  }
}

std::string GetHTMLImageURL(const char* cfHtml) {
  if (!cfHtml || !*cfHtml) return {};
  std::optional<std::int32_t> start = VStrToInt(RegexFirstGroup(cfHtml, StartFragmentPattern));
  std::optional<std::int32_t> end = VStrToInt(RegexFirstGroup(cfHtml, EndFragmentPattern));
  if (!start || !end || *start >= *end) return {};
  // The offsets count bytes from the first byte of the text; keep them inside what is searched.
  const auto length = static_cast<std::int64_t>(strnlen(cfHtml, VHTMLMaxTextBytes));
  // Offsets past the searched text are cut to its end: with start 120 and end 90000 in a 100 KiB
  // text, the fragment is bytes 120 to 65536.
  const std::int64_t from = std::clamp<std::int64_t>(*start, 0, length);
  const std::int64_t to = std::clamp<std::int64_t>(*end, 0, length);
  if (from >= to) return {};
  const std::string fragment(cfHtml + from, static_cast<std::size_t>(to - from));
  std::string url = RegexFirstGroup(fragment.c_str(), ImgPattern);
  // An input tag is tried only when no img src is found.
  if (url.empty()) url = RegexFirstGroup(fragment.c_str(), InputPattern);
  return url;
}

std::string ResolveURL(const std::string& pageUrl, const std::string& link) {
  if (link.empty()) return {};
  // Any "://" anywhere in the link counts as a full address.
  if (link.find("://") != std::string::npos) return link;
  const std::optional<std::string> origin = Origin(pageUrl);
  if (link.rfind("//", 0) == 0) {  // same scheme, other host
    if (!origin) return link;
    return origin->substr(0, origin->find("://") + 1) + link;
  }
  if (link[0] == '/') return origin ? *origin + link : link;
  if (pageUrl.empty()) return {};

  // The page's folder ends at the last "/" before any query; a query at position 0 leaves no
  // folder.
  std::size_t query = pageUrl.find('?');
  std::size_t slash = query == std::string::npos ? pageUrl.rfind('/')
                      : query == 0               ? std::string::npos
                                                 : pageUrl.rfind('/', query - 1);
  if (slash == std::string::npos) return link;
  // A "/" of the scheme's "//" is no folder: the page sits at the top of its host.
  if (origin && slash < origin->find("://") + 3) return *origin + "/" + link;
  return pageUrl.substr(0, slash + 1) + link;
}

std::string GetHTMLDescription(const char* cfHtml) {
  if (!cfHtml || !*cfHtml) return {};
  const std::string source = RegexFirstGroup(cfHtml, SourceUrlPattern);
  const std::string link = ResolveURL(source, GetHTMLImageURL(cfHtml));
  const std::string title = RegexFirstGroup(cfHtml, TitlePattern);
  return std::string(LabelSource) + ValidUtf8(source) + "\r\n" + LabelLink + ValidUtf8(link) + "\r\n" + LabelTitle +
         ValidUtf8(title) + "\r\n";
}

void FillImportItem(TQENZVPIImportItemDataTemp& temp, const std::string& path, const char* cfHtml,
                    TQENZVPIImportItemData* record) {
  // The record is cleared first, so no earlier pointers are left in it.
  if (record) *record = TQENZVPIImportItemData{nullptr, nullptr, nullptr, nullptr};
  temp.SourcePath = path;
  const bool hasHtml = cfHtml && *cfHtml;

  std::string name;
  if (hasHtml) {
    const std::string url = GetHTMLImageURL(cfHtml);
    if (!url.empty()) name = WebFileName(url);
  }
  // Falls back to the last element of path when the fragment gives no usable name.
  if (name.empty() && !path.empty()) name = ValidUtf8(GetFileNameFromURL(path));

  if (!name.empty() && !path.empty()) {
    const std::string pathExt = ExtractFileExt(GetFileNameFromURL(path));
    // The file's extension wins, compared ignoring ASCII case: "photo.gif" for "/tmp/a.jpg"
    // becomes "photo.jpg", while "photo.PNG" for "a.png" is kept. A path without an extension
    // strips the name's.
    if (AsciiLower(pathExt) != AsciiLower(ExtractFileExt(name))) name = ChangeFileExt(name, pathExt);
  }
  temp.FileName = name;
  // The title is the final name without its extension.
  temp.Title = ChangeFileExt(name, "");
  temp.Note = hasHtml ? GetHTMLDescription(cfHtml) : std::string();

  if (record) {
    // These point into temp's strings and stay valid only while temp is neither changed nor
    // destroyed.
    record->SourcePath = temp.SourcePath.c_str();
    record->FileName = temp.FileName.c_str();
    record->Title = temp.Title.c_str();
    record->Note = temp.Note.c_str();
  }
}

std::vector<std::string> SplitFileList(const std::string& fileList) {
  std::vector<std::string> lines;
  std::size_t p = 0;
  while (p < fileList.size()) {
    std::size_t end = fileList.find('\n', p);
    if (end == std::string::npos) end = fileList.size();
    std::string line = fileList.substr(p, end - p);
    // A CR before the LF is dropped, so CR LF and LF lists give the same names. Empty lines are
    // skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    p = end + 1;
  }
  return lines;
}
