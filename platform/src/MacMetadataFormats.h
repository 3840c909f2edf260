// The layouts in which file servers keep Mac metadata on Linux for their
// Mac clients, and what the catalog makes of them: pure parsers of the
// AppleDouble header and object (netatalk's attribute, the "._NAME"
// sidecar) and of Samba's AfpInfo stream, the stored dates, and the stored
// big-endian Finder information in the catalog's host order. No I/O and no
// state: callable from any thread. The reader that finds these bytes is
// MacMetadataReader.h.
#pragma once

#include "ExportedApi.h"

#include <cstddef>
#include <cstdint>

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
// Stored Finder information (FileInfo or FolderInfo, then the extended
// record), and the file dates entry of an AppleDouble object.
inline constexpr size_t kFinderInfoSize = 32;
inline constexpr size_t kFileDatesSize = 16;

// Whether `size` bytes at `data` begin with a whole AppleDouble version 2
// header (kAppleDoubleHeaderSize bytes, the magic and the version): what
// makes a "._NAME" file a sidecar, whatever its entries hold.
bool isAppleDoubleHeader(const uint8_t* data, size_t size);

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

// Takes kFinderInfoSize bytes of stored Finder information into out.
void takeFinderInfo(const uint8_t* stored, MacMetadata* out);
// Takes the create and backup dates of an AppleDouble file dates entry
// (kFileDatesSize bytes: create, modify, backup, access) into out.
void takeFileDates(const uint8_t* entry, MacMetadata* out);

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

}  // namespace platform
