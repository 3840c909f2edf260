// Mac metadata written byte by byte (big-endian), and a folder of every case with what a Mac client sees of each.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FileWriter.h"

// Shared by the platform and plugin tests; needs only the C and C++
// libraries and the file writer.
namespace mac_fixtures {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v & 0xFF));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v >> 16));
  put16(b, uint16_t(v & 0xFFFF));
}
inline void set32(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}

// The four-character code as the File Manager gives it in host order.
inline uint32_t fourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Finder flags and extended Finder flags this folder uses.
inline constexpr uint16_t kIsInvisible = 0x4000;
inline constexpr uint16_t kHasBundle = 0x2000;
inline constexpr uint16_t kExtensionHidden = 0x0010;  // extended flags

// Seconds from 1970 to 2000 and from 1904 to 1970.
inline constexpr int64_t kUnix2000 = 946684800;
inline constexpr int64_t kMac1904ToUnix = 2082844800;
inline constexpr uint32_t kNoDate = 0x80000000u;

// Unix time as stored: signed seconds since 2000-01-01 00:00:00 UTC.
inline uint32_t stored2000(int64_t unixSeconds) {
  return uint32_t(int32_t(unixSeconds - kUnix2000));
}
// Unix time as the catalog's seconds since 1904-01-01 00:00:00 UTC.
inline uint64_t mac1904(int64_t unixSeconds) { return uint64_t(unixSeconds + kMac1904ToUnix); }

// 32 bytes of Finder information: type and creator (a folder's window
// bounds in the same bytes), Finder flags at 8, location (v 0x0102, h
// 0x0304) at 10; extended flags at 24, put-away folder 0x11223344 at 28.
inline Bytes finderInfo(uint32_t type, uint32_t creator, uint16_t flags,
                        uint16_t extendedFlags = 0) {
  Bytes b;
  put32(b, type);
  put32(b, creator);
  put16(b, flags);
  put16(b, 0x0102);
  put16(b, 0x0304);
  put16(b, 0);
  b.insert(b.end(), 8, 0);  // reserved, or a folder's scroll position
  put16(b, extendedFlags);
  put16(b, 0);
  put32(b, 0x11223344);
  return b;
}

// Entry 8: create, modify, backup, access, each a stored 2000-based date.
inline Bytes fileDates(uint32_t create, uint32_t modify, uint32_t backup, uint32_t access) {
  Bytes b;
  put32(b, create);
  put32(b, modify);
  put32(b, backup);
  put32(b, access);
  return b;
}

struct AdEntry {
  uint32_t id;
  Bytes data;
};

// An AppleDouble version 2 object: magic, version, 16 filler bytes, the
// count, the 12-byte descriptors, then each entry's data in order.
inline Bytes appleDouble(const std::vector<AdEntry>& entries) {
  Bytes b;
  put32(b, 0x00051607);
  put32(b, 0x00020000);
  b.insert(b.end(), 16, 0);
  put16(b, uint16_t(entries.size()));
  uint32_t offset = uint32_t(26 + 12 * entries.size());
  for (const AdEntry& e : entries) {
    put32(b, e.id);
    put32(b, offset);
    put32(b, uint32_t(e.data.size()));
    offset += uint32_t(e.data.size());
  }
  for (const AdEntry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

// The netatalk attribute: Finder information, a comment and the dates.
inline Bytes netatalkMetadata(const Bytes& finder, int64_t createUnix, int64_t backupUnix) {
  return appleDouble({{9, finder},
                      {4, Bytes(8, 'c')},
                      {8, fileDates(stored2000(createUnix), stored2000(createUnix + 60),
                                    stored2000(backupUnix), kNoDate)}});
}

// Samba's AFP_AfpInfo stream: "AFP\0", version, reserved, backup date,
// Finder information, 12 bytes of ProDOS information and reserved.
inline Bytes afpInfo(const Bytes& finder, int64_t backupUnix) {
  Bytes b{'A', 'F', 'P', 0};
  put32(b, 0x00010000);
  put32(b, 0);
  put32(b, stored2000(backupUnix));
  b.insert(b.end(), finder.begin(), finder.end());
  b.insert(b.end(), 12, 0);
  return b;
}

// A "._NAME" file: Finder information followed by an attribute block (as
// macOS writes it), then the resource fork.
inline Bytes sidecar(const Bytes& finder, size_t resourceForkLength) {
  Bytes f = finder;
  f.insert(f.end(), 100, 0xAB);
  return appleDouble({{9, f}, {2, Bytes(resourceForkLength, 0x5A)}});
}

// Malformed forms of an AppleDouble object.
inline Bytes truncatedTo(Bytes b, size_t size) {
  b.resize(size);
  return b;
}
inline Bytes withBadMagic(Bytes b) {
  set32(b, 0, 0x00051600);
  return b;
}
// The first descriptor's offset points past the end of the data.
inline Bytes withDescriptorPastEnd(Bytes b) {
  set32(b, 26 + 4, uint32_t(b.size()));
  return b;
}
// A count of 65535 descriptors in an object that holds a few.
inline Bytes withCount65535(Bytes b) {
  b[24] = 0xFF;
  b[25] = 0xFF;
  return b;
}

// The bytes as the file writer takes them.
inline std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Dates the fixtures store.
inline constexpr int64_t kCreateUnix = 1000000000;  // 2001-09-09 01:46:40 UTC
inline constexpr int64_t kBackupUnix = 946598400;   // 1999-12-31 00:00:00 UTC

// What a Mac client sees for one name of the fixture folder.
struct Expected {
  std::string name;
  bool listed;           // false for a sidecar beside its file
  bool folder;
  uint32_t type;         // host order; 0 where no metadata says
  uint32_t creator;
  uint16_t finderFlags;
  uint16_t extendedFlags;
  uint64_t rsrcLength;   // logical
  int64_t createUnix;    // 0: none from the metadata (the birth time stays)
  int64_t backupUnix;    // 0: no backup date
  bool package;
  std::string displayName;
};

// Writes every case into folder (which must exist and keep user
// attributes) and returns what each name should report, in no order;
// throws as the file writer does.
// Cases: netatalk metadata; Samba's AfpInfo stream; a "._" sidecar with a
// 1,000-byte resource fork (the sidecar not listed); a sidecar without its
// file (listed); a "._NAME" beside its file that is no AppleDouble file
// (listed); an .app folder and a plain folder with kHasBundle; the
// extension-hidden bit; malformed sources of each kind with the next source
// used; a symbolic link and a file without any metadata.
inline void writeFixtureFolder(const std::string& folder, std::vector<Expected>* expected) {
  using namespace test_helpers;
  auto at = [&](const std::string& name) { return folder + "/" + name; };
  const char* kMeta = "user.org.netatalk.Metadata";
  const char* kAfp = "user.DosStream.AFP_AfpInfo:$DATA";
  const char* kAppleFinder = "user.com.apple.FinderInfo";
  const char* kNetatalkFork = "user.org.netatalk.ResourceFork";
  Bytes text = finderInfo(fourCC("TEXT"), fourCC("ttxt"), kIsInvisible);
  Bytes good = finderInfo(fourCC("GOOD"), fourCC("next"), 0);
  Bytes netatalk = netatalkMetadata(text, kCreateUnix, kBackupUnix);
  auto file = [&](const std::string& name, const Bytes& content = {}) {
    writeFile(at(name), asString(content));
  };
  auto dir = [&](const std::string& name) { makeFolder(at(name)); };
  auto attr = [&](const std::string& name, const char* a, const Bytes& v) {
    setAttribute(at(name), a, asString(v));
  };
  std::vector<Expected> e;
  const uint32_t TEXT = fourCC("TEXT"), ttxt = fourCC("ttxt");
  const uint32_t GOOD = fourCC("GOOD"), next = fourCC("next");

  file("netatalk.txt");
  attr("netatalk.txt", kMeta, netatalk);
  e.push_back({"netatalk.txt", true, false, TEXT, ttxt, kIsInvisible, 0, 0, kCreateUnix,
               kBackupUnix, false, "netatalk.txt"});

  file("samba.txt");
  attr("samba.txt", kAfp, afpInfo(text, kBackupUnix));
  e.push_back({"samba.txt", true, false, TEXT, ttxt, kIsInvisible, 0, 0, 0, kBackupUnix, false,
               "samba.txt"});

  file("forked", Bytes{'d', 'a', 't', 'a'});
  file("._forked", sidecar(finderInfo(fourCC("rsrc"), fourCC("RSED"), 0), 1000));
  e.push_back({"forked", true, false, fourCC("rsrc"), fourCC("RSED"), 0, 0, 1000, 0, 0, false,
               "forked"});
  e.push_back({"._forked", false, false, 0, 0, 0, 0, 0, 0, 0, false, ""});

  file("._orphan", sidecar(finderInfo(fourCC("rsrc"), fourCC("RSED"), 0), 1000));
  e.push_back({"._orphan", true, false, 0, 0, 0, 0, 0, 0, 0, false, "._orphan"});

  dir("Tool.app");
  attr("Tool.app", kMeta, netatalkMetadata(finderInfo(0, 0, kHasBundle),
                                           kCreateUnix, kBackupUnix));
  e.push_back({"Tool.app", true, true, 0, 0, kHasBundle, 0, 0, kCreateUnix, kBackupUnix, true,
               "Tool"});

  dir("Plain Folder");
  attr("Plain Folder", kAfp, afpInfo(finderInfo(0, 0, kHasBundle), kBackupUnix));
  e.push_back({"Plain Folder", true, true, 0, 0, kHasBundle, 0, 0, 0, kBackupUnix, true,
               "Plain Folder"});

  file("report.pdf");
  attr("report.pdf", kAppleFinder, finderInfo(fourCC("PDF "), fourCC("prvw"), 0, kExtensionHidden));
  e.push_back({"report.pdf", true, false, fourCC("PDF "), fourCC("prvw"), 0, kExtensionHidden,
               0, 0, 0, false, "report"});

  // Each malformed netatalk attribute is passed over for the AfpInfo stream.
  struct Bad {
    const char* name;
    Bytes value;
  };
  const Bad kBad[] = {
      {"bad-magic", withBadMagic(netatalk)},
      {"truncated", truncatedTo(netatalk, 40)},
      {"past-end", withDescriptorPastEnd(netatalk)},
      {"count-65535", withCount65535(netatalk)},
  };
  for (const Bad& b : kBad) {
    file(b.name);
    attr(b.name, kMeta, b.value);
    attr(b.name, kAfp, afpInfo(good, kBackupUnix));
    e.push_back({b.name, true, false, GOOD, next, 0, 0, 0, 0, kBackupUnix, false, b.name});
  }
  // A short AfpInfo stream is passed over for the macOS attribute.
  file("short-afp");
  attr("short-afp", kAfp, truncatedTo(afpInfo(text, kBackupUnix), 59));
  attr("short-afp", kAppleFinder, good);
  e.push_back({"short-afp", true, false, GOOD, next, 0, 0, 0, 0, 0, false, "short-afp"});
  // A sidecar whose header is whole but whose entries are not gives
  // nothing, and is still its file's sidecar; the resource fork then comes
  // from the netatalk attribute.
  file("bad-sidecar");
  file("._bad-sidecar", withDescriptorPastEnd(sidecar(text, 1000)));
  attr("bad-sidecar", kNetatalkFork, Bytes(77, 0x11));
  e.push_back({"bad-sidecar", true, false, 0, 0, 0, 0, 77, 0, 0, false, "bad-sidecar"});
  e.push_back({"._bad-sidecar", false, false, 0, 0, 0, 0, 0, 0, 0, false, ""});
  // A "._NAME" without the AppleDouble magic is no sidecar but an entry of
  // its own, and lends its file nothing.
  file("no-magic");
  file("._no-magic", withBadMagic(sidecar(text, 1000)));
  e.push_back({"no-magic", true, false, 0, 0, 0, 0, 0, 0, 0, false, "no-magic"});
  e.push_back({"._no-magic", true, false, 0, 0, 0, 0, 0, 0, 0, false, "._no-magic"});

  makeSymlink(at("link"), "netatalk.txt");
  e.push_back({"link", true, false, fourCC("slnk"), fourCC("rhap"), 0, 0, 0, 0, 0, false, "link"});
  file("plain.txt", Bytes{'a', 'b', 'c'});
  e.push_back({"plain.txt", true, false, 0, 0, 0, 0, 0, 0, 0, false, "plain.txt"});
  if (expected != nullptr) *expected = std::move(e);
}

// "._NAME" entries of every kind, each beside its NAME but the last, as
// writeSidecarKinds makes them: only a regular file that begins with an
// AppleDouble header is folded into its NAME ("f", which takes the Finder
// type SIDE from it); ls -A lists every other one as what it is.
struct SidecarKind {
  const char* label;
  std::string name;
  bool folded;
};
inline constexpr const char* kSidecarOwners[] = {"a", "b", "c", "d", "e", "f", "g"};

// Writes the kinds into folder, which must exist; throws as the file
// writer does.
inline std::vector<SidecarKind> writeSidecarKinds(const std::string& folder) {
  using namespace test_helpers;
  auto at = [&](const std::string& name) { return folder + "/" + name; };
  const Bytes appleDoubleFile = sidecar(finderInfo(fourCC("SIDE"), fourCC("CAR "), 0), 100);
  for (const char* owner : kSidecarOwners) writeFile(at(owner), "owner");
  writeFile(at("._a"), "plain text, not AppleDouble");
  writeFile(at("._b"), "");
  if (mkfifo(at("._c").c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + at("._c"));
  makeFolder(at("._d"));
  makeFolder(at("._d/deep"));
  writeFile(at("._d/deep/important.txt"), "keep");
  writeFile(at("ad-target"), asString(appleDoubleFile));
  makeSymlink(at("._e"), "ad-target");
  writeFile(at("._f"), asString(appleDoubleFile));
  writeFile(at("._g"), asString(truncatedTo(appleDoubleFile, 20)));
  writeFile(at("._x"), asString(appleDoubleFile));
  return {
      {"text file", "._a", false},
      {"empty file", "._b", false},
      {"fifo", "._c", false},
      {"folder with contents", "._d", false},
      {"link to an AppleDouble file", "._e", false},
      {"AppleDouble file", "._f", true},
      {"AppleDouble header cut short", "._g", false},
      {"AppleDouble file without its NAME", "._x", false},
  };
}

}  // namespace mac_fixtures
