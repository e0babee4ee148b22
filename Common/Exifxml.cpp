// EXIF converter: the XML document, the helpers shared by reader and writer, and the transform.
#include "Common/Exifxml.h"

#include "Common/ExifxmlUtil.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <iconv.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

EInvalidEntrySize::EInvalidEntrySize() : std::runtime_error("Invalid IFD entry size field!") {}

// The three pointer tags whose values are sub-directory offsets; their names become the IFD name
// attribute.
const TSubIFDTag SubIFDTags[3] = {
    {0x8769, "EXIF"},
    {0x8825, "GPS"},
    {0xA005, "InterOp"},
};

std::string FindSubIFDName(std::uint16_t tag) {
  for (const auto& t : SubIFDTags)
    if (t.Tag == tag) return t.Name;
  return {};
}

namespace zvexif {
namespace {

// Parser options for every document: no network, no DTD loading, no entity expansion, CDATA
// merged into text (as style sheets expect), and no messages on stderr.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Messages of libxml2 and libxslt go to the sink of the running call on this thread.
thread_local std::string* tErrorSink = nullptr;

// Each message is cut to 1 KB. Appending stops once the sink holds 4096 characters, so the total
// can pass that by at most one message. Without an active sink on this thread, nothing is kept.
void CollectError(void*, const char* msg, ...) {
  if (!tErrorSink || !msg) return;
  char buf[1024];
  va_list ap;
  va_start(ap, msg);
  std::vsnprintf(buf, sizeof buf, msg, ap);
  va_end(ap);
  if (tErrorSink->size() < 4096) tErrorSink->append(buf);
}

// Installs its own text as this thread's sink and restores the previous one on destruction, so
// nested calls each collect their own messages. The generic handler is set again on every
// construction.
class ErrorSink {
public:
  ErrorSink() : FPrev(tErrorSink) {
    tErrorSink = &FText;
    xmlSetGenericErrorFunc(nullptr, CollectError);
  }
  ~ErrorSink() { tErrorSink = FPrev; }
  std::string Text() const {
    std::string t = FText;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    return t;
  }

private:
  std::string FText;
  std::string* FPrev;
};

bool HasDocType(xmlDocPtr doc) { return doc->intSubset != nullptr || doc->extSubset != nullptr; }

// Holds libxslt's own loader, saved by InitXml before replacing it, so SafeLoader can delegate to
// it.
xsltDocLoaderFunc gDefaultLoader = nullptr;

// Loader for style sheets named by xsl:import / xsl:include and documents named by document():
// the same safe parser options as every other document, and no document type declarations.
xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt, xsltLoadType type) {
  // Whatever the caller asked for, the options that load or validate DTDs, expand entities,
  // process XInclude or lift size limits are removed.
  options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID |
               XML_PARSE_XINCLUDE | XML_PARSE_HUGE);
  options |= kParseOptions;
  xmlDocPtr doc = gDefaultLoader(uri, dict, options, ctxt, type);
  // A loaded document with any DTD subset is freed and null is returned, so nothing from it is
  // used.
  if (doc && HasDocType(doc)) {
    CollectError(nullptr, "document type declarations are not accepted: %s", uri ? (const char*)uri : "");
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

xsltSecurityPrefsPtr gSecurity = nullptr;

}  // namespace

// Runs once per process. Every parse, new document and transform calls it first, so the loader and
// security preferences are in place before any sheet runs.
void InitXml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xsltInit();
    xsltSetGenericErrorFunc(nullptr, CollectError);
    gDefaultLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(SafeLoader);
    gSecurity = xsltNewSecurityPrefs();
    // Writing files, creating directories and all network access are forbidden; reading local
    // files is not restricted here.
    xsltSetSecurityPrefs(gSecurity, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(gSecurity, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(gSecurity, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(gSecurity, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(gSecurity);
  });
}

namespace {

// Replaces what XML 1.0 cannot hold in a text: control characters other than TAB, LF and CR,
// surrogates, U+FFFE and U+FFFF. Input is valid UTF-8 from iconv.
void SanitiseUtf8(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone, which holds for the valid UTF-8 that iconv gives:
    // 0xE4 means 3 bytes. A truncated tail ends the loop and is dropped.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size()) break;
    char32_t cp = 0;
    if (len == 1) cp = c;
    else if (len == 2) cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
    else if (len == 3) cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    else cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    // Each rejected character becomes one '?': U+0007 and U+FFFE both do, while TAB, LF and CR
    // pass.
    bool ok = cp >= 0x20 ? !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF
                         : (cp == '\t' || cp == '\n' || cp == '\r');
    if (ok) out.append(s, i, len);
    else out.push_back('?');
    i += len;
  }
  s.swap(out);
}

// Converts with iconv; a byte sequence that cannot be converted gives '?' and is skipped one
// byte at a time.
std::string Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("No text conversion from ") + from + " to " + to);
  std::string out;
  // Four output bytes per input byte plus 16; 10 input bytes give 56 bytes of room.
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  while (srcLeft > 0) {
    // A result other than -1 means all input was converted.
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {  // cannot happen with the room given, but stay safe
      std::size_t used = out.size() - dstLeft;
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL (incomplete sequence at the end): replace one byte and go on.
    if (dstLeft == 0) {
      std::size_t used = out.size();
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
    }
    *dst++ = '?';
    --dstLeft;
    ++src;
    --srcLeft;
    // Resets the conversion state so the next byte starts a fresh sequence.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  // Trims the unused room.
  out.resize(out.size() - dstLeft);
  return out;
}

bool IsPlainAscii(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
  }
  return true;
}

}  // namespace

std::string GbkToXmlText(std::string_view bytes) {
  // ASCII without control bytes needs neither conversion nor sanitising and is returned unchanged.
  if (IsPlainAscii(bytes)) return std::string(bytes);
  // Control bytes never belong to a multibyte sequence; replace them before converting.
  std::string in(bytes);
  for (char& ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ch = '?';
  }
  // GB18030 covers GBK, so GBK bytes decode; the result is then sanitised for XML.
  std::string out = Convert("UTF-8", "GB18030", in);
  SanitiseUtf8(out);
  return out;
}

std::string XmlTextToGbk(std::string_view text) {
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return Convert("GB18030", "UTF-8", text);
  return std::string(text);
}

// Bytes per item for SSHORT, FLOAT and DOUBLE; 1 for every other type.
unsigned ByteValueWidth(std::uint16_t type) {
  switch (type) {
    case 8: return 2;   // SSHORT
    case 11: return 4;  // FLOAT
    case 12: return 8;  // DOUBLE
    default: return 1;
  }
}

xmlNodePtr AddElement(xmlNodePtr parent, const char* name, std::string_view text) {
  xmlNodePtr node = xmlNewChild(parent, nullptr, BAD_CAST name, nullptr);
  if (!node) throw std::bad_alloc();
  if (!text.empty()) {
    // The length check exists because libxml2 takes an int length.
    if (text.size() > INT_MAX) throw std::length_error("XML text too long");
    xmlNodeAddContentLen(node, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
  }
  return node;
}

bool IsElement(xmlNodePtr node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

xmlNodePtr FindElement(xmlNodePtr parent, const char* name) {
  if (!parent) return nullptr;
  // Only direct children are searched, and the first match is returned.
  for (xmlNodePtr n = parent->children; n; n = n->next)
    if (IsElement(n, name)) return n;
  return nullptr;
}

std::string NodeText(xmlNodePtr node) {
  if (!node) return {};
  // Gives the text of the node and all its descendants joined together.
  xmlChar* s = xmlNodeGetContent(node);
  if (!s) return {};
  std::string text(reinterpret_cast<const char*>(s));
  xmlFree(s);
  return text;
}

std::string Attribute(xmlNodePtr node, const char* name) {
  if (!node) return {};
  xmlChar* s = xmlGetProp(node, BAD_CAST name);
  // A missing attribute and an empty one both give "".
  if (!s) return {};
  std::string text(reinterpret_cast<const char*>(s));
  xmlFree(s);
  return text;
}

// Accepts "$", "x" or "0x" hex and signed decimal, with leading spaces only; any trailing
// character fails. "$1F" gives 31, and "0xFFFFFFFF" gives -1 because the 32 bits are
// reinterpreted.
bool TryStrToInt(std::string_view t, std::int32_t& value) {
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i == t.size()) return false;
  std::size_t hexStart = std::string_view::npos;
  if (t[i] == '$' || t[i] == 'x' || t[i] == 'X') hexStart = i + 1;
  else if (t[i] == '0' && i + 1 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X')) hexStart = i + 2;
  if (hexStart != std::string_view::npos) {
    if (hexStart == t.size()) return false;
    std::uint64_t v = 0;
    for (std::size_t k = hexStart; k < t.size(); ++k) {
      char c = t[k];
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + d;
      // Stops before a ninth significant hex digit could overflow 32 bits.
      if (v > 0xFFFFFFFFu) return false;
    }
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
  }
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') {
    negative = t[i] == '-';
    ++i;
  }
  if (i == t.size()) return false;
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    // The limit 2147483648 still lets "-2147483648" through, while "2147483648" fails at the range
    // check below.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

std::int32_t StrToInt(std::string_view text) {
  std::int32_t v;
  if (!TryStrToInt(text, v)) throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

std::vector<std::string> SplitItems(std::string_view t) {
  // Blanks are control characters and space, except NUL. Items are split by blanks or commas;
  // inside quotes a doubled quote stands for one. ` 1, "a ""b""" ,,3` gives "1", `a "b"` and "3",
  // because the empty item between the commas is dropped.
  auto blank = [](char c) { return c != 0 && static_cast<unsigned char>(c) <= ' '; };
  std::vector<std::string> items;
  std::size_t i = 0, n = t.size();
  while (i < n && blank(t[i])) ++i;
  while (i < n) {
    std::string item;
    if (t[i] == '"') {
      ++i;
      while (i < n) {
        if (t[i] == '"') {
          if (i + 1 < n && t[i + 1] == '"') {
            item.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item.push_back(t[i++]);
      }
    } else {
      while (i < n && !blank(t[i]) && t[i] != ',') item.push_back(t[i++]);
    }
    items.push_back(std::move(item));
    while (i < n && blank(t[i])) ++i;
    if (i < n && t[i] == ',') {
      ++i;
      while (i < n && blank(t[i])) ++i;
    }
  }
  // Leave out the items that are empty after trimming.
  std::vector<std::string> kept;
  kept.reserve(items.size());
  for (auto& it : items) {
    bool empty = true;
    for (char c : it)
      if (static_cast<unsigned char>(c) > ' ') {
        empty = false;
        break;
      }
    // A quoted item holding only blanks is dropped too.
    if (!empty) kept.push_back(std::move(it));
  }
  return kept;
}

}  // namespace zvexif

using namespace zvexif;

// ---------------------------------------------------------------------------------------------
// TVXMLDocument

TVXMLDocument::~TVXMLDocument() { Clear(); }

// The moved-from object becomes inactive.
TVXMLDocument::TVXMLDocument(TVXMLDocument&& other) noexcept : FDoc(other.FDoc) { other.FDoc = nullptr; }

TVXMLDocument& TVXMLDocument::operator=(TVXMLDocument&& other) noexcept {
  if (this != &other) {
    // Frees this object's own document before taking the other one's.
    Clear();
    FDoc = other.FDoc;
    other.FDoc = nullptr;
  }
  return *this;
}

void TVXMLDocument::Clear() {
  if (FDoc) xmlFreeDoc(FDoc);
  FDoc = nullptr;
}

void TVXMLDocument::Assign(xmlDocPtr doc) {
  Clear();
  FDoc = doc;
}

void TVXMLDocument::New() {
  InitXml();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) throw std::bad_alloc();
  // The GB2312 encoding makes XML() serialise the document in GB2312.
  doc->encoding = xmlStrdup(BAD_CAST "GB2312");
  Assign(doc);
}

namespace {

// Frees the parser context on every path. On failure the message uses the context's last error
// with its line, or else the collected text. Throwing before Assign keeps the previous document,
// and a parsed document with a DTD is refused the same way.
xmlDocPtr CheckParsed(xmlParserCtxtPtr ctxt, xmlDocPtr doc, const ErrorSink& sink, const std::string& what) {
  if (!doc) {
    std::string msg = "XML parse error";
    if (!what.empty()) msg += " in " + what;
    const xmlError* err = xmlCtxtGetLastError(ctxt);
    if (err && err->message) {
      std::string text = err->message;
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      msg += " (line " + std::to_string(err->line) + "): " + text;
    } else if (!sink.Text().empty()) {
      msg += ": " + sink.Text();
    }
    xmlFreeParserCtxt(ctxt);
    throw std::runtime_error(msg);
  }
  xmlFreeParserCtxt(ctxt);
  if (HasDocType(doc)) {
    xmlFreeDoc(doc);
    throw std::runtime_error("XML documents with a document type declaration are not accepted!");
  }
  return doc;
}

}  // namespace

void TVXMLDocument::LoadFromXML(std::string_view text) {
  InitXml();
  // libxml2 takes an int length.
  if (text.size() > INT_MAX) throw std::runtime_error("XML text too long");
  ErrorSink sink;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
  Assign(CheckParsed(ctxt, doc, sink, {}));
}

void TVXMLDocument::LoadFromFile(const std::string& fileName) {
  InitXml();
  ErrorSink sink;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  xmlDocPtr doc = xmlCtxtReadFile(ctxt, fileName.c_str(), nullptr, kParseOptions);
  Assign(CheckParsed(ctxt, doc, sink, fileName));
}

std::string TVXMLDocument::XML() const {
  if (!FDoc) return {};
  ErrorSink sink;
  xmlChar* mem = nullptr;
  int size = 0;
  // A document with no declared encoding is written as UTF-8; the last argument turns on
  // indentation.
  const char* encoding = FDoc->encoding ? reinterpret_cast<const char*>(FDoc->encoding) : "UTF-8";
  xmlDocDumpFormatMemoryEnc(FDoc, &mem, &size, encoding, 1);
  // When no buffer comes back, the messages collected during writing go into the error.
  if (!mem) throw std::runtime_error("XML document cannot be written in " + std::string(encoding) + ": " + sink.Text());
  std::string text(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size));
  xmlFree(mem);
  return text;
}

xmlNodePtr TVXMLDocument::DocumentElement() const { return FDoc ? xmlDocGetRootElement(FDoc) : nullptr; }

// ---------------------------------------------------------------------------------------------
// Transform

std::string TVExifXML::Transform(const TVXMLDocument& xml, const TVXMLDocument& xsl) {
  xmlNodePtr root = xml.DocumentElement();
  // Needs a source root that is attached to its document and a style sheet with a root.
  if (!xml.Active() || !root || !root->parent || !xsl.Active() || !xsl.DocumentElement())
    throw std::runtime_error("XML docuemnt not active or no parent node!");
  InitXml();
  ErrorSink sink;
  // Throws with the collected messages attached; the guards declared before it free what they hold
  // on the way out.
  auto fail = [&](const char* what) {
    std::string msg = what;
    if (!sink.Text().empty()) msg += ": " + sink.Text();
    throw std::runtime_error(msg);
  };

  // The style sheet takes its document over; give it a copy so that xsl stays as it is.
  xmlDocPtr styleDoc = xmlCopyDoc(xsl.Doc(), 1);
  if (!styleDoc) throw std::bad_alloc();
  xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc);
  if (!style) {
    // The sheet did not take the copy over, so it is freed here; after success the guard's
    // xsltFreeStylesheet frees it.
    xmlFreeDoc(styleDoc);
    fail("Invalid XSL style sheet");
  }
  std::unique_ptr<xsltStylesheet, void (*)(xsltStylesheetPtr)> styleGuard(style, xsltFreeStylesheet);
  // A sheet object can come back even though compiling counted errors.
  if (style->errors > 0) fail("Invalid XSL style sheet");

  xsltTransformContextPtr ctxt = xsltNewTransformContext(style, xml.Doc());
  if (!ctxt) throw std::bad_alloc();
  std::unique_ptr<xsltTransformContext, void (*)(xsltTransformContextPtr)> ctxtGuard(ctxt, xsltFreeTransformContext);
  xsltSetCtxtSecurityPrefs(gSecurity, ctxt);
  // Documents loaded through document() during the run get the same parse options.
  xsltSetCtxtParseOptions(ctxt, kParseOptions);
  xsltSetTransformErrorFunc(ctxt, nullptr, CollectError);

  xmlDocPtr result = xsltApplyStylesheetUser(style, xml.Doc(), nullptr, nullptr, nullptr, ctxt);
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> resultGuard(result, xmlFreeDoc);
  if (!result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED) fail("XSL transformation failed");

  // The output as UTF-8 whatever encoding the sheet names, so that a declaration in it matches.
  xmlChar* savedEncoding = style->encoding;
  style->encoding = xmlStrdup(BAD_CAST "UTF-8");
  xmlChar* out = nullptr;
  int len = 0;
  int rc = xsltSaveResultToString(&out, &len, result, style);
  xmlFree(style->encoding);
  style->encoding = savedEncoding;
  if (rc != 0) {
    if (out) xmlFree(out);
    fail("XSL output cannot be written");
  }
  std::string text;
  // No buffer means empty output, returned as "".
  if (out) {
    text.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
    xmlFree(out);
  }
  return text;
}
