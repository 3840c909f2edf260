// Fuzzes the Mac metadata parsers and the reader with arbitrary attribute and sidecar bytes.
//
// Input: one byte of flags (bit 0 a folder, bit 1 a sidecar beside it, bit 2
// the kernel lacks the *at attribute calls), one byte saying which of the
// six attributes exist, four bytes of sidecar size beyond the bytes given,
// then up to seven chunks (a 16-bit big-endian length and its bytes): the
// six attributes in the reader's order, then the sidecar. The reader's
// system calls are served from these bytes; the parsers are also called on
// each chunk directly. A broken contract aborts, as a crash would.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <platform/testing/SystemCalls.h>

#include "MacMetadataFormats.h"
#include "MacMetadataReader.h"

namespace {

// The position in this table is the link between the parts: name i exists when bit i of the
// present mask is set, and its value is chunk i. Reordering the names would change what every
// saved input means.
const char* const kNames[] = {
    platform::kAttrNetatalkMetadata,  platform::kAttrAfpInfo,
    platform::kAttrNetatalkResource,  platform::kAttrAfpResource,
    platform::kAttrAppleFinderInfo,   platform::kAttrAppleResource,
};
constexpr int kSidecarChunk = 6;
constexpr int kSidecarFd = 1 << 20;  // above any descriptor the process has

// Chunks 0 to 5 are attribute values and chunk 6 is the sidecar. A chunk the input does not reach
// stays empty, so an attribute can be present with a value of length zero.
struct Input {
  unsigned present = 0;
  bool noAtForms = false;
  std::vector<uint8_t> chunks[7];
  uint64_t sidecarExtra = 0;
};
// The replaced system calls receive no context argument, so they find the current input here.
Input gInput;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "metadata contract broken: %s\n", what);
  std::abort();
}

// Follows the Linux listing convention: size 0 asks for the length needed, and a buffer that is
// too small fails with ERANGE. One more name is appended whatever the mask says, so the list is
// never empty.
long serveList(char* list, size_t size) {
  std::string names;
  for (int i = 0; i < 6; ++i) {
    if (gInput.present & (1u << i)) names.append(kNames[i]).push_back('\0');
  }
  names.append("user.other").push_back('\0');
  if (size == 0) return static_cast<long>(names.size());
  if (size < names.size()) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(list, names.data(), names.size());
  return static_cast<long>(names.size());
}

long serveValue(const char* name, void* value, size_t size) {
  for (int i = 0; i < 6; ++i) {
    if (std::strcmp(name, kNames[i]) != 0) continue;
    // An attribute whose bit is clear answers ENODATA below, even when its chunk holds bytes.
    if (!(gInput.present & (1u << i))) break;
    const std::vector<uint8_t>& v = gInput.chunks[i];
    if (size == 0) return static_cast<long>(v.size());
    if (size < v.size()) {
      errno = ERANGE;
      return -1;
    }
    // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
    // bytes.
    if (!v.empty()) std::memcpy(value, v.data(), v.size());
    return static_cast<long>(v.size());
  }
  errno = ENODATA;
  return -1;
}

long fakeListxattrat(int, const char*, char* list, size_t size) {
  // The listing and the value call fail together, as on a kernel that has neither; the path-based
  // forms below still serve the same bytes.
  if (gInput.noAtForms) {
    errno = ENOSYS;
    return -1;
  }
  return serveList(list, size);
}
long fakeGetxattrat(int, const char*, const char* name, void* value, size_t size) {
  if (gInput.noAtForms) {
    errno = ENOSYS;
    return -1;
  }
  return serveValue(name, value, size);
}
long fakeLlistxattr(const char*, char* list, size_t size) { return serveList(list, size); }
long fakeLgetxattr(const char*, const char* name, void* value, size_t size) {
  return serveValue(name, value, size);
}
int fakeOpenat(int, const char*, int, mode_t) { return kSidecarFd; }
int fakeFstat(int fd, struct stat* out) {
  if (fd != kSidecarFd) broken("fstat of a descriptor the reader did not open");
  *out = {};
  out->st_mode = S_IFREG | 0644;
  // The size reported may exceed what can be read: with a 100-byte chunk and 1000 extra, fstat
  // says 1100 while a pread at offset 100 returns 0, like a file cut short after it was measured.
  out->st_size = static_cast<off_t>(gInput.chunks[kSidecarChunk].size() + gInput.sidecarExtra);
  return 0;
}
long fakePread(int fd, void* buffer, size_t size, int64_t offset) {
  if (fd != kSidecarFd) broken("pread of a descriptor the reader did not open");
  const std::vector<uint8_t>& s = gInput.chunks[kSidecarChunk];
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // This test must come before the subtraction, which would wrap for an offset past the end. With
  // 10 bytes held, a read of 16 at offset 8 returns 2.
  if (static_cast<uint64_t>(offset) >= s.size()) return 0;
  const size_t n = std::min(size, s.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, s.data() + offset, n);
  return static_cast<long>(n);
}
int fakeClose(int fd) {
  if (fd != kSidecarFd) broken("close of a descriptor the reader did not open");
  return 0;
}

void install() {
  PlatformSystemCallSet("listxattrat", reinterpret_cast<void*>(&fakeListxattrat));
  PlatformSystemCallSet("getxattrat", reinterpret_cast<void*>(&fakeGetxattrat));
  PlatformSystemCallSet("llistxattr", reinterpret_cast<void*>(&fakeLlistxattr));
  PlatformSystemCallSet("lgetxattr", reinterpret_cast<void*>(&fakeLgetxattr));
  PlatformSystemCallSet("openat", reinterpret_cast<void*>(&fakeOpenat));
  PlatformSystemCallSet("fstat", reinterpret_cast<void*>(&fakeFstat));
  PlatformSystemCallSet("pread", reinterpret_cast<void*>(&fakePread));
  PlatformSystemCallSet("close", reinterpret_cast<void*>(&fakeClose));
}

// What the catalog makes of the facts, on a record that starts with a
// pattern, so that a field written out of place shows.
void apply(const platform::MacMetadata& m, bool isDirectory, uint32_t blockSize) {
  FSCatalogInfo info;
  std::memset(&info, 0xA5, sizeof info);
  platform::applyMacMetadata(m, isDirectory, blockSize, &info);
  if (m.hasResourceFork && !isDirectory) {
    if (info.rsrcLogicalSize != m.resourceForkLength) broken("resource fork length");
    // Sizes within 65536 of the 64-bit maximum are exempt, since rounding up to a whole block
    // there can pass the maximum.
    if (info.rsrcPhysicalSize < info.rsrcLogicalSize && info.rsrcLogicalSize < UINT64_MAX - 65536) {
      broken("physical resource size below the logical one");
    }
  }
  uint8_t finder[16], extended[16];
  platform::finderInfoToHost(m.finderInfo, isDirectory, finder, extended);
  uint16_t flags;
  // Copied out as two bytes in host order, because the buffer is a plain byte array with no
  // alignment promised for a 16-bit read.
  std::memcpy(&flags, finder + 8, 2);
  if (flags != platform::storedFinderFlags(m.finderInfo)) broken("Finder flags in host order");
}

void parseEach(const std::vector<uint8_t>& bytes, uint64_t extra, bool isDirectory) {
  // A copy of exactly the bytes, so that a read past them is caught.
  std::vector<uint8_t> exact(bytes);
  platform::MacMetadata m;
  if (platform::parseAppleDouble(exact.data(), exact.size(), &m)) apply(m, isDirectory, 4096);
  if (platform::parseAfpInfo(exact.data(), exact.size(), &m)) apply(m, isDirectory, 512);
  platform::AppleDoubleLayout layout;
  // The extra size comes from four input bytes, so this sum cannot overflow 64 bits.
  const uint64_t total = bytes.size() + extra;
  if (platform::parseAppleDoubleLayout(exact.data(), exact.size(), total, &layout)) {
    for (const platform::AppleDoubleEntry* e :
         {&layout.resourceFork, &layout.fileDates, &layout.finderInfo}) {
      // Widened before adding: in 32 bits, offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10
      // and seem to lie inside.
      if (e->present && uint64_t{e->offset} + e->length > total) broken("entry beyond the object");
    }
    if (layout.finderInfo.present && layout.finderInfo.length < platform::kFinderInfoSize) {
      broken("short Finder information accepted");
    }
    if (layout.fileDates.present && layout.fileDates.length < platform::kFileDatesSize) {
      broken("short file dates accepted");
    }
  }
  // Eight bytes are needed for the 64-bit value read further down; the first four also serve as a
  // stored 32-bit date.
  if (bytes.size() >= 8) {
    int64_t seconds = 0;
    uint32_t stored;
    std::memcpy(&stored, bytes.data(), 4);
    if (platform::seconds1904From2000(stored, &seconds)) {
      UTCDateTime date;
      if (platform::utcDateTimeFromSeconds1904(seconds, &date) &&
          (uint64_t{date.highSeconds} << 32 | date.lowSeconds) != static_cast<uint64_t>(seconds)) {
        broken("a date that does not keep its seconds");
      }
    }
    int64_t any;
    std::memcpy(&any, bytes.data(), 8);
    UTCDateTime date;
    const bool ok = platform::utcDateTimeFromSeconds1904(any, &date);
    // The date is not initialised before the call, so on failure the converter itself must have
    // written the zeros.
    if (!ok && (date.highSeconds != 0 || date.lowSeconds != 0 || date.fraction != 0)) {
      broken("no date, yet not all zero");
    }
    // The high part has 16 bits and the low part 32, so only 0 to 2^48 - 1 can be represented.
    if (ok && (any < 0 || any >= (int64_t{1} << 48))) broken("a date outside 48 bits accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser runs once, so the replacements are installed at the first input and stay
  // for the whole process.
  static const bool installed = (install(), true);
  (void)installed;
  if (size < 6) return 0;
  // Starting afresh keeps chunks of an earlier input out of this one, so a failure can be repeated
  // from its bytes alone.
  gInput = Input();
  const bool isDirectory = data[0] & 1;
  const bool hasSidecar = data[0] & 2;
  gInput.noAtForms = data[0] & 4;
  gInput.present = data[1] & 0x3F;
  gInput.sidecarExtra = (uint64_t{data[2]} << 24) | (uint64_t{data[3]} << 16) |
                        (uint64_t{data[4]} << 8) | data[5];
  size_t at = 6;
  for (auto& chunk : gInput.chunks) {
    // Without two bytes left for a length, the remaining chunks stay empty.
    if (at + 2 > size) break;
    // A length beyond the input is cut to what is left: 0x0100 with 10 bytes remaining gives a
    // chunk of 10.
    const size_t length = std::min<size_t>((size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    chunk.assign(data + at + 2, data + at + 2 + length);
    at += 2 + length;
  }

  // The missing-call flag varies between inputs, so what one run learned about the kernel must not
  // carry over to the next.
  platform::resetMetadataSyscallProbe();
  platform::MacMetadata m;
  // The descriptor and the paths are arbitrary, as the replaced calls ignore them.
  const bool found =
      platform::readMacMetadata(3, "/folder", "entry", isDirectory, hasSidecar, &m);
  if (found != (m.hasFinderInfo || m.hasResourceFork || m.hasCreateDate || m.hasBackupDate)) {
    broken("the reader's answer disagrees with its facts");
  }
  if (isDirectory && m.hasResourceFork) broken("a folder with a resource fork");
  if (found) apply(m, isDirectory, 4096);

  // Each chunk goes through all the parsers whatever its role, so sidecar bytes also reach the
  // AfpInfo parser and attribute bytes the AppleDouble one.
  for (const auto& chunk : gInput.chunks) parseEach(chunk, gInput.sidecarExtra, isDirectory);
  return 0;
}
