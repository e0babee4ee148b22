// Helpers shared by the parts of the EXIF converter (not for other units).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

namespace zvexif {

// Makes libxml2 and libxslt ready (once per process): parser set up, the style sheet loader
// parsing without network, DTDs or entity expansion, and the default security preferences.
void InitXml();

// 8-bit GBK bytes of an EXIF block to UTF-8 text that XML can hold: invalid GBK sequences and
// control characters other than TAB, LF and CR become '?'.
std::string GbkToXmlText(std::string_view bytes);
// UTF-8 text of the tree to GBK (GB18030) bytes.
std::string XmlTextToGbk(std::string_view text);

// Bytes per value of the types that the document shows byte by byte: SSHORT 2, FLOAT 4,
// DOUBLE 8; BYTE, SBYTE, UNDEFINED and unknown types 1.
unsigned ByteValueWidth(std::uint16_t type);

// Appends an element with the given text to parent.
xmlNodePtr AddElement(xmlNodePtr parent, const char* name, std::string_view text = {});
bool IsElement(xmlNodePtr node, const char* name);
// The first child element with that name, or null.
xmlNodePtr FindElement(xmlNodePtr parent, const char* name);
// The text content of a node ("" for null).
std::string NodeText(xmlNodePtr node);
// An attribute's value ("" when absent).
std::string Attribute(xmlNodePtr node, const char* name);

// A 32-bit integer: leading blanks, then an optional sign and decimal digits within the signed
// range, or a hexadecimal number after "$", "x", "X", "0x" or "0X" (at most 32 bits, no sign);
// nothing may follow. TryStrToInt reports failure by its result, StrToInt raises
// std::invalid_argument.
bool TryStrToInt(std::string_view text, std::int32_t& value);
std::int32_t StrToInt(std::string_view text);

// The items of a value text: separated by commas and runs of blanks and control characters; an
// item in double quotes may hold those (a doubled quote stands for one); items that are empty
// after trimming are left out.
std::vector<std::string> SplitItems(std::string_view text);

}  // namespace zvexif
