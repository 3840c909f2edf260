// Mac metadata kept on Linux by file servers for their Mac clients: Finder
// information, resource fork lengths and the Mac's own creation and backup
// dates, read from extended attributes and AppleDouble sidecar files.
//
// Three layers, usable on their own:
//  - pure parsers of the stored layouts (no I/O, bounds-checked);
//  - FolderNames, the set of a folder's names that decides which "._NAME"
//    entries are sidecars;
//  - readMacMetadata, which reads one entry's sources relative to its
//    folder's descriptor. It keeps no state but a process-wide "the kernel
//    lacks the *xattrat calls" flag, so any number of worker threads may
//    call it at once.
//
// Use by the iterator: add every name of the folder to a FolderNames before
// handing out or counting any entry; leave out the names for which
// isSidecar() holds, in both passes; for each entry of the fill pass, on its
// worker,
//   MacMetadata m;
//   if (readMacMetadata(dirFd, folderPath, name, isDir,
//                       names.hasSidecar(name), &m))
//     applyMacMetadata(m, isDir, statx.stx_blksize, &catalogInfo);
// after the catalog information was filled from statx.
#ifndef PLATFORM_MACMETADATA_H
#define PLATFORM_MACMETADATA_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>
#include <vector>

#include <platform/Files.h>

namespace platform {

// Seconds from 1904-01-01 to 2000-01-01 00:00:00 UTC.
inline constexpr int64_t kSeconds1904To2000 = 3029529600;
// A stored 2000-based date with this value means "no date".
inline constexpr uint32_t kNoDate2000 = 0x80000000u;

// What one entry's metadata says. Every fact has its own flag: a source may
// hold some facts and not others, and each fact comes from the first source
// that holds it.
struct MacMetadata {
  bool hasFinderInfo = false;
  bool hasResourceFork = false;
  bool hasCreateDate = false;
  bool hasBackupDate = false;
  // The 32 bytes as stored: big-endian FileInfo/FolderInfo then the
  // extended information. finderInfoToHost gives the catalog's layout.
  uint8_t finderInfo[32] = {};
  uint64_t resourceForkLength = 0;
  // Seconds since 1904-01-01 00:00:00 UTC.
  int64_t createSeconds1904 = 0;
  int64_t backupSeconds1904 = 0;
};

// ---------------------------------------------------------------------------
// Parsers. Each returns false, leaving *out unspecified, for data that does
// not parse; none reads outside [data, data + size).

// Where an AppleDouble header places the entries this layer uses.
struct AppleDoubleEntry {
  bool present = false;
  uint32_t offset = 0;
  uint32_t length = 0;
};
struct AppleDoubleLayout {
  AppleDoubleEntry resourceFork;  // entry 2
  AppleDoubleEntry fileDates;     // entry 8
  AppleDoubleEntry finderInfo;    // entry 9
};

inline constexpr uint32_t kAppleDoubleMagic = 0x00051607u;
inline constexpr uint32_t kAppleDoubleVersion2 = 0x00020000u;
inline constexpr size_t kAppleDoubleHeaderSize = 26;  // before descriptors
inline constexpr size_t kAfpInfoSize = 60;

// Checks an AppleDouble version 2 header whose first `size` bytes are at
// `data` and whose whole object is `totalSize` bytes (a sidecar file larger
// than the bytes read). Every descriptor must fit in `size`, every entry in
// `totalSize`; Finder information shorter than 32 bytes or file dates shorter
// than 16 do not parse. The first descriptor of an id wins.
bool parseAppleDoubleLayout(const uint8_t* data, size_t size,
                            uint64_t totalSize, AppleDoubleLayout* out);

// An AppleDouble object held whole in memory (the netatalk attribute, or a
// sidecar read in full): Finder information (first 32 bytes of entry 9),
// create and backup dates (entry 8), resource fork length (entry 2).
bool parseAppleDouble(const uint8_t* data, size_t size, MacMetadata* out);

// Samba's AFP_AfpInfo stream: "AFP\0", version, reserved, backup date,
// Finder information at offset 16. At least 60 bytes.
bool parseAfpInfo(const uint8_t* data, size_t size, MacMetadata* out);

// A stored 2000-based date as seconds since 1904; false for "no date".
bool seconds1904From2000(uint32_t stored, int64_t* seconds1904);

// Seconds since 1904 as a UTCDateTime with no fraction; false, and all
// zero, for a time before 1904 or beyond 48 bits of seconds.
bool utcDateTimeFromSeconds1904(int64_t seconds1904, UTCDateTime* out);

// The stored big-endian Finder information as FSCatalogInfo holds it: bytes
// 0-15 a FileInfo (or FolderInfo for a folder), 16-31 an ExtendedFileInfo
// (ExtendedFolderInfo), each field in host byte order.
void finderInfoToHost(const uint8_t stored[32], bool isDirectory,
                      uint8_t finderInfo[16], uint8_t extFinderInfo[16]);

// Writes the facts `m` holds into catalog information already filled from
// the file system, leaving the other fields as they are: Finder information
// in host order, resource fork sizes (physical: the logical length rounded
// up to `blockSize`; none for a folder), the Mac's creation date in place of
// the birth time, and the backup date.
void applyMacMetadata(const MacMetadata& m, bool isDirectory, uint32_t blockSize,
                      FSCatalogInfo* info);

// Finder flags (bytes 8-9 in both layouts) of stored Finder information.
uint16_t storedFinderFlags(const uint8_t stored[32]);

// ---------------------------------------------------------------------------
// The sidecar rule.
//
// "._NAME" beside "NAME" in one folder is NAME's metadata, not an entry;
// "._NAME" without NAME is an ordinary entry. Whether "._NAME" is a sidecar
// depends on names anywhere in the folder, and a batch read may hold one
// without the other, so the iterator adds every name of the folder before it
// counts or hands out any entry (the count needs all names anyway). The set
// is built on one thread; once built, its const members may be called from
// any number of threads.
class FolderNames {
 public:
  void reserve(size_t names, size_t nameBytes);
  // Adds a name (duplicates and the empty name are ignored).
  void add(std::string_view name);
  bool contains(std::string_view name) const;
  // For a name of the folder: whether it is "._NAME" with NAME in the set,
  // so that it is left out of the listing. "._", "._." and "._.." are never
  // sidecars.
  bool isSidecar(std::string_view name) const;
  // Whether "._" + name is in the set and is `name`'s sidecar: what
  // readMacMetadata's hasSidecar wants. Allocates nothing.
  bool hasSidecar(std::string_view name) const;
  size_t size() const { return count_; }

 private:
  struct Entry {
    size_t offset;
    uint32_t length;
    uint32_t hash;
  };
  bool find(uint32_t hash, std::string_view prefix,
            std::string_view name) const;
  void grow();

  std::vector<char> bytes_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry index + 1; 0 is empty
  size_t count_ = 0;
};

// ---------------------------------------------------------------------------
// Reading one entry's metadata.

// The reader's system calls go through the platform's table (SystemCalls.h:
// listxattrat, getxattrat, llistxattr, lgetxattr, openat, fstat, pread,
// close), so tests count them or inject failures there.
// Forgets that the *at forms gave ENOSYS (for tests that inject it).
void resetMetadataSyscallProbe();

// The attribute names, in the order their sources are tried.
inline constexpr const char kAttrNetatalkMetadata[] = "user.org.netatalk.Metadata";
inline constexpr const char kAttrAfpInfo[] = "user.DosStream.AFP_AfpInfo:$DATA";
inline constexpr const char kAttrNetatalkResource[] = "user.org.netatalk.ResourceFork";
inline constexpr const char kAttrAfpResource[] = "user.DosStream.AFP_Resource:$DATA";
inline constexpr const char kAttrAppleFinderInfo[] = "user.com.apple.FinderInfo";
inline constexpr const char kAttrAppleResource[] = "user.com.apple.ResourceFork";

// Reads the metadata of entry `name` of the folder open as `dirFd`.
// `folderPath` (may be null) is the folder's path, used only where the
// kernel lacks listxattrat/getxattrat. `hasSidecar` says whether "._name"
// is in the folder (FolderNames::hasSidecar); the reader never looks for it
// itself. Facts come from the first source holding them, in this order:
//   Finder information: netatalk metadata, AfpInfo, sidecar, FinderInfo
//   create date:        netatalk metadata, sidecar
//   backup date:        netatalk metadata, AfpInfo, sidecar
//   resource fork:      sidecar, netatalk fork, AFP_Resource, ResourceFork
//                       (not for folders)
// A source that does not parse or cannot be read is skipped. An entry with
// no attributes and no sidecar costs one system call. Returns whether any
// fact was found.
bool readMacMetadata(int dirFd, const char* folderPath, const char* name,
                     bool isDirectory, bool hasSidecar, MacMetadata* out);

}  // namespace platform

#endif  // PLATFORM_MACMETADATA_H
