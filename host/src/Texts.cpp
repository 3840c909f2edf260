// Texts of values and handles for messages, faults and the trace.
#include "Texts.h"

#include <cstdio>

namespace host {

// The limit counts source bytes, not characters written, and one byte can become four characters.
// With limit 2, the three bytes a, newline, b give "a\x0A..." inside the quotes.
std::string quoteBytes(std::string_view bytes, size_t limit) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    // Through a signed char, bytes from 0x80 up would be negative and print as eight hex digits,
    // not two.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (bytes.size() > limit) out += "...";
  return out + "\"";
}

std::string formatDouble(double d) {
  // The longest %.17g result, such as -1.7976931348623157e+308, has 24 characters, so 40 bytes
  // hold it with its terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

const char* kindName(HandleKind kind) {
  switch (kind) {
    case HandleKind::Object: return "object";
    case HandleKind::String: return "string";
    case HandleKind::FolderItem: return "folderitem";
    case HandleKind::MemoryBlock: return "memoryblock";
  }
  return "?";
}

}  // namespace host
