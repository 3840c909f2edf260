// Mac metadata from file servers' extended attributes and AppleDouble
// sidecars: the parsers, the sidecar name set and the per-entry reader.
#include "MacMetadata.h"

#include "Sys.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>

#include <atomic>
#include <vector>

namespace platform {

namespace {

// The bytes are joined by value, so the result does not depend on the host's byte order or on p
// being aligned. The caller must make sure two bytes can be read.
uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Each byte is widened before its shift: shifted as an int, a first byte of 0x80 or more would run
// into the sign bit.
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

constexpr uint32_t kEntryResourceFork = 2;
constexpr uint32_t kEntryFileDates = 8;
constexpr uint32_t kEntryFinderInfo = 9;
// A descriptor is three big-endian 32-bit words: id, offset and length.
constexpr size_t kDescriptorSize = 12;
constexpr size_t kFinderInfoSize = 32;
constexpr size_t kFileDatesSize = 16;

// Copies the stored bytes unswapped; finderInfoToHost swaps them later. There is no length check
// here, so callers must hold 32 readable bytes.
void takeFinderInfo(const uint8_t* p, MacMetadata* out) {
  memcpy(out->finderInfo, p, kFinderInfoSize);
  out->hasFinderInfo = true;
}

// Entry 8: create, modify, backup, access.
void takeFileDates(const uint8_t* p, MacMetadata* out) {
  // The result of the conversion becomes the flag, so a stored "no date" leaves the fact missing
  // and merge can still take it from a later source. The modify and access dates, at offsets 4 and
  // 12, are passed over.
  out->hasCreateDate = seconds1904From2000(be32(p), &out->createSeconds1904);
  out->hasBackupDate = seconds1904From2000(be32(p + 8), &out->backupSeconds1904);
}

}  // namespace

bool seconds1904From2000(uint32_t stored, int64_t* seconds1904) {
  if (stored == kNoDate2000) return false;
  // The stored count is signed, so dates before 2000 are negative: 0xFFFFFFFF is -1 and gives
  // 3029529599, one second before 2000 began. Without the inner cast it would land over a century
  // later.
  int64_t s = static_cast<int64_t>(static_cast<int32_t>(stored)) + kSeconds1904To2000;
  // Every signed 32-bit count lands between 1904 and 2^48; checked anyway so
  // that a wider source cannot slip through.
  if (s < 0 || s >= (int64_t{1} << 48)) return false;
  *seconds1904 = s;
  return true;
}

bool utcDateTimeFromSeconds1904(int64_t seconds1904, UTCDateTime* out) {
  // UTCDateTime splits the seconds into 16 high and 32 low bits, which is where the 48-bit limit
  // comes from. For example, 4294967296 (2^32) gives highSeconds 1 and lowSeconds 0.
  if (seconds1904 < 0 || seconds1904 >= (int64_t{1} << 48)) {
    *out = UTCDateTime{0, 0, 0};
    return false;
  }
  out->highSeconds = static_cast<UInt16>(seconds1904 >> 32);
  out->lowSeconds = static_cast<UInt32>(seconds1904 & 0xFFFFFFFFu);
  out->fraction = 0;
  return true;
}

bool parseAppleDoubleLayout(const uint8_t* data, size_t size,
                            uint64_t totalSize, AppleDoubleLayout* out) {
  // More bytes read than the stated total also fails, as when a sidecar shrinks before its size is
  // taken. The minimum size is checked first because the reads and the subtraction below depend on
  // it.
  if (data == nullptr || size < kAppleDoubleHeaderSize || size > totalSize)
    return false;
  if (be32(data) != kAppleDoubleMagic || be32(data + 4) != kAppleDoubleVersion2)
    return false;
  const size_t count = be16(data + 24);
  // Dividing the space left gives the number of whole descriptors that fit: 50 bytes leave 24
  // after the header, so a count of 2 passes and 3 fails. After this the loop needs no bounds
  // check for d.
  if (count > (size - kAppleDoubleHeaderSize) / kDescriptorSize) return false;
  *out = AppleDoubleLayout{};
  const uint8_t* d = data + kAppleDoubleHeaderSize;
  for (size_t i = 0; i < count; ++i, d += kDescriptorSize) {
    const uint32_t id = be32(d);
    const uint32_t offset = be32(d + 4);
    const uint32_t length = be32(d + 8);
    // The sum is made in 64 bits, since two 32-bit values could wrap and pass. The check comes
    // before the switch, so an entry of an unused id that runs past the end also rejects the whole
    // object.
    if (uint64_t{offset} + length > totalSize) return false;
    AppleDoubleEntry* entry = nullptr;
    size_t minimum = 0;
    switch (id) {
      case kEntryResourceFork: entry = &out->resourceFork; break;
      case kEntryFileDates: entry = &out->fileDates; minimum = kFileDatesSize; break;
      case kEntryFinderInfo: entry = &out->finderInfo; minimum = kFinderInfoSize; break;
      // This continues the for loop, so d still moves on to the next descriptor.
      default: continue;
    }
    // A repeated id is skipped before its length is compared with the minimum, so a short
    // duplicate does not reject the object. The resource fork's minimum stays 0, so an empty fork
    // counts as present with length 0.
    if (entry->present) continue;
    if (length < minimum) return false;
    *entry = AppleDoubleEntry{true, offset, length};
  }
  return true;
}

bool parseAppleDouble(const uint8_t* data, size_t size, MacMetadata* out) {
  AppleDoubleLayout layout;
  // Passing size as the total too means each accepted entry lies within data, so the offsets below
  // can be used without another check.
  if (!parseAppleDoubleLayout(data, size, size, &layout)) return false;
  *out = MacMetadata{};
  if (layout.finderInfo.present) takeFinderInfo(data + layout.finderInfo.offset, out);
  if (layout.fileDates.present) takeFileDates(data + layout.fileDates.offset, out);
  if (layout.resourceFork.present) {
    // The length comes from the descriptor; the fork's own bytes are not looked at.
    out->hasResourceFork = true;
    out->resourceForkLength = layout.resourceFork.length;
  }
  return true;
}

bool parseAfpInfo(const uint8_t* data, size_t size, MacMetadata* out) {
  // The 60-byte minimum covers the reads below: the date at bytes 12 to 15 and the Finder
  // information at 16 to 47.
  if (data == nullptr || size < kAfpInfoSize) return false;
  if (memcmp(data, "AFP\0", 4) != 0) return false;
  *out = MacMetadata{};
  out->hasBackupDate = seconds1904From2000(be32(data + 12), &out->backupSeconds1904);
  takeFinderInfo(data + 16, out);
  return true;
}

namespace {

// Field widths, in order, of the four 16-byte Finder records.
constexpr uint8_t kFileInfoWidths[] = {4, 4, 2, 2, 2, 2, 0};
// In each of these tables the widths add up to 16 and a 0 ends the list. swapFields has no other
// bound, so a changed table must keep both.
constexpr uint8_t kFolderInfoWidths[] = {2, 2, 2, 2, 2, 2, 2, 2, 0};
constexpr uint8_t kExtFileInfoWidths[] = {2, 2, 2, 2, 2, 2, 4, 0};
constexpr uint8_t kExtFolderInfoWidths[] = {2, 2, 4, 2, 2, 4, 0};

// Turns big-endian fields into host order one at a time, using memcpy because out need not be
// aligned. A width other than 4 is handled as a 2-byte field, so the tables may hold just 4 and 2
// before the final 0.
void swapFields(const uint8_t* in, const uint8_t* widths, uint8_t* out) {
  size_t at = 0;
  for (; *widths != 0; ++widths) {
    if (*widths == 4) {
      const uint32_t v = be32(in + at);
      memcpy(out + at, &v, 4);
    } else {
      const uint16_t v = be16(in + at);
      memcpy(out + at, &v, 2);
    }
    at += *widths;
  }
}

}  // namespace

void finderInfoToHost(const uint8_t stored[32], bool isDirectory,
                      uint8_t finderInfo[16], uint8_t extFinderInfo[16]) {
  // The same bytes are cut differently for files and folders: the first 8 are two 4-byte fields in
  // a file but four 2-byte fields in a folder. A wrong isDirectory would therefore scramble them
  // on a little-endian host.
  swapFields(stored, isDirectory ? kFolderInfoWidths : kFileInfoWidths, finderInfo);
  swapFields(stored + 16, isDirectory ? kExtFolderInfoWidths : kExtFileInfoWidths,
             extFinderInfo);
}

// Takes the bytes as stored. On finderInfoToHost's output, already in host order, it would give
// swapped flags on a little-endian host.
uint16_t storedFinderFlags(const uint8_t stored[32]) { return be16(stored + 8); }

void applyMacMetadata(const MacMetadata& m, bool isDirectory, uint32_t blockSize,
                      FSCatalogInfo* info) {
  if (m.hasFinderInfo)
    finderInfoToHost(m.finderInfo, isDirectory, info->finderInfo, info->extFinderInfo);
  if (m.hasResourceFork && !isDirectory) {
    info->rsrcLogicalSize = m.resourceForkLength;
    // A block size of 0 is taken as 1, which avoids dividing by zero and makes the physical size
    // equal the logical one. With 4096, a fork of 5000 bytes gives (5000 + 4095) / 4096 = 2
    // blocks, or 8192; an empty fork gives 0.
    const uint64_t block = blockSize != 0 ? blockSize : 1;
    info->rsrcPhysicalSize = (m.resourceForkLength + block - 1) / block * block;
  }
  UTCDateTime date;
  // The date is assigned after a successful conversion, so one out of range leaves what the file
  // system gave rather than the zeros the converter writes.
  if (m.hasCreateDate && utcDateTimeFromSeconds1904(m.createSeconds1904, &date))
    info->createDate = date;
  if (m.hasBackupDate && utcDateTimeFromSeconds1904(m.backupSeconds1904, &date))
    info->backupDate = date;
}

// ---------------------------------------------------------------------------
// FolderNames: open addressing over an arena of name bytes.

namespace {

constexpr std::string_view kSidecarPrefix = "._";

// The running hash is passed in so that a name can be hashed in pieces: hashing "._" and then "a"
// from that result equals hashing "._a" at once. hasSidecar depends on this.
uint32_t hashBytes(uint32_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}
constexpr uint32_t kHashSeed = 2166136261u;

bool isDotName(std::string_view s) { return s.empty() || s == "." || s == ".."; }

}  // namespace

void FolderNames::reserve(size_t names, size_t nameBytes) {
  bytes_.reserve(nameBytes);
  entries_.reserve(names);
  // The slot count stays a power of two, because lookups use size - 1 as a mask, and at least
  // twice the number of names. For 20 names it goes 16, 32, 64.
  size_t want = 16;
  while (want < names * 2) want *= 2;
  if (want > slots_.size()) {
    slots_.assign(want, 0);
    // A new slot count changes the mask and so each entry's home slot. All entries are placed
    // again from their stored hashes, without reading the name bytes.
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      size_t at = entries_[i].hash & (want - 1);
      while (slots_[at] != 0) at = (at + 1) & (want - 1);
      slots_[at] = i + 1;
    }
  }
}

void FolderNames::grow() {
  // Asking for as many names as there are slots doubles the table, since reserve allows two slots
  // a name: 16 slots become 32. An empty table asks for 8 and gets 16. Passing the present
  // capacity leaves bytes_ as it is.
  reserve(slots_.empty() ? 8 : slots_.size(), bytes_.capacity());
}

// Looks for prefix followed by name without joining them. The hash must be that of the joined
// text, and the probe ends at the first empty slot, which exists because add keeps the table at
// most half full.
bool FolderNames::find(uint32_t hash, std::string_view prefix,
                       std::string_view name) const {
  // With no slots the mask would wrap around and the first probe would read outside the vector.
  if (slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  const size_t length = prefix.size() + name.size();
  for (size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
    const Entry& e = entries_[slots_[at] - 1];
    if (e.hash != hash || e.length != length) continue;
    const std::string_view stored(bytes_.data() + e.offset, e.length);
    if (stored.starts_with(prefix) && stored.substr(prefix.size()) == name) return true;
  }
  return false;
}

void FolderNames::add(std::string_view name) {
  if (name.empty()) return;  // no directory entry has an empty name
  const uint32_t hash = hashBytes(kHashSeed, name);
  // Duplicates are turned away before the growth test, so repeating a name neither grows the table
  // nor changes the count.
  if (find(hash, {}, name)) return;
  // Growth must come before the slot is chosen, since it moves the slots. With 16 slots the eighth
  // name still fits, and the ninth (18 > 16) doubles the table.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  // The entry holds an offset, not a pointer, because bytes_ may move as it grows. It is taken
  // before the insert, while the size is still where this name will start.
  const Entry e{bytes_.size(), static_cast<uint32_t>(name.size()), hash};
  bytes_.insert(bytes_.end(), name.begin(), name.end());
  entries_.push_back(e);
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  // After the push the size is the new entry's index plus 1, the form the slots hold.
  slots_[at] = static_cast<uint32_t>(entries_.size());
  ++count_;
}

bool FolderNames::contains(std::string_view name) const {
  return find(hashBytes(kHashSeed, name), {}, name);
}

bool FolderNames::isSidecar(std::string_view name) const {
  if (!name.starts_with(kSidecarPrefix)) return false;
  const std::string_view owner = name.substr(kSidecarPrefix.size());
  // The owner may itself begin with "._": with "._a" in the set, "._._a" is the sidecar of "._a".
  // The dot names are ruled out first because the set may hold "." and ".." if they were added.
  return !isDotName(owner) && contains(owner);
}

bool FolderNames::hasSidecar(std::string_view name) const {
  if (isDotName(name)) return false;
  const uint32_t hash = hashBytes(hashBytes(kHashSeed, kSidecarPrefix), name);
  return find(hash, kSidecarPrefix, name);
}

// ---------------------------------------------------------------------------
// System calls: through the platform's table (SystemCalls.h), rows
// listxattrat, getxattrat, llistxattr, lgetxattr, openat, fstat, pread and
// close.

namespace {

// Set once the *at forms answered ENOSYS; then the path forms are used.
std::atomic<bool> gNoAtForms{false};

}  // namespace

// Relaxed order is enough, as the flag guards no other data. A thread that misses the change makes
// one more call, gets ENOSYS and falls back by itself.
void resetMetadataSyscallProbe() { gNoAtForms.store(false, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// The reader.

namespace {

// Bits for the attribute names a listing holds.
enum : unsigned {
  kHasNetatalkMetadata = 1u << 0,
  kHasAfpInfo = 1u << 1,
  kHasNetatalkResource = 1u << 2,
  kHasAfpResource = 1u << 3,
  kHasAppleFinderInfo = 1u << 4,
  kHasAppleResource = 1u << 5,
};

struct KnownAttr {
  std::string_view name;
  unsigned bit;
};
constexpr KnownAttr kKnownAttrs[] = {
    {kAttrNetatalkMetadata, kHasNetatalkMetadata},
    {kAttrAfpInfo, kHasAfpInfo},
    {kAttrNetatalkResource, kHasNetatalkResource},
    {kAttrAfpResource, kHasAfpResource},
    {kAttrAppleFinderInfo, kHasAppleFinderInfo},
    {kAttrAppleResource, kHasAppleResource},
};

// Turns a list of NUL-ended names into bits in one pass, so later steps ask just for attributes
// known to be there. Unknown names are ignored.
unsigned knownAttrs(const char* list, size_t size) {
  unsigned bits = 0;
  const char* end = list + size;
  for (const char* p = list; p < end;) {
    const char* nul = static_cast<const char*>(memchr(p, '\0', end - p));
    if (nul == nullptr) break;  // the kernel ends every name with a NUL
    const std::string_view one(p, nul - p);
    if (one.starts_with("user.")) {
      for (const KnownAttr& k : kKnownAttrs)
        if (one == k.name) bits |= k.bit;
    }
    p += one.size() + 1;
  }
  return bits;
}

// One entry's attributes, by the *at forms or, where the kernel lacks them,
// by its path.
class EntryAttrs {
 public:
  // The pointers are kept, not copied, so both strings must outlive this object.
  EntryAttrs(int dirFd, const char* folderPath, const char* name)
      : dirFd_(dirFd), folderPath_(folderPath), name_(name) {}

  ssize_t list(char* buf, size_t size) {
    if (!gNoAtForms.load(std::memory_order_relaxed)) {
      ssize_t r = sys::listxattrat(dirFd_, name_, buf, size);
      // Just ENOSYS leads to the path form. Other errors go back with errno untouched, since
      // callers test it for ERANGE.
      if (r >= 0 || errno != ENOSYS) return r;
      gNoAtForms.store(true, std::memory_order_relaxed);
    }
    if (!buildPath()) return -1;
    return sys::llistxattr(path_, buf, size);
  }

  // Falls back as list does. A null value with size 0 asks for the attribute's length alone.
  ssize_t get(const char* attr, void* value, size_t size) {
    if (!gNoAtForms.load(std::memory_order_relaxed)) {
      ssize_t r = sys::getxattrat(dirFd_, name_, attr, value, size);
      if (r >= 0 || errno != ENOSYS) return r;
      gNoAtForms.store(true, std::memory_order_relaxed);
    }
    if (!buildPath()) return -1;
    return sys::lgetxattr(path_, attr, value, size);
  }

  // The whole value into `small`, or into `large` when it does not fit;
  // null when it cannot be read.
  const uint8_t* read(const char* attr, uint8_t* small, size_t smallSize,
                      std::vector<uint8_t>& large, size_t* size) {
    ssize_t r = get(attr, small, smallSize);
    if (r >= 0) {
      *size = static_cast<size_t>(r);
      return small;
    }
    if (errno != ERANGE) return nullptr;
    // Too big for the small buffer: ask for the length, then read. If the value grows in between,
    // the second read fails and the source is skipped; if it shrinks, the size comes from that
    // read and not from the vector.
    r = get(attr, nullptr, 0);
    if (r <= 0) return nullptr;
    large.resize(static_cast<size_t>(r));
    r = get(attr, large.data(), large.size());
    if (r < 0) return nullptr;  // changed meanwhile: skip this source
    *size = static_cast<size_t>(r);
    // The pointer leads into large, so it holds until the next read resizes it. Callers parse the
    // value before reading another.
    return large.data();
  }

 private:
  // The path form needs the folder's path; a path too long for it gives
  // ENAMETOOLONG, and the entry is read as having no attributes.
  bool buildPath() {
    if (pathBuilt_) return true;
    if (folderPath_ == nullptr) {
      errno = ENOTSUP;
      return false;
    }
    const size_t f = strlen(folderPath_), n = strlen(name_);
    // The path needs room for the folder, a slash, the name and the final NUL, hence >= rather
    // than >.
    if (f + 1 + n >= sizeof path_) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(path_, folderPath_, f);
    path_[f] = '/';
    memcpy(path_ + f + 1, name_, n + 1);
    pathBuilt_ = true;
    return true;
  }

  int dirFd_;
  const char* folderPath_;
  const char* name_;
  bool pathBuilt_ = false;
  char path_[PATH_MAX];  // left uninitialized: most entries never need it
};

// The sidecar "._name": its header and the entries that lie beyond the
// bytes read first.
bool readSidecar(int dirFd, const char* name, MacMetadata* out) {
  const size_t n = strlen(name);
  char sidecar[NAME_MAX + 3];
  // The sidecar's name is two bytes longer than the entry's and must itself stay within NAME_MAX.
  // This also keeps the copies below inside the buffer.
  if (n + 2 > NAME_MAX) return false;
  memcpy(sidecar, "._", 2);
  memcpy(sidecar + 2, name, n + 1);

  // O_NONBLOCK: a fifo or device under that name must not hang the worker;
  // anything but a regular file is refused after the open.
  const int fd = sys::openat(dirFd, sidecar, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = false;
  struct stat st;
  // Sidecars keep their header in the first 4096 bytes.
  uint8_t head[4096];
  // The type is taken from the open descriptor, so it describes the very object that is then read,
  // even if the name has changed hands.
  if (sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const ssize_t got = sys::pread(fd, head, sizeof head, 0);
    AppleDoubleLayout layout;
    if (got > 0 &&
        parseAppleDoubleLayout(head, static_cast<size_t>(got),
                               static_cast<uint64_t>(st.st_size), &layout)) {
      ok = true;
      *out = MacMetadata{};
      // An entry wholly inside the bytes already read is copied from them; otherwise all of it is
      // read from the file. With 4096 bytes read, Finder information at 4080 would end at 4112, so
      // it is read again from 4080. A short read counts as failure.
      auto fetch = [&](const AppleDoubleEntry& e, size_t need, uint8_t* to) {
        if (uint64_t{e.offset} + need <= static_cast<uint64_t>(got)) {
          memcpy(to, head + e.offset, need);
          return true;
        }
        return sys::pread(fd, to, need, e.offset) == static_cast<ssize_t>(need);
      };
      uint8_t bytes[kFinderInfoSize];
      // If a needed entry cannot be fetched, the whole sidecar is given up: out may be partly
      // filled by then, but the caller merges it just when this returns true.
      if (layout.finderInfo.present) {
        if (fetch(layout.finderInfo, kFinderInfoSize, bytes))
          takeFinderInfo(bytes, out);
        else
          ok = false;
      }
      if (ok && layout.fileDates.present) {
        if (fetch(layout.fileDates, kFileDatesSize, bytes))
          takeFileDates(bytes, out);
        else
          ok = false;
      }
      if (layout.resourceFork.present) {
        out->hasResourceFork = true;
        out->resourceForkLength = layout.resourceFork.length;
      }
    }
  }
  sys::close(fd);
  return ok;
}

// Fills the facts of `from` that `to` lacks, among those `wanted` allows.
enum : unsigned {
  kFactFinderInfo = 1u << 0,
  kFactCreate = 1u << 1,
  kFactBackup = 1u << 2,
  kFactResource = 1u << 3,
};

// A fact already in to is left alone, so the order of the calls decides which source wins.
void merge(const MacMetadata& from, unsigned wanted, MacMetadata* to) {
  if ((wanted & kFactFinderInfo) && from.hasFinderInfo && !to->hasFinderInfo) {
    memcpy(to->finderInfo, from.finderInfo, sizeof to->finderInfo);
    to->hasFinderInfo = true;
  }
  if ((wanted & kFactCreate) && from.hasCreateDate && !to->hasCreateDate) {
    to->createSeconds1904 = from.createSeconds1904;
    to->hasCreateDate = true;
  }
  if ((wanted & kFactBackup) && from.hasBackupDate && !to->hasBackupDate) {
    to->backupSeconds1904 = from.backupSeconds1904;
    to->hasBackupDate = true;
  }
  if ((wanted & kFactResource) && from.hasResourceFork && !to->hasResourceFork) {
    to->resourceForkLength = from.resourceForkLength;
    to->hasResourceFork = true;
  }
}

unsigned missing(const MacMetadata& m, bool isDirectory) {
  unsigned facts = 0;
  if (!m.hasFinderInfo) facts |= kFactFinderInfo;
  if (!m.hasCreateDate) facts |= kFactCreate;
  if (!m.hasBackupDate) facts |= kFactBackup;
  // A folder is not counted as lacking a fork, so its sidecar is not opened merely to look for
  // one.
  if (!isDirectory && !m.hasResourceFork) facts |= kFactResource;
  return facts;
}

}  // namespace

bool readMacMetadata(int dirFd, const char* folderPath, const char* name,
                     bool isDirectory, bool hasSidecar, MacMetadata* out) {
  *out = MacMetadata{};
  // One object serves all the reads of this entry, so the path, where needed, is built once.
  EntryAttrs attrs(dirFd, folderPath, name);

  // The one call an entry without metadata costs.
  char listSmall[1024];
  std::vector<char> listLarge;
  unsigned present = 0;
  ssize_t listed = attrs.list(listSmall, sizeof listSmall);
  if (listed > 0) {
    present = knownAttrs(listSmall, static_cast<size_t>(listed));
  } else if (listed < 0 && errno == ERANGE) {
    // The list outgrew the buffer, so its length is asked for and it is read again. If that fails
    // too, no attributes are taken as present, but a sidecar is still tried.
    const ssize_t need = attrs.list(nullptr, 0);
    if (need > 0) {
      listLarge.resize(static_cast<size_t>(need));
      listed = attrs.list(listLarge.data(), listLarge.size());
      if (listed > 0) present = knownAttrs(listLarge.data(), static_cast<size_t>(listed));
    }
  }
  if (present == 0 && !hasSidecar) return false;

  // Reused for each source. The parsers and readSidecar reset it when they accept data, and it is
  // merged just after success, so facts do not leak from one source into the next.
  MacMetadata source;
  uint8_t small[1024];
  std::vector<uint8_t> large;
  size_t size = 0;

  if (present & kHasNetatalkMetadata) {
    const uint8_t* v = attrs.read(kAttrNetatalkMetadata, small, sizeof small, large, &size);
    // The fork is left out of the mask, so a length given in this attribute does not stand in the
    // way of the sidecar or the fork attributes.
    if (v != nullptr && parseAppleDouble(v, size, &source))
      merge(source, kFactFinderInfo | kFactCreate | kFactBackup, out);
  }
  // This source has no creation date, so a missing creation date alone is not a reason to read it.
  if ((present & kHasAfpInfo) &&
      (missing(*out, isDirectory) & (kFactFinderInfo | kFactBackup))) {
    const uint8_t* v = attrs.read(kAttrAfpInfo, small, sizeof small, large, &size);
    if (v != nullptr && parseAfpInfo(v, size, &source))
      merge(source, kFactFinderInfo | kFactBackup, out);
  }
  if (hasSidecar && missing(*out, isDirectory) != 0 &&
      readSidecar(dirFd, name, &source))
    merge(source, missing(*out, isDirectory), out);

  if (!isDirectory) {
    // A resource fork attribute's size is the fork's logical length.
    for (const auto& [bit, attr] : {std::pair{kHasNetatalkResource, kAttrNetatalkResource},
                                    std::pair{kHasAfpResource, kAttrAfpResource}}) {
      // A fork length already taken from the sidecar, or from the first of these attributes, ends
      // the search.
      if (out->hasResourceFork || !(present & bit)) continue;
      const ssize_t r = attrs.get(attr, nullptr, 0);
      if (r >= 0) {
        out->hasResourceFork = true;
        out->resourceForkLength = static_cast<uint64_t>(r);
      }
    }
  }
  if (!out->hasFinderInfo && (present & kHasAppleFinderInfo)) {
    // The spare byte exposes a value that is too long: 33 bytes return 33, and more fail with
    // ERANGE, so exactly 32 are accepted.
    uint8_t bytes[kFinderInfoSize + 1];
    if (attrs.get(kAttrAppleFinderInfo, bytes, sizeof bytes) ==
        static_cast<ssize_t>(kFinderInfoSize))
      takeFinderInfo(bytes, out);
  }
  if (!isDirectory && !out->hasResourceFork && (present & kHasAppleResource)) {
    const ssize_t r = attrs.get(kAttrAppleResource, nullptr, 0);
    if (r >= 0) {
      out->hasResourceFork = true;
      out->resourceForkLength = static_cast<uint64_t>(r);
    }
  }
  // Attributes may be present and still give no fact, for instance when none parses, so the answer
  // comes from the flags.
  return out->hasFinderInfo || out->hasResourceFork || out->hasCreateDate ||
         out->hasBackupDate;
}

}  // namespace platform
