// Text conversion through iconv, except from UTF-16 to UTF-8: iconv knows
// nothing of the lone-surrogate byte escape.
#include "TextEncoding.h"

#include <errno.h>
#include <iconv.h>

#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#include <sdk/REALplugin.h>
#include <support/Utf8.h>

namespace host {

namespace {

// Text takes one of three routes: same-encoding input comes back as it is, UTF-16 to UTF-8 is
// converted here, and other pairs go through iconv. Encoding numbers are first turned into iconv
// names, and a number without one ends the conversion with nullopt. The UTF-16 to UTF-8 route
// tries an ASCII-only shortcut before the general converter. No state outlives a call: each iconv
// descriptor is opened and closed within one conversion.
const char* iconvName(uint32_t encoding) {
  switch (encoding) {
    case kREALTextEncodingUTF16:
      return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    case kREALTextEncodingUTF8: return "UTF-8";
    case kREALTextEncodingASCII: return "ASCII";
    case kREALTextEncodingMacRoman: return "MACINTOSH";
    default: return nullptr;
  }
}

std::optional<std::string> throughIconv(const std::string& bytes, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // The added 16 keeps the buffer non-empty for the flush when the input is empty; 10 input bytes
  // give 56.
  std::vector<char> buf(4 * bytes.size() + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  bool ok = true;
  while (inLeft > 0) {
    char* o = buf.data();
    size_t oLeft = buf.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf.data(), buf.size() - oLeft);
    // E2BIG only means the buffer is full: its bytes are already appended and in and inLeft have
    // advanced, so the loop goes on.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {
    char* o = buf.data();
    size_t oLeft = buf.size();
    // A null input makes iconv write any bytes needed to return to its initial shift state.
    if (iconv(cd, nullptr, nullptr, &o, &oLeft) == static_cast<size_t>(-1)) ok = false;
    out.append(buf.data(), buf.size() - oLeft);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

char16_t unitAt(const char* units, size_t i) {
  char16_t u;
  // Copied because the bytes need not be aligned for char16_t.
  std::memcpy(&u, units + 2 * i, sizeof u);
  return u;
}

// Text of UTF-16 units all below 0x80, one byte each; nullopt for any
// other text.
std::optional<std::string> asciiFromUtf16(const char* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (unitAt(units, i) >= 0x80) return std::nullopt;
  }
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(unitAt(units, i));
  return out;
}

}  // namespace

std::optional<std::string> convertText(const std::string& bytes, uint32_t from, uint32_t to) {
  const char* fromName = iconvName(from);
  const char* toName = iconvName(to);
  if (fromName == nullptr || toName == nullptr) return std::nullopt;
  // Tested before the equality shortcut, so half a unit is refused even from UTF-16 to UTF-16.
  if (from == kREALTextEncodingUTF16 && bytes.size() % 2 != 0) return std::nullopt;
  if (from == to) return bytes;
  if (from == kREALTextEncodingUTF16 && to == kREALTextEncodingUTF8) {
    const size_t count = bytes.size() / 2;
    if (std::optional<std::string> ascii = asciiFromUtf16(bytes.data(), count)) return ascii;
    // Names fit the stack; longer texts take the heap.
    char16_t stack[256];
    std::u16string heap;
    char16_t* units = stack;
    // 256 units still fit the stack; 257 take the heap.
    if (count > std::size(stack)) {
      heap.resize(count);
      units = heap.data();
    }
    std::memcpy(units, bytes.data(), bytes.size());
    std::string out;
    if (!support::utf16ToBytes(units, count, out, true)) return std::nullopt;
    return out;
  }
  return throughIconv(bytes, fromName, toName);
}

}  // namespace host
