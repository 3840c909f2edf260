// The AppleDouble and AfpInfo layouts, stored dates and Finder information.
#include "MacMetadataFormats.h"

#include <cstring>

namespace platform {

namespace {

// Built byte by byte, so `p` needs no alignment and the result is the same on any host: bytes 0x12
// 0x34 give 0x1234.
uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

constexpr uint32_t kEntryResourceFork = 2;
constexpr uint32_t kEntryFileDates = 8;
constexpr uint32_t kEntryFinderInfo = 9;
constexpr size_t kDescriptorSize = 12;

}  // namespace

// Checks no length: the caller must already know that kFinderInfoSize bytes are readable at
// `stored`. parseAppleDoubleLayout ensures it through its minimum, parseAfpInfo through
// kAfpInfoSize.
void takeFinderInfo(const uint8_t* stored, MacMetadata* out) {
  std::memcpy(out->finderInfo, stored, kFinderInfoSize);
  out->hasFinderInfo = true;
}

// Reads the words at bytes 0 and 8 of the entry. Each flag is the conversion's own result, so a
// stored "no date" leaves the flag false and its seconds untouched.
void takeFileDates(const uint8_t* entry, MacMetadata* out) {
  out->hasCreateDate = seconds1904From2000(be32(entry), &out->createSeconds1904);
  out->hasBackupDate = seconds1904From2000(be32(entry + 8), &out->backupSeconds1904);
}

bool seconds1904From2000(uint32_t stored, int64_t* seconds1904) {
  if (stored == kNoDate2000) return false;
  // The cast through int32_t makes dates before 2000 negative: 0xFFFFFFFF is -1 and gives
  // 3029529599, one second before 2000. Widening the unsigned value directly would put it far in
  // the future.
  int64_t s = static_cast<int64_t>(static_cast<int32_t>(stored)) + kSeconds1904To2000;
  // Every signed 32-bit count lands between 1904 and 2^48; checked anyway so
  // that a wider source cannot slip through.
  if (s < 0 || s >= (int64_t{1} << 48)) return false;
  *seconds1904 = s;
  return true;
}

bool utcDateTimeFromSeconds1904(int64_t seconds1904, UTCDateTime* out) {
  if (seconds1904 < 0 || seconds1904 >= (int64_t{1} << 48)) {
    *out = UTCDateTime{0, 0, 0};
    return false;
  }
  // The 48-bit count is split 16/32: 4294967297 gives highSeconds 1 and lowSeconds 1.
  out->highSeconds = static_cast<UInt16>(seconds1904 >> 32);
  out->lowSeconds = static_cast<UInt32>(seconds1904 & 0xFFFFFFFFu);
  out->fraction = 0;
  return true;
}

bool isAppleDoubleHeader(const uint8_t* data, size_t size) {
  // The size test must come before the be32 reads, which touch the first eight bytes.
  return data != nullptr && size >= kAppleDoubleHeaderSize && be32(data) == kAppleDoubleMagic &&
         be32(data + 4) == kAppleDoubleVersion2;
}

bool parseAppleDoubleLayout(const uint8_t* data, size_t size,
                            uint64_t totalSize, AppleDoubleLayout* out) {
  if (size > totalSize || !isAppleDoubleHeader(data, size)) return false;
  const size_t count = be16(data + 24);
  // The header check above guarantees `size` is at least 26, so the subtraction cannot wrap. With
  // 50 bytes there is room for (50 - 26) / 12 = 2 descriptors; a count of 3 is refused before any
  // is read.
  if (count > (size - kAppleDoubleHeaderSize) / kDescriptorSize) return false;
  *out = AppleDoubleLayout{};
  const uint8_t* d = data + kAppleDoubleHeaderSize;
  for (size_t i = 0; i < count; ++i, d += kDescriptorSize) {
    const uint32_t id = be32(d);
    const uint32_t offset = be32(d + 4);
    const uint32_t length = be32(d + 8);
    // Added in 64 bits, since offset 0xFFFFFFFF plus length 1 would wrap to 0 in 32. It runs
    // before the switch, so an entry with an unused id can also fail the whole header.
    if (uint64_t{offset} + length > totalSize) return false;
    AppleDoubleEntry* entry = nullptr;
    size_t minimum = 0;
    switch (id) {
      case kEntryResourceFork: entry = &out->resourceFork; break;
      case kEntryFileDates: entry = &out->fileDates; minimum = kFileDatesSize; break;
      case kEntryFinderInfo: entry = &out->finderInfo; minimum = kFinderInfoSize; break;
      default: continue;
    }
    // A repeated id is skipped before the minimum is tested, so a short duplicate does not fail
    // the parse.
    if (entry->present) continue;
    if (length < minimum) return false;
    *entry = AppleDoubleEntry{true, offset, length};
  }
  return true;
}

bool parseAppleDouble(const uint8_t* data, size_t size, MacMetadata* out) {
  AppleDoubleLayout layout;
  // Passing `size` as the total too confines every entry to the buffer, which makes the pointers
  // formed from the offsets below readable.
  if (!parseAppleDoubleLayout(data, size, size, &layout)) return false;
  *out = MacMetadata{};
  if (layout.finderInfo.present) takeFinderInfo(data + layout.finderInfo.offset, out);
  if (layout.fileDates.present) takeFileDates(data + layout.fileDates.offset, out);
  if (layout.resourceFork.present) {
    out->hasResourceFork = true;
    out->resourceForkLength = layout.resourceFork.length;
  }
  return true;
}

bool parseAfpInfo(const uint8_t* data, size_t size, MacMetadata* out) {
  if (data == nullptr || size < kAfpInfoSize) return false;
  if (std::memcmp(data, "AFP\0", 4) != 0) return false;
  *out = MacMetadata{};
  out->hasBackupDate = seconds1904From2000(be32(data + 12), &out->backupSeconds1904);
  takeFinderInfo(data + 16, out);
  return true;
}

namespace {

// Field widths, in order, of the four 16-byte Finder records.
constexpr uint8_t kFileInfoWidths[] = {4, 4, 2, 2, 2, 2, 0};
constexpr uint8_t kFolderInfoWidths[] = {2, 2, 2, 2, 2, 2, 2, 2, 0};
constexpr uint8_t kExtFileInfoWidths[] = {2, 2, 2, 2, 2, 2, 4, 0};
constexpr uint8_t kExtFolderInfoWidths[] = {2, 2, 4, 2, 2, 4, 0};

// Widths end at 0 and must add up to the record's 16 bytes, as in 4+4+2+2+2+2; any width but 4 is
// handled as 2. memcpy stores each value in host order without needing `out` aligned.
void swapFields(const uint8_t* in, const uint8_t* widths, uint8_t* out) {
  size_t at = 0;
  for (; *widths != 0; ++widths) {
    if (*widths == 4) {
      const uint32_t v = be32(in + at);
      std::memcpy(out + at, &v, 4);
    } else {
      const uint16_t v = be16(in + at);
      std::memcpy(out + at, &v, 2);
    }
    at += *widths;
  }
}

}  // namespace

void finderInfoToHost(const uint8_t stored[32], bool isDirectory,
                      uint8_t finderInfo[16], uint8_t extFinderInfo[16]) {
  swapFields(stored, isDirectory ? kFolderInfoWidths : kFileInfoWidths, finderInfo);
  swapFields(stored + 16, isDirectory ? kExtFolderInfoWidths : kExtFileInfoWidths,
             extFinderInfo);
}

uint16_t storedFinderFlags(const uint8_t stored[32]) { return be16(stored + 8); }

void applyMacMetadata(const MacMetadata& m, bool isDirectory, uint32_t blockSize,
                      FSCatalogInfo* info) {
  if (m.hasFinderInfo)
    finderInfoToHost(m.finderInfo, isDirectory, info->finderInfo, info->extFinderInfo);
  if (m.hasResourceFork && !isDirectory) {
    info->rsrcLogicalSize = m.resourceForkLength;
    // A block size of 0 becomes 1, which avoids dividing by zero and leaves the physical size
    // equal to the logical one.
    const uint64_t block = blockSize != 0 ? blockSize : 1;
    // Rounds up: 5000 bytes in 4096-byte blocks give 9095 / 4096 = 2 blocks, 8192 bytes; an empty
    // fork stays 0.
    info->rsrcPhysicalSize = (m.resourceForkLength + block - 1) / block * block;
  }
  // A failed conversion zeroes `date`, but the assignment is then skipped, so `info` keeps the
  // date it already had.
  UTCDateTime date;
  if (m.hasCreateDate && utcDateTimeFromSeconds1904(m.createSeconds1904, &date))
    info->createDate = date;
  if (m.hasBackupDate && utcDateTimeFromSeconds1904(m.backupSeconds1904, &date))
    info->backupDate = date;
}

}  // namespace platform
