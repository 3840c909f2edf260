// How values and handles are written in messages, faults and the trace.
#ifndef HOST_TEXTS_H
#define HOST_TEXTS_H

#include <cstddef>
#include <string>
#include <string_view>

#include <host/Host.h>

namespace host {

// The bytes in double quotes, those outside printable ASCII (and '"' and
// '\') as \xHH, cut after limit bytes with "...".
std::string quoteBytes(std::string_view bytes, size_t limit = 80);
// A double with every digit it needs to read back the same (%.17g).
std::string formatDouble(double d);
// "object", "string", "folderitem" or "memoryblock".
const char* kindName(HandleKind kind);

}  // namespace host

#endif  // HOST_TEXTS_H
