// The records that getdents64 fills, rewritten by tests that stand in for a
// file system.
#pragma once

#include <dirent.h>

#include <cstring>

namespace test_helpers {

// Makes every record of the n bytes at buffer say DT_UNKNOWN, as a file
// system that gives no d_type does.
inline void ForgetDirentTypes(void* buffer, long n) {
  for (long pos = 0; pos < n;) {
    char* record = static_cast<char*>(buffer) + pos;
    unsigned short length;
    std::memcpy(&length, record + 16, sizeof length);  // d_reclen, after d_ino and d_off
    record[18] = DT_UNKNOWN;                            // d_type
    pos += length;
  }
}

}  // namespace test_helpers
