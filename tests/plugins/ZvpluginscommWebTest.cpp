/*
 * Tests the clipboard web-fragment helpers. GetHTMLImageURL takes the last image address between
 * the header's fragment offsets. GetHTMLDescription builds three labelled CR LF lines: page
 * address, resolved image link and page title. ResolveURL, GetFileNameFromURL and RegexFirstGroup
 * are the pieces under those two. FillImportItem fills the text fields and points the plug-in
 * record at them. CfHtml builds the clipboard text with correct byte offsets, and each field can
 * be swapped for an edge case.
 */
#include "plugins/ZvpluginscommWeb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A web-page fragment text as a browser puts it on the clipboard: the header with byte offsets
// of the page text and the fragment, then the page.
struct CfHtml {
  // Ends every header line; cases switch it to LF or CR alone.
  std::string eol = "\r\n";
  std::string sourceUrl = "http://www.example.com/gallery/page.html";
  std::string before = "<html><head><title>Cats</title></head><body><!--StartFragment-->";
  std::string fragment = "<img alt=\"a cat\" src=\"http://www.example.com/p/Cat.JPG\">";
  std::string after = "<!--EndFragment--></body></html>";
  // Replace a header value by text of your own ("" drops the line).
  std::optional<std::string> start{}, end{};

  // The header is built twice: once with zero offsets to measure it, then with the real ones. This
  // works because every offset is printed in exactly ten digits, and any text of the caller's own
  // is the same in both calls. With the defaults the header is 137 bytes, so StartFragment is 137
  // plus the length of before.
  std::string Text() const {
    auto header = [&](std::size_t s, std::size_t e) {
      char buf[32];
      std::string h = "Version:0.9" + eol;
      auto line = [&](const char* key, std::size_t value, const std::optional<std::string>& own) {
        // Runs even when a text of the caller's own replaces the value; 32 bytes hold the ten
        // digits.
        std::snprintf(buf, sizeof buf, "%010zu", value);
        // An empty text of the caller's own drops the whole line, giving a header without that
        // key.
        if (own && own->empty()) return;
        h += std::string(key) + ":" + (own ? *own : std::string(buf)) + eol;
      };
      line("StartHTML", 0, std::nullopt);
      line("StartFragment", s, start);
      line("EndFragment", e, end);
      if (!sourceUrl.empty()) h += "SourceURL:" + sourceUrl + eol;
      return h;
    };
    std::size_t headerSize = header(0, 0).size();
    std::size_t s = headerSize + before.size();
    return header(s, s + fragment.size()) + before + fragment + after;
  }
};

// Keeps the text alive for the call, since GetHTMLImageURL gets only a pointer into it.
std::string ImageUrl(const CfHtml& c) { return GetHTMLImageURL(c.Text().c_str()); }

}  // namespace

TEST(WebFragment, FileNameFromAddressOrPath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://www.example.com/pics/cat.jpg", "cat.jpg"},
      {"http://www.example.com/show?id=7", "show?id=7"},
      {"/home/user/Pictures/NoName.bmp", "NoName.bmp"},
      {"NoName.bmp", "NoName.bmp"},
      {"http://www.example.com/dir/", ""},
  };
  // The name is what follows the last '/', with any query kept, so an address ending in '/' gives
  // "".
  for (const Case& c : cases) EXPECT_EQ(GetFileNameFromURL(c.in), c.want) << c.in;
}

TEST(WebFragment, TempDirEndsInSlash) {
  // The old value is copied at once, since setenv may invalidate the pointer getenv returned. The
  // value is restored afterwards so that later tests see the caller's environment.
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/tmp", 1);
  EXPECT_EQ(GetTempDir(), "/tmp/");
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(WebFragment, PatternMatching) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* want;
  } cases[] = {
      {"SRC=\"x\"", "src=\"([^\"]*)\"", "x"},                      // letter case ignored
      {"a\nb", "a.(b)", "b"},                                       // "." matches a line break
      {"one\r\nKey:v\r\nnext", "^Key:([^\\r]*)$", "v"},             // "^" and "$" at every line
      {"aaa", "(a*)", "aaa"},                                       // greedy
      {"abc", "x(y)", ""},                                          // no match
      {"abc", "a()b", ""},                                          // empty group
      {"abc", "(", ""},                                             // bad pattern
      {"abc", "abc", ""},                                           // no group
  };
  // Gives the first capture group of the first match. Letter case is ignored, "." also matches
  // line breaks, and "^" and "$" apply at every line. No match, an empty group, a pattern that
  // does not compile or a pattern without a group all give "".
  for (const Case& c : cases) EXPECT_EQ(RegexFirstGroup(c.text, c.pattern), c.want) << c.pattern;
  EXPECT_EQ(RegexFirstGroup(nullptr, "(a)"), "");
  EXPECT_EQ(RegexFirstGroup("a", nullptr), "");
}

TEST(WebFragment, ImageAddressFromFragment) {
  const std::string cat = "http://www.example.com/p/Cat.JPG";
  struct Case {
    const char* what;
    CfHtml html;
    std::string want;
  } cases[] = {
      {"CR LF", {}, cat},
      {"LF only", {.eol = "\n"}, cat},
      {"CR only", {.eol = "\r"}, cat},
      {"two images: the later src", {.fragment = "<img src=\"a.png\"> <IMG src=\"b.png\">"}, "b.png"},
      {"single quotes fall back to input", {.fragment = "<img src='a.png'><input type=image src=\"in.png\">"}, "in.png"},
      {"single quotes, no input", {.fragment = "<img src='a.png'>"}, ""},
      {"unquoted", {.fragment = "<img src=a.png>"}, ""},
      {"blanks around =", {.fragment = "<img\nsrc = \"a.png\">"}, "a.png"},
      {"image outside the fragment", {.before = "<img src=\"out.png\">", .fragment = "<p>text</p>"}, ""},
      {"StartFragment missing", {.start = ""}, ""},
      {"StartFragment not a number", {.start = "abc"}, ""},
      {"StartFragment with a blank after", {.start = "12 "}, ""},
      {"start not below end", {.start = "999", .end = "999"}, ""},
      {"start above end", {.start = "999", .end = "10"}, ""},
      {"end beyond the text", {.end = "99999999"}, cat},
      {"start beyond the text", {.start = "99999998", .end = "99999999"}, ""},
      {"negative start", {.start = "-50"}, cat},
  };
  // The designated initializers change single CfHtml fields. Start and end replace the header's
  // offset texts, and an end past the text still finds the cat.
  for (const Case& c : cases) EXPECT_EQ(ImageUrl(c.html), c.want) << c.what;
  EXPECT_EQ(GetHTMLImageURL(nullptr), "");
  EXPECT_EQ(GetHTMLImageURL(""), "");
}

TEST(WebFragment, ResolveLinkAgainstPage) {
  struct Case {
    const char* page;
    const char* link;
    const char* want;
  } cases[] = {
      {"http://h.com/a/page.html", "", ""},
      {"http://h.com/a/page.html", "https://o.com/x.jpg", "https://o.com/x.jpg"},
      {"http://h.com/a/page.html", "/p/x.jpg", "http://h.com/p/x.jpg"},
      {"https://h.com/a/page.html", "/p/x.jpg", "https://h.com/p/x.jpg"},
      {"https://h.com:8443", "/p/x.jpg", "https://h.com:8443/p/x.jpg"},
      {"https://h.com/a/", "//cdn.com/x.jpg", "https://cdn.com/x.jpg"},
      {"", "/x.jpg", "/x.jpg"},
      {"", "x.jpg", ""},
      {"http://h.com/a/page.html", "x.jpg", "http://h.com/a/x.jpg"},
      {"http://h.com/a/show?id=1/2", "x.jpg", "http://h.com/a/x.jpg"},
      {"http://h.com", "x.jpg", "http://h.com/x.jpg"},
      {"http://h.com?q=/z", "x.jpg", "http://h.com/x.jpg"},
      {"page.html", "x.jpg", "x.jpg"},
      {"dir/page.html", "x.jpg", "dir/x.jpg"},
  };
  // Roughly: an absolute link is kept, and "/" or "//" links take the page's scheme and host.
  // Other links replace what follows the page path's last '/', ignoring any query. With no page,
  // only a link starting with "/" survives.
  for (const Case& c : cases) EXPECT_EQ(ResolveURL(c.page, c.link), c.want) << c.page << " + " << c.link;
}

TEST(WebFragment, Description) {
  CfHtml html;
  html.before = "<html><head><title>猫的照片</title></head><body><!--StartFragment-->";
  html.fragment = "<img src=\"../p/cat.jpg\">";
  // The link is the page's folder joined with the relative source, and its "../" stays as written.
  // The output always ends its lines with CR LF.
  EXPECT_EQ(GetHTMLDescription(html.Text().c_str()),
            "来自URL：http://www.example.com/gallery/page.html\r\n"
            "完整的图片链接：http://www.example.com/gallery/../p/cat.jpg\r\n"
            "页面标题：猫的照片\r\n");

  // LF-only lines: the address ends at its line. Parts not found leave their labels alone.
  CfHtml bare{.eol = "\n", .before = "<body>", .fragment = "<p>no picture</p>"};
  // With LF-only lines the source address stops at its line break. The link and title labels stay,
  // with empty values.
  EXPECT_EQ(GetHTMLDescription(bare.Text().c_str()),
            "来自URL：http://www.example.com/gallery/page.html\r\n完整的图片链接：\r\n页面标题：\r\n");
  bare.sourceUrl = "";
  EXPECT_EQ(GetHTMLDescription(bare.Text().c_str()), "来自URL：\r\n完整的图片链接：\r\n页面标题：\r\n");

  // Bytes that are not UTF-8 become U+FFFD in every value.
  CfHtml bad{.sourceUrl = "http://h.com/\xff.html", .before = "<title>a\xc3</title><!--StartFragment-->",
             .fragment = "<img src=\"\xfe.jpg\">"};
  // Each byte that is not valid UTF-8 turns into EF BF BD, the UTF-8 form of U+FFFD, in the
  // address, the link and the title alike.
  EXPECT_EQ(GetHTMLDescription(bad.Text().c_str()),
            "来自URL：http://h.com/\xef\xbf\xbd.html\r\n完整的图片链接：http://h.com/\xef\xbf\xbd.jpg\r\n"
            "页面标题：a\xef\xbf\xbd\r\n");

  EXPECT_EQ(GetHTMLDescription(nullptr), "");
  EXPECT_EQ(GetHTMLDescription(""), "");
}

// Roughly: the file name is the image address's name given the dropped file's extension, unless
// the two match apart from case. The title is the name without its extension. An unusable name
// falls back to the dropped file's own name. The note is the description whenever fragment text is
// present.
TEST(WebFragment, FillImportItem) {
  const std::string dropped = "/tmp/zv-drop/NoName.bmp";
  auto withSrc = [](std::string src) {
    CfHtml c;
    c.fragment = "<img src=\"" + src + "\">";
    return c.Text();
  };
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> html;
    const char* fileName;
    const char* title;
    bool note;
  } cases[] = {
      {"picture from a page", dropped, CfHtml{}.Text(), "Cat.bmp", "Cat", true},
      {"no fragment text", dropped, std::nullopt, "NoName.bmp", "NoName", false},
      {"empty fragment text", dropped, "", "NoName.bmp", "NoName", false},
      {"extensions equal apart from case", "/tmp/x/photo.JPG", withSrc("http://h.com/p/cat.jpg"), "cat.jpg", "cat", true},
      {"address without extension", dropped, withSrc("http://h.com/show?id=7"), "show?id=7.bmp", "show?id=7", true},
      {"path without extension", "/tmp/x/blob", withSrc("http://h.com/p/cat.jpg"), "cat", "cat", true},
      {"address ending in /", dropped, withSrc("http://h.com/p/"), "NoName.bmp", "NoName", true},
      {"data address", dropped, withSrc("data:image/png;base64,iVBORw0KGgo/AAAA"), "NoName.bmp", "NoName", true},
      {"overlong name", dropped, withSrc("http://h.com/" + std::string(300, 'n') + ".png"), "NoName.bmp", "NoName", true},
      {"name with a line break", dropped, withSrc("http://h.com/a\nb.png"), "NoName.bmp", "NoName", true},
      {"name of dots", dropped, withSrc("http://h.com/.."), "NoName.bmp", "NoName", true},
      {"bad offsets", dropped, CfHtml{.start = "x"}.Text(), "NoName.bmp", "NoName", true},
      {"no path", "", std::nullopt, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every field starts as "old", so the checks show each one is overwritten, including with "".
    TQENZVPIImportItemDataTemp temp{"old", "old", "old", "old"};
    TQENZVPIImportItemData record{};
    FillImportItem(temp, c.path, c.html ? c.html->c_str() : nullptr, &record);
    EXPECT_EQ(temp.SourcePath, c.path);
    EXPECT_EQ(temp.FileName, c.fileName);
    EXPECT_EQ(temp.Title, c.title);
    if (c.note) {
      EXPECT_EQ(temp.Note, GetHTMLDescription(c.html->c_str()));
      EXPECT_EQ(temp.Note.rfind("来自URL：", 0), 0u);
    } else {
      EXPECT_EQ(temp.Note, "");
    }
    // The record holds pointers into temp's strings, so temp must outlive any use of the record.
    EXPECT_EQ(record.SourcePath, temp.SourcePath.c_str());
    EXPECT_EQ(record.FileName, temp.FileName.c_str());
    EXPECT_EQ(record.Title, temp.Title.c_str());
    EXPECT_EQ(record.Note, temp.Note.c_str());
  }
  TQENZVPIImportItemDataTemp temp;
  // A null record is accepted, and the text fields are still filled.
  FillImportItem(temp, dropped, nullptr, nullptr);
  EXPECT_EQ(temp.FileName, "NoName.bmp");
}

TEST(WebFragment, HugePagesAreCutNotSearchedWhole) {
  // The fragment lies beyond the searched part of a huge page: no address, and no stall.
  CfHtml huge;
  // With more than 8 MiB before the fragment, only the source address line gets a value.
  huge.before = "<title>" + std::string(8 << 20, 'i') + "<!--StartFragment-->";
  const std::string text = huge.Text();
  EXPECT_EQ(GetHTMLImageURL(text.c_str()), "");
  EXPECT_EQ(GetHTMLDescription(text.c_str()),
            "来自URL：http://www.example.com/gallery/page.html\r\n完整的图片链接：\r\n页面标题：\r\n");
}
