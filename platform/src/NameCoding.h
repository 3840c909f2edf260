// Conversions between file names (bytes, normally UTF-8) and UTF-16.
#pragma once

#include <platform/MacTypes.h>

#include <cstddef>
#include <string>

namespace platform {

// How a byte that does not begin a valid UTF-8 sequence is written.
enum class InvalidBytes {
  kEscape,   // as the lone surrogate U+DC00 + byte (U+DC80..U+DCFF): lossless
  kReplace,  // as U+FFFD: for names shown to the user
};

// Writes at most capacity units of bytes[0, length) as UTF-16 and returns
// the number written. A character that does not fit whole is left out with
// everything after it.
size_t bytesToUtf16(const char* bytes, size_t length, UniChar* out, size_t capacity,
                    InvalidBytes invalid);

// The inverse of bytesToUtf16 with kEscape: lone surrogates U+DC80..U+DCFF
// become their byte. Returns false for any other unpaired surrogate, or when
// escapes are not allowed and one occurs.
bool utf16ToBytes(const UniChar* units, size_t count, std::string& out, bool allowEscapes);

}  // namespace platform
