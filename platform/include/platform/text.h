// Text conversion at the Linux boundary: the engine's text is CP932 (Shift-JIS as Windows has it);
// window titles, message boxes, logs and font lookups need UTF-8 or code points.
// Pure functions; any thread may call them (the decoding table is built once, thread-safely).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bytes 0x81-0x9F and 0xE0-0xFE lead a two-byte character.
constexpr bool OrvIsCp932LeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0; }

// Decodes the character at text[0], reading at most length bytes; *used receives its length (1 or 2,
// never 0 when length > 0). Bytes with no character give U+FFFD; a lead byte without its trail
// byte is one byte long.
char32_t OrvDecodeCp932Char(const char* text, std::size_t length, std::size_t* used);
std::u32string OrvCp932ToCodePoints(std::string_view text);
// Undecodable bytes become U+FFFD.
std::string OrvCp932ToUtf8(std::string_view text);
// Characters that CP932 cannot hold, and malformed UTF-8, become '?'.
std::string OrvUtf8ToCp932(std::string_view text);
std::string OrvCodePointToUtf8(char32_t codePoint);
