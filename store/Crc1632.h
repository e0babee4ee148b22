// 16-bit and 32-bit cyclic redundancy checks with the generator polynomial given by the caller.
//
// Both widths are the plain CRC that shifts towards the most significant bit: no reflection of
// input or output, initial value 0, no final XOR. An empty input gives 0. The routines are
// thread-safe (each thread keeps its own tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class TMemoryStream;

// The album's polynomials. They are part of the file format: chunk and thumbnail checksums use
// the chunk polynomial, and a category key is made from the password with all six. Albums
// and passwords carry over only between builds that use these same values.
inline constexpr std::uint32_t CHUNK_CRC32_POLY = 0x04C11DB7;  // IEEE 802.3
inline constexpr std::uint32_t KEY_CRC32_POLY2 = 0x1EDC6F41;   // Castagnoli
inline constexpr std::uint16_t KEY_CRC16_POLY1 = 0x1021;       // CCITT
inline constexpr std::uint16_t KEY_CRC16_POLY2 = 0x8005;       // IBM / ANSI
inline constexpr std::uint16_t KEY_CRC16_POLY3 = 0x3D65;       // DNP
inline constexpr std::uint16_t KEY_CRC16_POLY4 = 0x8BB7;       // T10-DIF

// CRC of a stream's whole content, from its first byte to its size, whatever its position.
// The position and the content are not changed.
std::uint16_t DataCRC16(const TMemoryStream& Stream, std::uint16_t Poly);
std::uint32_t DataCRC32(const TMemoryStream& Stream, std::uint32_t Poly);
// CRC of a string's bytes over its full length (zero bytes included, no terminator).
std::uint16_t StrCRC16(std::string_view Str, std::uint16_t Poly);
std::uint32_t StrCRC32(std::string_view Str, std::uint32_t Poly);
// CRC of a memory block; Crc continues a previous result (0 to start).
std::uint16_t BufCRC16(const void* Data, std::size_t Size, std::uint16_t Poly, std::uint16_t Crc = 0);
std::uint32_t BufCRC32(const void* Data, std::size_t Size, std::uint32_t Poly, std::uint32_t Crc = 0);
