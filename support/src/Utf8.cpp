// UTF-8 decoding and encoding, and UTF-16 with the byte escape.
#include <support/Utf8.h>

namespace support {

namespace {

// decodeUtf8 on the bytes [p, p + left), left > 0; in this file so that the
// conversions below, which run once per file name, inline it.
inline size_t decodeAt(const unsigned char* p, size_t left, char32_t* cp) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t need;
  char32_t value;
  char32_t min;
  // C0 and C1 could only begin overlong forms and F5 upward would pass U+10FFFF, so they reach the
  // final return 0, as do stray continuation bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2, value = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3, value = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4, value = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to p[need - 1].
  if (left < need) return 0;
  for (size_t k = 1; k < need; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[k] & 0x3F);
  }
  // E0 80 80 has valid continuation bytes but decodes to 0, below min 0x800; ED A0 80 decodes to
  // the surrogate U+D800. Both are refused, leaving *cp unset.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return need;
}

}  // namespace

// Needs i < bytes.size(), since decodeAt reads its first byte unconditionally.
size_t decodeUtf8(std::string_view bytes, size_t i, char32_t* cp) {
  return decodeAt(reinterpret_cast<const unsigned char*>(bytes.data()) + i, bytes.size() - i, cp);
}

// Surrogates are not checked here; utf16ToBytes filters them out before calling.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isValidUtf8(std::string_view bytes) {
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = decodeUtf8(bytes, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

template <typename Unit>
size_t bytesToUtf16(std::string_view bytes, Unit* out, size_t capacity, InvalidBytes invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0, n = 0;
  while (i < bytes.size()) {
    char32_t cp;
    size_t len = decodeAt(p + i, bytes.size() - i, &cp);
    if (len == 0) {
      const unsigned char byte = p[i];
      // Only bytes from 0x80 up fail to decode, so 0xFF becomes U+DCFF and no escape falls below
      // U+DC80. Consuming one byte lets the next one start a sequence of its own.
      cp = invalid == InvalidBytes::kEscape ? char32_t(0xDC00 + byte) : char32_t(0xFFFD);
      len = 1;
    }
    if (cp >= 0x10000) {
      // Tested before either half is written, so a full buffer never ends in half a pair.
      if (n + 2 > capacity) break;
      cp -= 0x10000;
      // U+1F600 leaves 0xF600, giving D83D then DE00.
      out[n++] = static_cast<Unit>(0xD800 + (cp >> 10));
      out[n++] = static_cast<Unit>(0xDC00 + (cp & 0x3FF));
    } else {
      if (n + 1 > capacity) break;
      out[n++] = static_cast<Unit>(cp);
    }
    i += len;
  }
  return n;
}

std::u16string bytesToUtf16(std::string_view bytes, InvalidBytes invalid) {
  // Every byte gives at most one unit: a 4-byte sequence gives two.
  std::u16string out(bytes.size(), u'\0');
  out.resize(bytesToUtf16(bytes, out.data(), out.size(), invalid));
  return out;
}

template <typename Unit>
bool utf16ToBytes(const Unit* units, size_t count, std::string& out, bool allowEscapes) {
  out.clear();
  // Three bytes per unit is the ceiling: a pair takes two units but yields only four bytes.
  out.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    char32_t cp = units[i];
    // Pairs are tried before escapes because a low half may itself lie in U+DC80..U+DCFF; after a
    // high surrogate it belongs to the pair.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= kFirstByteEscape && cp <= kLastByteEscape) {
      if (!allowEscapes) return false;
      out.push_back(static_cast<char>(cp - 0xDC00));
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      return false;
    }
    appendUtf8(out, cp);
  }
  return true;
}

// The template bodies are visible only in this source file, so another unit type needs its own
// instantiation here to link.
template size_t bytesToUtf16(std::string_view, char16_t*, size_t, InvalidBytes);
template size_t bytesToUtf16(std::string_view, uint16_t*, size_t, InvalidBytes);
template bool utf16ToBytes(const char16_t*, size_t, std::string&, bool);
template bool utf16ToBytes(const uint16_t*, size_t, std::string&, bool);

}  // namespace support
