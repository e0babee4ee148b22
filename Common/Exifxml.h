// EXIF converter: the EXIF segment (APP1) of a JPEG as an XML document and back, and the XSL
// transform of such a document.
//
// The EXIF XML document, the one contract between the reader, the writer, the JPEG format
// plug-in and the photo properties dialog:
//
//   <?xml version="1.0" encoding="GB2312"?>
//   <ExifAPP1>
//     <ExifID>Exif</ExifID>
//     <TIFFHeader>
//       <ByteOrder>II</ByteOrder>            "II" or "MM"
//       <Flag>0x002A</Flag>
//       <IFD name="IFD0">                    IFD0, IFD1, ... of the main chain; EXIF, GPS, InterOp
//         <Count>0xB</Count>                 for the directories their pointer tags name
//         <Entry><Tag>0x10F</Tag><Type>2</Type><Size>0x6</Size><Value>Canon</Value></Entry>
//         ...
//
// Every element is created by this unit in the order the directories are met. Value texts are
// runs of items, each with one leading blank, with CR LF after every 8 (SHORT), 4 (LONG, SLONG,
// RATIONAL, SRATIONAL) or 16 (bytes) items; ASCII values are the plain text.
//
// Texts inside the tree are UTF-8 (libxml2's form); the 8-bit texts of the EXIF block are GBK
// and are converted on the way in and out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QtGlobal>
#include <libxml/tree.h>

class QByteArray;
class QIODevice;

// The writer's error for a value whose number of items differs from the entry's count.
class EInvalidEntrySize : public std::runtime_error {
public:
  EInvalidEntrySize();
};

// One stored directory entry of a TIFF block (12 bytes). Tag, type and count are in host order
// once read; Value holds the four bytes of the value field as stored.
struct TIFDEntryRec {
  std::uint16_t Tag;
  std::uint16_t Type;
  std::uint32_t Count;
  std::uint8_t Value[4];
};
static_assert(sizeof(TIFDEntryRec) == 12);

// The pointer tags whose value is the offset of a sub-directory.
struct TSubIFDTag {
  std::uint16_t Tag;
  char Name[10];
};
extern const TSubIFDTag SubIFDTags[3];

// The name of the sub-directory a pointer tag refers to; "" for every other tag.
std::string FindSubIFDName(std::uint16_t tag);

// An XML document (libxml2) as the EXIF code and its callers use it: parsed with network access,
// DTD loading and entity expansion off; documents that carry a document type declaration are
// refused. Inactive until it holds a document.
class TVXMLDocument {
public:
  TVXMLDocument() = default;
  ~TVXMLDocument();
  TVXMLDocument(const TVXMLDocument&) = delete;
  TVXMLDocument& operator=(const TVXMLDocument&) = delete;
  TVXMLDocument(TVXMLDocument&& other) noexcept;
  TVXMLDocument& operator=(TVXMLDocument&& other) noexcept;

  bool Active() const { return FDoc != nullptr; }
  // Drops the document; the object becomes inactive.
  void Clear();
  // Replaces the document by a new empty one: version "1.0", encoding "GB2312".
  void New();
  // Parses an XML text and makes it the document. Raises std::runtime_error with the parser's
  // message on malformed text; the previous document stays then.
  void LoadFromXML(std::string_view text);
  // Loads and parses a file (a style sheet beside the program, for instance).
  void LoadFromFile(const std::string& fileName);
  // The text form: the document serialised with indentation in its declared encoding
  // (GB2312 for EXIF documents); "" when inactive.
  std::string XML() const;

  xmlDocPtr Doc() const { return FDoc; }
  xmlNodePtr DocumentElement() const;

private:
  void Assign(xmlDocPtr doc);
  xmlDocPtr FDoc = nullptr;
};

// Converter for one conversion; create it as a local.
class TVExifXML {
public:
  // --- reading ---
  // Reads the EXIF APP1 segment of a JPEG (directly behind the start of image, or behind one
  // APP0 there) into doc. Without such a segment the document is not touched. Raises
  // "Unknown byte order!" for an APP1 segment that holds no TIFF block.
  void LoadFromJPEG(QIODevice& stream, TVXMLDocument& doc);
  // Adds ByteOrder, Flag and the directories of the main chain to the TIFFHeader element.
  void ReadTIFFHeader(xmlNodePtr header, std::span<const std::uint8_t> block);
  // Adds the directory at offset (and the sub-directories it points to) to parent; returns the
  // position of the next-IFD offset behind its entries, or block.size() when the directory
  // could not be read.
  std::size_t ReadIFD(xmlNodePtr parent, std::span<const std::uint8_t> block,
                      const std::string& name, std::uint32_t offset);
  // Reverses the bytes of tag, type and count.
  static void SwapEntry(TIFDEntryRec& entry);

  // --- writing ---
  // Replaces the APP1/APP2 segments at the front of the JPEG by the EXIF block built from doc (by
  // nothing when the document holds no directory);
  // returns the new size. Raises on every error and then leaves jpeg unchanged.
  qint64 SaveToJPEG(QByteArray& jpeg, const TVXMLDocument& doc);
  void WriteTIFFHeader(xmlNodePtr header, std::vector<std::uint8_t>& block);
  std::size_t WriteIFD(xmlNodePtr ifd, std::vector<std::uint8_t>& block);
  std::size_t WriteEntry(xmlNodePtr entry, std::vector<std::uint8_t>& block, TIFDEntryRec& rec);
  xmlNodePtr FindSubIFDNode(xmlNodePtr ifd, std::uint16_t tag) const;

  void WriteASCIIValue(std::vector<std::uint8_t>& block, TIFDEntryRec& rec, const std::string& value);
  void WriteShortValues(std::vector<std::uint8_t>& block, TIFDEntryRec& rec, const std::string& value);
  void WriteLongValues(std::vector<std::uint8_t>& block, TIFDEntryRec& rec, const std::string& value);
  void WriteSLongValues(std::vector<std::uint8_t>& block, TIFDEntryRec& rec, const std::string& value);
  void WriteRationalValues(std::vector<std::uint8_t>& block, TIFDEntryRec& rec, const std::string& value);
  void WriteSRationalValues(std::vector<std::uint8_t>& block, TIFDEntryRec& rec, const std::string& value);
  void WriteByteValues(std::vector<std::uint8_t>& block, TIFDEntryRec& rec, const std::string& value);

  // --- transform ---
  // Applies the style sheet xsl to the whole document xml and returns the output as UTF-8
  // (an XML output declares UTF-8). File writing and network access are refused to the sheet.
  std::string Transform(const TVXMLDocument& xml, const TVXMLDocument& xsl);

  // --- display ---
  // Makes a style sheet's output ready for a table of name=value lines: every "<BR/>" becomes
  // a line break, and the value of every line (the text after its first "=", trimmed; the whole
  // line when there is none) goes through FormatValue. Each line ends with CR LF. Raises what
  // FormatValue raises.
  static std::string FormatText(const std::string& text);
  // One value for display: the four bytes of a version tag ("0x30 0x32 0x32 0x30") as "2.20",
  // another "0x" number in decimal, a rational "a/b" as a decimal number with the locale's
  // decimal separator; everything else unchanged. Raises std::runtime_error when a number in
  // one of these forms does not convert, or for a zero denominator.
  static std::string FormatValue(const std::string& value);

  // Largest TIFF block that fits into one APP1 segment.
  static constexpr std::size_t MaxBlockSize = 65527;

private:
  std::uint16_t Get16(std::span<const std::uint8_t> block, std::size_t pos) const;
  std::uint32_t Get32(const std::uint8_t* p) const;
  std::string ValueText(const TIFDEntryRec& entry, std::span<const std::uint8_t> block);

  bool FMotorola = false;  // the TIFF data in hand is in Motorola ("MM") byte order

  // Guards of one read: directories being read (to cut loops), directories and entries read,
  // value bytes taken.
  std::vector<std::uint32_t> FReading;
  unsigned FIFDsRead = 0;
  std::size_t FEntriesRead = 0;
  std::size_t FValueBytesRead = 0;
  // Directories being written (to refuse a sub-directory that points back to itself).
  std::vector<xmlNodePtr> FWriting;
};
