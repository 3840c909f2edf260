// Text conversion through iconv, with the lone-surrogate byte escape done
// here because iconv knows nothing of it.
#include "TextEncoding.h"

#include <errno.h>
#include <iconv.h>

#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#include <sdk/REALplugin.h>

namespace host {

namespace {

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

void appendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One well-formed UTF-8 sequence at bytes[*i]: its code point, advancing
// *i; -1 (and *i unchanged) when the bytes there are not one.
int32_t decodeUtf8(const std::string& bytes, size_t* i) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), p = *i;
  unsigned char c = s[p];
  if (c < 0x80) {
    *i = p + 1;
    return c;
  }
  int len;
  uint32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (p + len > n) return -1;
  for (int k = 1; k < len; ++k) {
    if ((s[p + k] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (s[p + k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *i = p + len;
  return static_cast<int32_t>(cp);
}

std::optional<std::string> throughIconv(const std::string& bytes, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buf(4 * bytes.size() + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  bool ok = true;
  while (inLeft > 0) {
    char* o = buf.data();
    size_t oLeft = buf.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf.data(), buf.size() - oLeft);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {
    char* o = buf.data();
    size_t oLeft = buf.size();
    if (iconv(cd, nullptr, nullptr, &o, &oLeft) == static_cast<size_t>(-1)) ok = false;
    out.append(buf.data(), buf.size() - oLeft);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

bool isKnownEncoding(uint32_t encoding) { return iconvName(encoding) != nullptr; }

std::optional<std::string> utf16ToEscapedUtf8(const char16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      appendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<char>(u & 0xFF));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      appendUtf8(&out, u);
    }
  }
  return out;
}

std::u16string escapedUtf8ToUtf16(const std::string& bytes) {
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size()) {
    int32_t cp = decodeUtf8(bytes, &i);
    if (cp < 0) {
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
      ++i;
    } else if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::optional<std::string> convertText(const std::string& bytes, uint32_t from, uint32_t to) {
  const char* fromName = iconvName(from);
  const char* toName = iconvName(to);
  if (fromName == nullptr || toName == nullptr) return std::nullopt;
  if (from == kREALTextEncodingUTF16 && bytes.size() % 2 != 0) return std::nullopt;
  if (from == to) return bytes;
  if (from == kREALTextEncodingUTF16 && to == kREALTextEncodingUTF8) {
    // Names fit the stack; longer texts take the heap.
    const size_t count = bytes.size() / 2;
    char16_t stack[256];
    std::u16string heap;
    char16_t* units = stack;
    if (count > std::size(stack)) {
      heap.resize(count);
      units = heap.data();
    }
    std::memcpy(units, bytes.data(), bytes.size());
    return utf16ToEscapedUtf8(units, count);
  }
  return throughIconv(bytes, fromName, toName);
}

}  // namespace host
