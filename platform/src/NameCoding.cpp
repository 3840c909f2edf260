// UTF-8 with a lossless escape for invalid bytes, to and from UTF-16.
#include "NameCoding.h"

namespace platform {

namespace {

// Length of the valid UTF-8 sequence at p (1 to 4) and its code point, or 0
// when the byte at p does not begin one: overlong forms, surrogates and code
// points above U+10FFFF are invalid.
size_t decodeOne(const unsigned char* p, size_t left, char32_t& cp) {
  unsigned char b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t need;
  char32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2; cp = b & 0x1F; min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3; cp = b & 0x0F; min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4; cp = b & 0x07; min = 0x10000;
  } else {
    return 0;
  }
  if (left < need) return 0;
  for (size_t i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need;
}

}  // namespace

size_t bytesToUtf16(const char* bytes, size_t length, UniChar* out, size_t capacity,
                    InvalidBytes invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0, n = 0;
  while (i < length) {
    char32_t cp;
    size_t len = decodeOne(p + i, length - i, cp);
    if (len == 0) {
      cp = invalid == InvalidBytes::kEscape ? char32_t(0xDC00 + p[i]) : char32_t(0xFFFD);
      len = 1;
    }
    if (cp >= 0x10000) {
      if (n + 2 > capacity) break;
      cp -= 0x10000;
      out[n++] = UniChar(0xD800 + (cp >> 10));
      out[n++] = UniChar(0xDC00 + (cp & 0x3FF));
    } else {
      if (n + 1 > capacity) break;
      out[n++] = UniChar(cp);
    }
    i += len;
  }
  return n;
}

bool utf16ToBytes(const UniChar* units, size_t count, std::string& out, bool allowEscapes) {
  out.clear();
  out.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      if (!allowEscapes) return false;
      out.push_back(char(cp - 0xDC00));
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

}  // namespace platform
