// Folders of empty files made fast (plain, or each entry with netatalk Mac
// metadata), a realistic folder (see makeRealisticFolder) and the bare loop
// that every figure is divided by: what the Google Benchmark programs and
// the timing driver of either width share.
#ifndef BENCH_FOLDERWORK_H
#define BENCH_FOLDERWORK_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The attribute netatalk (and Samba's default fruit:metadata) keeps.
inline constexpr const char* kNetatalkMetadata = "user.org.netatalk.Metadata";

enum class Contents { kPlain, kMetadata, kRealistic };
const char* contentsName(Contents contents);  // "plain", "metadata", "realistic"

// A valid AppleDouble version 2 header as netatalk stores it: a file-dates
// entry (8) and a Finder information entry (9) of type 'TEXT' creator
// 'ttxt', written byte by byte, big-endian.
std::vector<uint8_t> appleDoubleMetadata();

// Makes path (mode 0755) holding `entries` empty files "file-0000000", ...;
// with kMetadata each carries kNetatalkMetadata; kRealistic makes
// makeRealisticFolder's folder of kRealisticSeed. False, with a message on
// standard error, when a call fails (no attribute support, say).
bool makeFolder(const std::string& path, int64_t entries, Contents contents);

// What makeRealisticFolder made. The kinds partition the names on disk
// (files + folders + links + sidecars == names); hidden and the two
// metadata counts cut across them.
struct FolderShape {
  int64_t names = 0;          // on disk, as the bare loop and ls -U see them
  int64_t listed = 0;         // names less the sidecars: the class's Count
  int64_t files = 0;          // regular files other than sidecars
  int64_t folders = 0;
  int64_t links = 0;          // symbolic links, broken ones included
  int64_t brokenLinks = 0;
  int64_t hidden = 0;         // listed names that begin with "."
  int64_t nonAscii = 0;       // listed names with a byte above 0x7F (UTF-8)
  int64_t attributeMetadata = 0;  // entries carrying kNetatalkMetadata
  int64_t sidecars = 0;           // "._NAME" files, each beside its NAME
  int64_t dataBytes = 0;          // written into the files other than sidecars
};

inline constexpr uint64_t kRealisticSeed = 1;

// A folder as people's are, the same for the same entries and seed: the
// names (10 to 60 bytes; a sidecar's two more) built of words, some of them
// UTF-8 beyond ASCII, about 5 % hidden; about 2 % folders and 2 % symbolic
// links (a quarter of them broken), the rest files of 0 to 32 KB of bytes
// spread over sizes by powers of two, modes 0644, 0600 or 0755; about 5 %
// carrying Mac metadata as the tests write it (MacMetadataFixtures.h): half
// in kNetatalkMetadata (files and folders), half in a "._NAME" sidecar with
// a resource fork of up to 4 KB (files). Modification times spread over
// 2004 to 2024 with nanoseconds, access times from then to at most
// 2025-01-01, links' own times too (utimensat). `entries` counts the names
// on disk, sidecars included. Writes the data out (syncfs) before it
// returns, so that no writeback runs into the measurements. False, with a
// message on standard error, when a call fails; the shape, when not null,
// on success.
bool makeRealisticFolder(const std::string& path, int64_t entries, uint64_t seed,
                         FolderShape* shape);

// The names of the folder a listing holds: every name but "." and ".." and
// the sidecars "._NAME" whose NAME is there too, counted from one getdents64
// pass, independently of the platform layer. -1 when it cannot be opened.
int64_t listedEntries(const std::string& folder);

// What the bare loop does beside the statx of every entry.
enum class Extra { kNone, kMetadataAttribute };

// The bare loop: open the folder, getdents64 with the iterator's 32 KB
// buffer, one statx per entry relative to the folder's descriptor with
// AT_SYMLINK_NOFOLLOW and the platform layer's mask, single-threaded. With
// kMetadataAttribute also one read of kNetatalkMetadata per entry
// (getxattrat relative to the descriptor, the path form where the kernel
// lacks it). Returns the entries seen ("." and ".." left out), or -1 when
// the folder cannot be opened.
int64_t bareLoop(const std::string& folder, Extra extra = Extra::kNone);

// The bare loop without its stats: the folder's names read once with
// getdents64 (same buffer), as a listing's count must, on one thread.
// Returns the names seen ("." and ".." left out), or -1.
int64_t readNames(const std::string& folder);

// The bare loop on `threads` threads: the names read first with getdents64
// on the calling thread, then one statx per entry (as above) by each
// thread over its own contiguous share. Same result as bareLoop; for
// folders whose stats wait on something other than the processor (a slow
// FUSE server).
int64_t bareLoopThreaded(const std::string& folder, int threads);

}  // namespace bench

#endif  // BENCH_FOLDERWORK_H
