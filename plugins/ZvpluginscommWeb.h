// Reading web-page fragments ("HTML Format" text: a header of "Key:value" lines followed by the
// page text in UTF-8, with StartFragment/EndFragment byte offsets of the dragged part and the
// page's SourceURL), and filling the import-item record for one file to import.
//
// None of these routines throws; missing or malformed values give empty strings. They hold no
// state and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "plugins/Zvpluginscomm.h"

// Only this many leading bytes of a text are searched, so that a huge page cannot stall the
// caller; anything after them is ignored.
inline constexpr std::size_t VHTMLMaxTextBytes = 64 * 1024;

// Longest file name taken from a picture's address; longer names fall back to the file's own.
inline constexpr std::size_t VWebFileNameMaxBytes = 255;

// The last element of a path or address: the text after its last "/" (the whole text when it
// has none). A query string stays part of the name.
std::string GetFileNameFromURL(const std::string& url);

// The system's temporary folder, ending in "/".
std::string GetTempDir();

// Capture group 1 of the leftmost match of a case-insensitive Perl pattern in text ("." also
// matches line breaks; "^" and "$" match at every line), or empty: no match, an empty group, a
// bad pattern, a null argument or any regex error.
std::string RegexFirstGroup(const char* text, const char* pattern);

// The picture's address as written in the fragment: the src of the img tag (or, when there is
// none, of the input tag); empty when the offsets are missing, not numbers or not ascending.
std::string GetHTMLImageURL(const char* cfHtml);

// The link made absolute against the page's address: a full address is kept, "//host/..." takes
// the page's scheme, "/..." the page's scheme and host, anything else is appended to the page's
// folder. Empty when the link is empty, or when a relative link meets an empty page address.
std::string ResolveURL(const std::string& pageUrl, const std::string& link);

// Three lines, each ended by CR LF: the page's address, the picture's full address and the
// page's title, each after its label; a value not found leaves its label alone. Empty for an
// empty text. Every value is valid UTF-8 (bad bytes become U+FFFD).
std::string GetHTMLDescription(const char* cfHtml);

// Fills temp and record for the file at path. With a fragment text, the photo is named after the
// picture's address (keeping the file's own extension) and gets the description as its note;
// without one, or when the address gives no usable name (empty, "data:" addresses, overlong or
// with control characters), it is named after the file. record may be null; its four pointers
// then point into temp and are never null.
void FillImportItem(TQENZVPIImportItemDataTemp& temp, const std::string& path, const char* cfHtml,
                    TQENZVPIImportItemData* record);
