// UTF-8 with a lossless escape for bytes that are not UTF-8: each such byte
// B stands, in UTF-16, as the lone surrogate U+DC00 + B (U+DC80..U+DCFF),
// and converts back to the same byte. File names on Linux are bytes; this
// is how they travel as text through every layer and come back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace support {

inline constexpr char16_t kFirstByteEscape = 0xDC80;
inline constexpr char16_t kLastByteEscape = 0xDCFF;

// The length (1 to 4) of the well-formed UTF-8 sequence at bytes[i], and its
// code point in *cp; 0 when the byte at i does not begin one (overlong forms,
// surrogates, code points above U+10FFFF and cut-off sequences included).
size_t decodeUtf8(std::string_view bytes, size_t i, char32_t* cp);

// Appends the UTF-8 form of a code point (U+0000..U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

bool isValidUtf8(std::string_view bytes);

// How a byte that does not begin a valid UTF-8 sequence is written in UTF-16.
enum class InvalidBytes {
  kEscape,   // as its lone surrogate: lossless
  kReplace,  // as U+FFFD: for text shown to a person
};

// Writes at most capacity units of bytes as UTF-16 and returns the number
// written. A character that does not fit whole is left out with everything
// after it. Unit is char16_t or uint16_t.
template <typename Unit>
size_t bytesToUtf16(std::string_view bytes, Unit* out, size_t capacity, InvalidBytes invalid);
std::u16string bytesToUtf16(std::string_view bytes, InvalidBytes invalid);

// The inverse of bytesToUtf16 with kEscape: pairs become their character,
// U+DC80..U+DCFF their byte. False for any other unpaired surrogate, or
// for an escape when allowEscapes is false; out is then unspecified.
template <typename Unit>
bool utf16ToBytes(const Unit* units, size_t count, std::string& out, bool allowEscapes);

}  // namespace support
