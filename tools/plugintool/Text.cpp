// Escaping for terminal lines and JSON.
#include "Text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <support/Utf8.h>

namespace plugintool {

namespace {

// The buffer must hold the prefix, two hex digits and the terminating null; the longest prefix
// used here has four characters, so seven bytes are enough. A much longer prefix would be cut off
// by snprintf.
void appendHexByte(std::string& out, const char* prefix, unsigned char byte) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%s%02x", prefix, byte);
  out += buf;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string shown(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    size_t n = support::decodeUtf8(bytes, i, &cp);
    if (n == 0 || isControl(cp)) {
      // Escapes go byte by byte, not by code point: U+0085 is C2 85 in UTF-8 and prints as
      // \xc2\x85. A byte that can't be decoded is escaped alone, and decoding resumes at the next
      // one.
      for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) appendHexByte(out, "\\x", static_cast<unsigned char>(bytes[i + k]));
      i += n == 0 ? 1 : n;
      continue;
    }
    if (cp == '\\') out += '\\';
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string json(std::string_view bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    size_t n = support::decodeUtf8(bytes, i, &cp);
    if (n == 0) {
      appendHexByte(out, "\\udc", static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20) appendHexByte(out, "\\u00", static_cast<unsigned char>(cp));
        else out.append(bytes.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string number(double v) {
  // NaN compares unequal even to itself, so the read-back test below could not recognise it.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[40];
  // For 1.5, one digit doesn't read back as 1.5 but two do, so the loop stops there. Seventeen
  // significant digits are enough for an IEEE double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string counted(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string valueText(const host::Value& v) {
  using T = host::Value::Type;
  switch (v.type()) {
    case T::Nil: return "nil";
    case T::Integer: return std::to_string(v.asInteger());
    case T::Boolean: return v.asBoolean() ? "true" : "false";
    case T::Double: return number(v.asDouble());
    case T::String: {
      std::string text = "\"" + shown(v.bytes()) + "\"";
      if (v.encoding() != kREALTextEncodingUTF8) text += " (encoding " + std::to_string(v.encoding()) + ")";
      return text;
    }
    case T::FolderItem: return "folderitem " + shown(v.path());
    case T::MemoryBlock: {
      std::string text = "memoryblock of " + std::to_string(v.bytes().size()) + " bytes";
      // Bytes 01 and ff give "memoryblock of 2 bytes: 01 ff"; an empty block ends after "bytes",
      // without a colon.
      if (!v.bytes().empty()) text += ":";
      for (unsigned char c : v.bytes()) appendHexByte(text, " ", c);
      return text;
    }
    case T::Object: return shown(v.describe());
  }
  return "?";
}

}  // namespace plugintool
