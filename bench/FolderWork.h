// Folders of empty files made fast (plain, or each entry with netatalk Mac
// metadata) and the bare loop that every figure is divided by: what the
// Google Benchmark programs and the timing driver of either width share.
#ifndef BENCH_FOLDERWORK_H
#define BENCH_FOLDERWORK_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The attribute netatalk (and Samba's default fruit:metadata) keeps.
inline constexpr const char* kNetatalkMetadata = "user.org.netatalk.Metadata";

enum class Contents { kPlain, kMetadata };
const char* contentsName(Contents contents);  // "plain", "metadata"

// A valid AppleDouble version 2 header as netatalk stores it: a file-dates
// entry (8) and a Finder information entry (9) of type 'TEXT' creator
// 'ttxt', written byte by byte, big-endian.
std::vector<uint8_t> appleDoubleMetadata();

// Makes path (mode 0755) holding `entries` empty files "file-0000000", ...;
// with kMetadata each carries kNetatalkMetadata. False, with a message on
// standard error, when a call fails (no attribute support, say).
bool makeFolder(const std::string& path, int64_t entries, Contents contents);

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
