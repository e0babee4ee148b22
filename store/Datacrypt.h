// Block cipher, Base64 and text coding routines of the album store.
//
// DataEncrypt and DataDecrypt run TEA (32 rounds, ECB) over a whole memory stream under a
// 16-byte key read as four little-endian words. The encrypted layout is the plain bytes padded
// with zeros to a multiple of 8, encrypted block by block, followed by the plain length as a
// 32-bit little-endian word.
//
// Text inside album files is GB18030; in memory it is UTF-8. Utf8ToStoreText and
// StoreTextToUtf8 convert between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TMemoryStream;

// The block layer under DataEncrypt and DataDecrypt. The blocks are independent, so they are
// run many at a time on vector registers where the processor has them (checked at run time)
// and large buffers are split over a few threads; every path gives the bytes of the portable
// one, which stays the fallback and the reference.
enum class TTeaPath { Portable, Avx2, Avx512, Best };
// True when this processor (and build) can run the path; Portable and Best always can.
bool HaveTeaPath(TTeaPath Path);
// The number of threads DataEncrypt and DataDecrypt use for Size bytes.
unsigned TeaThreads(std::size_t Size);
// Encrypts or decrypts Size bytes in place (Size a multiple of 8) with the given path, split
// over up to Threads threads. A path the processor lacks falls back to the best one it has.
void TeaEncryptBlocks(std::uint8_t* Data, std::size_t Size, const std::uint8_t* Key, TTeaPath Path = TTeaPath::Best,
                      unsigned Threads = 1);
void TeaDecryptBlocks(std::uint8_t* Data, std::size_t Size, const std::uint8_t* Key, TTeaPath Path = TTeaPath::Best,
                      unsigned Threads = 1);

// Replaces the stream's whole content by its encrypted layout. Key: 16 bytes, never kept.
// Threads: how many threads may share the blocks; 0 lets the size decide (TeaThreads).
void DataEncrypt(TMemoryStream& Stream, const std::uint8_t* Key, unsigned Threads = 0);
// Turns the encrypted layout back into the plain bytes. Raises Exception "Invalid data size!"
// when the stream is shorter than 4 bytes, when the block part is not a multiple of 8 bytes, or
// when the stored length claims more bytes than the blocks hold (damaged data). A wrong key
// is not detected here: callers test a checksum afterwards. Threads as for DataEncrypt.
void DataDecrypt(TMemoryStream& Stream, const std::uint8_t* Key, unsigned Threads = 0);

// Base64 (standard alphabet, "=" padding, no line breaks) of the stream's whole content.
std::string Data2Str(const TMemoryStream& Stream);
// Replaces the stream's content by the bytes decoded from Base64 text. Reading stops at the first
// "="; a character outside the alphabet counts as the value 63.
void Str2Data(TMemoryStream& Stream, std::string_view Text);
// Base64 of the encrypted bytes of Text followed by one zero byte.
std::string StrEncrypt(std::string_view Text, const std::uint8_t* Key);
// Decrypts StrEncrypt's output and returns the text up to its first zero byte.
std::string StrDecrypt(std::string_view Text, const std::uint8_t* Key);

// UTF-8 text to the album file's GB18030 bytes. Every Unicode character has a GB18030 form;
// bytes that are not valid UTF-8 become "?".
std::string Utf8ToStoreText(std::string_view Utf8);
// GB18030 bytes from an album file to UTF-8. Byte sequences that are not valid GB18030 (a
// damaged file) become U+FFFD; nothing is raised.
std::string StoreTextToUtf8(std::string_view Stored);
