// Conversions between the host's text encodings: UTF-16 in host byte order
// (256), UTF-8 (0x08000100), ASCII (1536) and Mac OS Roman (0).
#ifndef HOST_TEXTENCODING_H
#define HOST_TEXTENCODING_H

#include <cstdint>
#include <optional>
#include <string>

namespace host {

// The bytes re-encoded, or nullopt when either encoding is unknown or the
// bytes are not valid in the source encoding or cannot be represented in
// the target one. From UTF-16 to UTF-8 a lone surrogate U+DC80..U+DCFF
// stands for the byte of its low eight bits (support/Utf8.h); any other
// lone surrogate is an error.
std::optional<std::string> convertText(const std::string& bytes, uint32_t from, uint32_t to);

}  // namespace host

#endif  // HOST_TEXTENCODING_H
