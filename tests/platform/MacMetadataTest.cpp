// Mac metadata: the AppleDouble and AfpInfo parsers, Finder information, dates, sidecars, the reader on real files.
#include "MacMetadataFormats.h"
#include "MacMetadataReader.h"
#include "SidecarNames.h"
#include <platform/testing/SystemCalls.h>

#include "Environment.h"
#include "MacMetadataFixtures.h"
#include "TempFolder.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::MacMetadata;
using mac_fixtures::Bytes;
using mac_fixtures::kBackupUnix;
using mac_fixtures::kCreateUnix;
using mac_fixtures::mac1904;
using mac_fixtures::put16;
using mac_fixtures::put32;
using mac_fixtures::set32;
using mac_fixtures::stored2000;

// Finder information of a file: 'TEXT'/'ttxt', invisible, at (v 0x0102,
// h 0x0304); extended flags 0x0100 and put-away folder 0x11223344.
Bytes textFinderInfo(const char* type = "TEXT", uint16_t flags = 0x4000) {
  // Builds the 32 stored bytes, high byte first: 16 of file information, then 16 of extended
  // information. The type must point to at least four characters; exactly four are taken, without
  // a terminator.
  Bytes b;
  for (const char* c = type; c != type + 4; ++c) b.push_back(static_cast<uint8_t>(*c));
  for (char c : {'t', 't', 'x', 't'}) b.push_back(static_cast<uint8_t>(c));
  put16(b, flags);
  put16(b, 0x0102);
  put16(b, 0x0304);
  put16(b, 0x0000);
  // Read as a signed 16-bit number this is -2, which the host order test uses to see that the
  // reserved words are converted one by one.
  put16(b, 0xFFFE);  // reserved1[0..3]
  put16(b, 0x0002);
  put16(b, 0x0003);
  put16(b, 0x0004);
  put16(b, 0x0100);  // extended flags
  put16(b, 0x0000);
  put32(b, 0x11223344);
  return b;
}

using mac_fixtures::appleDouble;
using mac_fixtures::fileDates;

// The netatalk attribute: Finder information, a comment, the file dates.
Bytes netatalkMetadata(const char* type = "TEXT", uint16_t flags = 0x4000) {
  // The comment entry stands between the other two, so a parser must step over an entry it does
  // not use and still reach the dates. The last date holds the "no date" value 0x80000000.
  return appleDouble({{9, textFinderInfo(type, flags)},
                      {4, Bytes(8, 'c')},
                      {8, fileDates(stored2000(kCreateUnix), stored2000(kCreateUnix + 60),
                                    stored2000(kBackupUnix), 0x80000000)}});
}

// A sidecar: Finder information followed by an attribute block, then a
// 1,000-byte resource fork.
Bytes sidecarFile(const char* type = "TEXT", size_t rsrc = 1000) {
  // The Finder entry grows to 132 bytes, of which the first 32 are Finder information. The 0xAB
  // filler would show up in a comparison if a parser took its bytes from elsewhere in the entry.
  Bytes finder = textFinderInfo(type);
  finder.insert(finder.end(), 100, 0xAB);
  return appleDouble({{9, finder}, {2, Bytes(rsrc, 0x5A)}});
}

// The record has a fixed size: four 4-byte fields, with the backup date at offset 12, then 32
// bytes of Finder information from offset 16 and 12 bytes of zeros, 60 in all.
Bytes afpInfo(const char* type = "TEXT", uint32_t backup = stored2000(kBackupUnix)) {
  Bytes b{'A', 'F', 'P', 0};
  put32(b, 0x00010000);
  put32(b, 0);
  put32(b, backup);
  Bytes f = textFinderInfo(type);
  b.insert(b.end(), f.begin(), f.end());
  b.insert(b.end(), 12, 0);  // ProDOS information and reserved
  return b;
}

// Takes the bytes by value, so the caller's valid object stays as it was and one object can serve
// many damaged cases. It overwrites four bytes in place and does not change the size.
Bytes with32(Bytes b, size_t at, uint32_t v) {
  set32(b, at, v);
  return b;
}
Bytes truncated(Bytes b, size_t size) {
  b.resize(size);
  return b;
}
// Bytes 24 and 25 of the header hold the number of descriptors, high byte first. The descriptors
// themselves are not changed, so the header then promises more than the object has.
Bytes withCount(Bytes b, uint16_t count) {
  b[24] = count >> 8;
  b[25] = count & 0xFF;
  return b;
}

// The length is given because no terminator follows the four bytes. Whether Finder information was
// found at all is for the caller to check.
std::string typeOf(const MacMetadata& m) {
  return std::string(reinterpret_cast<const char*>(m.finderInfo), 4);
}

// --- Parsers. ---------------------------------------------------------------

TEST(MacMetadataParse, NetatalkMetadataGivesFinderInfoAndDates) {
  const Bytes ad = netatalkMetadata();
  MacMetadata m;
  ASSERT_TRUE(platform::parseAppleDouble(ad.data(), ad.size(), &m));
  ASSERT_TRUE(m.hasFinderInfo);
  const Bytes finder = textFinderInfo();
  EXPECT_EQ(0, memcmp(m.finderInfo, finder.data(), 32));
  EXPECT_EQ(0x4000, platform::storedFinderFlags(m.finderInfo) & kIsInvisible);
  ASSERT_TRUE(m.hasCreateDate);
  EXPECT_EQ(mac1904(kCreateUnix), m.createSeconds1904);
  ASSERT_TRUE(m.hasBackupDate);
  EXPECT_EQ(mac1904(kBackupUnix), m.backupSeconds1904);
  EXPECT_FALSE(m.hasResourceFork);
}

TEST(MacMetadataParse, NoDateMarkerLeavesDateOut) {
  // Creation and backup hold the marker, the other two dates hold 0. Zero is a real date, the
  // start of 2000, so the marker is the one value that means no date. The parse itself still
  // succeeds.
  const Bytes ad = appleDouble({{8, fileDates(0x80000000, 0, 0x80000000, 0)}});
  MacMetadata m;
  ASSERT_TRUE(platform::parseAppleDouble(ad.data(), ad.size(), &m));
  EXPECT_FALSE(m.hasCreateDate);
  EXPECT_FALSE(m.hasBackupDate);
  EXPECT_FALSE(m.hasFinderInfo);
}

TEST(MacMetadataParse, SidecarGivesResourceForkLengthAndFirst32FinderBytes) {
  const Bytes ad = sidecarFile();
  MacMetadata m;
  ASSERT_TRUE(platform::parseAppleDouble(ad.data(), ad.size(), &m));
  ASSERT_TRUE(m.hasResourceFork);
  EXPECT_EQ(1000u, m.resourceForkLength);
  ASSERT_TRUE(m.hasFinderInfo);
  EXPECT_EQ(0, memcmp(m.finderInfo, textFinderInfo().data(), 32));

  // Only the header in hand: entries are checked against the whole size.
  platform::AppleDoubleLayout layout;
  // The data length passed is 50 bytes, the header and two descriptors, while the third argument
  // gives the size of the whole file. That is how a fork's length can be learned without reading
  // the fork.
  ASSERT_TRUE(platform::parseAppleDoubleLayout(ad.data(), 26 + 2 * 12, ad.size(), &layout));
  EXPECT_TRUE(layout.resourceFork.present);
  EXPECT_EQ(1000u, layout.resourceFork.length);
  // The entries follow the 50 bytes of header and descriptors in order: the Finder entry takes
  // 132, so the fork begins at 182.
  EXPECT_EQ(26u + 24 + 132, layout.resourceFork.offset);
  // The same bytes in hand, but a file one byte shorter: the fork would now end past the end of
  // the file, so the layout is refused.
  EXPECT_FALSE(platform::parseAppleDoubleLayout(ad.data(), 26 + 24, ad.size() - 1, &layout));
}

TEST(MacMetadataParse, AfpInfoGivesFinderInfoAndBackupDate) {
  const Bytes afp = afpInfo();
  ASSERT_EQ(60u, afp.size());
  MacMetadata m;
  ASSERT_TRUE(platform::parseAfpInfo(afp.data(), afp.size(), &m));
  EXPECT_EQ(0, memcmp(m.finderInfo, textFinderInfo().data(), 32));
  ASSERT_TRUE(m.hasBackupDate);
  EXPECT_EQ(mac1904(kBackupUnix), m.backupSeconds1904);
  EXPECT_FALSE(m.hasCreateDate);

  const Bytes none = afpInfo("TEXT", 0x80000000);
  // The record still carries the backup date of the parse before, so the parser has to clear old
  // facts and not merely skip the marker.
  ASSERT_TRUE(platform::parseAfpInfo(none.data(), none.size(), &m));
  EXPECT_FALSE(m.hasBackupDate);
}

enum class Parser { appleDouble, afpInfo };
// One damaged object and the parser it is given to. The choice of parser also lets each format be
// fed to the other's parser.
struct MalformedCase {
  const char* label;
  Parser parser;
  Bytes data;
};

TEST(MacMetadataParse, MalformedSourcesDoNotParse) {
  const Bytes ad = netatalkMetadata();
  const Bytes side = sidecarFile();
  // The first descriptor starts at byte 26, with its offset at 30 and its length at 34. In the
  // wrapping case 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would pass a check of the sum. With
  // one descriptor too many, the second is read out of the Finder information, and its offset, the
  // bytes 'ttxt', lies far past the end.
  const MalformedCase cases[] = {
      {"empty", Parser::appleDouble, {}},
      {"header cut short", Parser::appleDouble, truncated(ad, 25)},
      {"descriptors cut short", Parser::appleDouble, truncated(ad, 26 + 12 + 5)},
      {"last entry cut short", Parser::appleDouble, truncated(ad, ad.size() - 1)},
      {"sidecar fork cut short", Parser::appleDouble, truncated(side, side.size() - 1)},
      {"bad magic", Parser::appleDouble, with32(ad, 0, 0x00051600)},
      {"version 1", Parser::appleDouble, with32(ad, 4, 0x00010000)},
      {"offset past the end", Parser::appleDouble, with32(ad, 26 + 4, 0x00100000)},
      {"length past the end", Parser::appleDouble, with32(ad, 26 + 8, 0x00100000)},
      {"offset + length wraps 32 bits", Parser::appleDouble,
       with32(with32(ad, 26 + 4, 0xFFFFFFF0), 26 + 8, 0x20)},
      {"Finder info too short", Parser::appleDouble, appleDouble({{9, Bytes(31, 0)}})},
      {"dates too short", Parser::appleDouble, appleDouble({{8, Bytes(15, 0)}})},
      {"65535 descriptors", Parser::appleDouble, withCount(ad, 65535)},
      {"one descriptor too many", Parser::appleDouble,
       withCount(appleDouble({{9, textFinderInfo()}}), 2)},
      {"AfpInfo empty", Parser::afpInfo, {}},
      {"AfpInfo truncated", Parser::afpInfo, truncated(afpInfo(), 59)},
      {"AfpInfo bad signature", Parser::afpInfo, with32(afpInfo(), 0, 0x41465000 | 'Q')},
      {"AfpInfo given AppleDouble", Parser::afpInfo, ad},
      {"AppleDouble given AfpInfo", Parser::appleDouble, afpInfo()},
  };
  for (const MalformedCase& c : cases) {
    // An exactly sized heap copy, so that a read past the end is caught
    // under the address sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.data.size() + 1]);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for a
    // length of 0.
    if (!c.data.empty()) memcpy(copy.get(), c.data.data(), c.data.size());
    MacMetadata m;
    const bool parsed = c.parser == Parser::appleDouble
                            ? platform::parseAppleDouble(copy.get(), c.data.size(), &m)
                            : platform::parseAfpInfo(copy.get(), c.data.size(), &m);
    EXPECT_FALSE(parsed) << c.label;
  }
}

// Every cut of a valid object before its end fails, without a read past it.
TEST(MacMetadataParse, EveryTruncationIsRejected) {
  // In both objects the last entry ends at the last byte, so dropping even one byte breaks that
  // entry. An object with spare bytes at its end would not suit this test.
  for (const Bytes& whole : {netatalkMetadata(), sidecarFile()}) {
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      // Each cut gets its own allocation, so that a read past it leaves the heap block instead of
      // landing in the rest of the whole object. For a cut of 0 the parser gets a length of 0 and
      // perhaps a null pointer.
      std::vector<uint8_t> copy(whole.begin(), whole.begin() + cut);
      copy.shrink_to_fit();
      MacMetadata m;
      EXPECT_FALSE(platform::parseAppleDouble(copy.data(), copy.size(), &m)) << cut;
    }
  }
}

// --- Host order and dates. -------------------------------------------------

// Natural alignment already gives the 16-byte Mac layouts (checked below).
struct HostFileInfo {
  uint32_t fileType, fileCreator;
  uint16_t finderFlags;
  int16_t v, h;
  uint16_t reservedField;
};
// The window rectangle takes the eight bytes where a file has type and creator. From the flags at
// byte 8 on, the layout is the same as a file's.
struct HostFolderInfo {
  int16_t top, left, bottom, right;
  uint16_t finderFlags;
  int16_t v, h;
  uint16_t reservedField;
};
// The second half of a file's Finder information. The extended flags lie at byte 8 and the
// put-away folder at byte 12, as they do for a folder.
struct HostExtFileInfo {
  int16_t reserved1[4];
  uint16_t extendedFinderFlags;
  int16_t reserved2;
  int32_t putAwayFolderID;
};
// Differs from the file's form in the first eight bytes: two scroll positions and one 4-byte value
// instead of four 2-byte words. The two therefore need different byte swaps.
struct HostExtFolderInfo {
  int16_t scrollV, scrollH;
  int32_t reserved1;
  uint16_t extendedFinderFlags;
  int16_t reserved2;
  int32_t putAwayFolderID;
};
// The tests copy exactly 16 bytes into each struct; padding from the compiler would shift the
// fields and make the comparisons meaningless.
static_assert(sizeof(HostFileInfo) == 16 && sizeof(HostFolderInfo) == 16 &&
              sizeof(HostExtFileInfo) == 16 && sizeof(HostExtFolderInfo) == 16);

TEST(MacMetadataHostOrder, FileInfoFieldsInHostOrder) {
  const Bytes stored = textFinderInfo();
  uint8_t fi[16], ext[16];
  // The false chooses the file layout. The 32 stored bytes are split into two halves of 16, each
  // converted field by field.
  platform::finderInfoToHost(stored.data(), false, fi, ext);
  HostFileInfo f;
  HostExtFileInfo x;
  // Copying into the structs avoids reading a byte array through a pointer of another type, which
  // the language does not allow and which may be misaligned.
  memcpy(&f, fi, 16);
  memcpy(&x, ext, 16);
  EXPECT_EQ(0x54455854u, f.fileType);     // 'TEXT'
  EXPECT_EQ(0x74747874u, f.fileCreator);  // 'ttxt'
  EXPECT_EQ(0x4000, f.finderFlags);
  EXPECT_EQ(0x0102, f.v);
  EXPECT_EQ(0x0304, f.h);
  EXPECT_EQ(0, f.reservedField);
  EXPECT_EQ(-2, x.reserved1[0]);
  EXPECT_EQ(2, x.reserved1[1]);
  EXPECT_EQ(4, x.reserved1[3]);
  EXPECT_EQ(0x0100, x.extendedFinderFlags);
  EXPECT_EQ(0x11223344, x.putAwayFolderID);
}

TEST(MacMetadataHostOrder, FolderInfoFieldsInHostOrder) {
  Bytes stored;
  put16(stored, 10);      // window top
  put16(stored, 20);      // left
  put16(stored, 0xFF38);  // bottom, -200
  put16(stored, 400);     // right
  put16(stored, 0x2000);  // has bundle
  put16(stored, 0xFFFF);  // location v, -1
  put16(stored, 0x0203);  // h
  put16(stored, 0);
  put16(stored, 0x0011);  // scroll v
  put16(stored, 0x0022);  // scroll h
  put32(stored, 0xA1B2C3D4);
  put16(stored, 0x0004);  // extended flags
  put16(stored, 0);
  put32(stored, 0x00000102);
  ASSERT_EQ(32u, stored.size());
  uint8_t fi[16], ext[16];
  // The true chooses the folder layout, which decides the size of each swap. The bytes A1 B2 C3 D4
  // are one 4-byte value here; swapped as two halves, as for a file, they would read 0xC3D4A1B2 on
  // a little-endian host.
  platform::finderInfoToHost(stored.data(), true, fi, ext);
  HostFolderInfo f;
  HostExtFolderInfo x;
  memcpy(&f, fi, 16);
  memcpy(&x, ext, 16);
  EXPECT_EQ(10, f.top);
  EXPECT_EQ(20, f.left);
  EXPECT_EQ(-200, f.bottom);
  EXPECT_EQ(400, f.right);
  EXPECT_EQ(kHasBundle, f.finderFlags);
  EXPECT_EQ(-1, f.v);
  EXPECT_EQ(0x0203, f.h);
  EXPECT_EQ(0x11, x.scrollV);
  EXPECT_EQ(0x22, x.scrollH);
  EXPECT_EQ(static_cast<int32_t>(0xA1B2C3D4u), x.reserved1);
  EXPECT_EQ(kExtendedFlagHasRoutingInfo, x.extendedFinderFlags);
  EXPECT_EQ(0x102, x.putAwayFolderID);
}

// Only the facts present change the catalog record.
TEST(MacMetadataHostOrder, ApplyWritesOnlyThePresentFacts) {
  FSCatalogInfo base;
  // Fills the record with a pattern that is neither zero nor a likely value, so a field that was
  // written, even with zero, differs from the base.
  memset(&base, 0xEE, sizeof base);

  MacMetadata m;
  m.hasResourceFork = true;
  m.resourceForkLength = 1000;
  m.hasBackupDate = true;
  m.backupSeconds1904 = mac1904(kBackupUnix);
  FSCatalogInfo info = base;
  // The third argument is the block size: a fork of 1,000 bytes has a physical size of one block,
  // 4,096.
  platform::applyMacMetadata(m, false, 4096, &info);
  EXPECT_EQ(1000u, uint64_t{info.rsrcLogicalSize});
  EXPECT_EQ(4096u, uint64_t{info.rsrcPhysicalSize});
  // Copies of the packed fields, for the comparisons below. The high part is 0 because this date
  // still fits in 32 bits of seconds since 1904.
  const uint32_t low = info.backupDate.lowSeconds;
  const uint16_t high = info.backupDate.highSeconds, fraction = info.backupDate.fraction;
  EXPECT_EQ(static_cast<uint32_t>(mac1904(kBackupUnix)), low);
  EXPECT_EQ(0, high);
  EXPECT_EQ(0, fraction);
  // No creation date and no Finder information were given, so these fields must still hold the
  // pattern. For real entries this keeps the values that the catalog had before the metadata was
  // applied.
  EXPECT_EQ(0, memcmp(&info.createDate, &base.createDate, sizeof base.createDate));
  EXPECT_EQ(0, memcmp(info.finderInfo, base.finderInfo, 16));
  EXPECT_EQ(0, memcmp(info.extFinderInfo, base.extFinderInfo, 16));

  // A folder: Finder information as a FolderInfo, never a fork.
  MacMetadata folder;
  folder.hasFinderInfo = true;
  folder.finderInfo[8] = 0x20;  // kHasBundle
  folder.hasResourceFork = true;
  folder.resourceForkLength = 5;
  // Starts again from the pattern, since the fork sizes of the first half would hide whether the
  // folder call wrote them.
  info = base;
  platform::applyMacMetadata(folder, true, 4096, &info);
  uint16_t flags;
  // The stored bytes 0x20 0x00 must come out as the number 0x2000 in host order. The fork given
  // above is ignored because the entry is a folder.
  memcpy(&flags, info.finderInfo + 8, 2);
  EXPECT_EQ(kHasBundle, flags);
  EXPECT_EQ(uint64_t{base.rsrcLogicalSize}, uint64_t{info.rsrcLogicalSize});
  EXPECT_EQ(uint64_t{base.rsrcPhysicalSize}, uint64_t{info.rsrcPhysicalSize});
}

TEST(MacMetadataDates, StoredDatesTo1904) {
  struct Case {
    const char* label;
    uint32_t stored;
    std::optional<int64_t> seconds1904;
  };
  // The stored value is a signed count of seconds from the start of 2000, which is 946684800 in
  // Unix time. So 0x80000001 means 2,147,483,647 seconds before it, and the one value below that
  // is kept for "no date".
  const Case cases[] = {
      {"2000-01-01", 0, mac1904(946684800)},
      {"2001-09-09", stored2000(kCreateUnix), mac1904(kCreateUnix)},
      {"before 2000", stored2000(kBackupUnix), mac1904(kBackupUnix)},
      {"earliest", 0x80000001u, mac1904(946684800ll - 2147483647)},
      {"latest", 0x7FFFFFFFu, mac1904(946684800ll + 2147483647)},
      {"no date", 0x80000000u, std::nullopt},
  };
  for (const Case& c : cases) {
    int64_t s = -1;
    EXPECT_EQ(c.seconds1904.has_value(), platform::seconds1904From2000(c.stored, &s)) << c.label;
    // Without a date the return value alone counts; what the output then holds is left open.
    if (c.seconds1904) {
      EXPECT_EQ(*c.seconds1904, s) << c.label;
    }
  }
}

TEST(MacMetadataDates, UTCDateTimeSplitsSecondsAndRefusesOutOfRange) {
  struct Case {
    int64_t seconds;
    bool ok;
    uint16_t high;
    uint32_t low;
  };
  // A date has 48 bits, 16 high and 32 low. 0x100000000 is the first that needs the high part,
  // 0xFFFFFFFFFFFF is the last that fits, and one more is refused, as is a negative number.
  const Case cases[] = {
      {0, true, 0, 0},
      {0xFFFFFFFFll, true, 0, 0xFFFFFFFFu},
      {0x100000000ll, true, 1, 0},
      {0xFFFFFFFFFFFFll, true, 0xFFFF, 0xFFFFFFFFu},
      {0x1000000000000ll, false, 0, 0},
      {-1, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts from sevens, so the refused cases also show that the fields are set to zero and not
    // left as they were.
    UTCDateTime d{7, 7, 7};
    EXPECT_EQ(c.ok, platform::utcDateTimeFromSeconds1904(c.seconds, &d)) << c.seconds;
    // Copies: the packed fields cannot bind to references.
    const uint16_t high = d.highSeconds, fraction = d.fraction;
    const uint32_t low = d.lowSeconds;
    EXPECT_EQ(c.high, high) << c.seconds;
    EXPECT_EQ(c.low, low) << c.seconds;
    EXPECT_EQ(0, fraction) << c.seconds;
  }
}

// --- The sidecar rule. ------------------------------------------------------

TEST(MacMetadataSidecars, SidecarOnlyBesideItsName) {
  // Of the 14 names added, "a" comes twice, which leaves 13. The entries "." and ".." are counted
  // like the others.
  platform::SidecarNames names;
  for (const char* n : {"._a", "a", "._b", "._", "._.", ".", "..", "c", "._c", "._._c",
                        "caf\xC3\xA9", "._caf\xC3\xA9", "._bad\xFF", "a"})
    names.add(n);
  EXPECT_EQ(13u, names.size());  // "a" twice counts once

  struct Case {
    const char* name;
    bool isSidecar;
    bool hasSidecar;
  };
  // A sidecar needs its owner in the set, while having a sidecar asks just for "._" before the
  // name. "._c" is both: the sidecar of "c" and the owner of "._._c". "._." is no sidecar though
  // "." was added, and "A" does not match "a".
  const Case cases[] = {
      {"a", false, true},
      {"._a", true, false},
      {"._b", false, false},  // no "b": an ordinary entry
      {"b", false, true},     // not in the folder; its sidecar would be
      {"._", false, false},
      {"._.", false, false},
      {".", false, false},
      {"c", false, true},
      {"._c", true, true},
      {"._._c", true, false},
      {"caf\xC3\xA9", false, true},
      {"._caf\xC3\xA9", true, false},
      {"._bad\xFF", false, false},
      {"A", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.isSidecar, names.isSidecar(c.name)) << c.name;
    EXPECT_EQ(c.hasSidecar, names.hasSidecar(c.name)) << c.name;
  }
}

// The owner a sidecar's name gives, whatever else the folder holds: the
// watched folder's set of names with a sidecar is built from it alone.
TEST(MacMetadataSidecars, OwnerOfASidecarName) {
  struct Case {
    const char* name;
    const char* owner;  // "" for none
    bool sidecarForm;
  };
  // The form and the owner are separate answers. "._", "._." and "._.." have the form but no
  // owner, since what follows is empty or names a folder link; "..." is an ordinary name and can
  // be an owner.
  const Case cases[] = {
      {"._a", "a", true},
      {"._._c", "._c", true},
      {"._caf\xC3\xA9", "caf\xC3\xA9", true},
      {"._", "", true},
      {"._.", "", true},
      {"._..", "", true},
      {"._...", "...", true},
      {"a", "", false},
      {"_.a", "", false},
      {".a", "", false},
      {".", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.owner, platform::SidecarNames::ownerOf(c.name)) << c.name;
    EXPECT_EQ(c.sidecarForm, platform::SidecarNames::hasSidecarForm(c.name)) << c.name;
  }
}

// A large folder read in any order: sidecars found whichever of the pair
// came first, through every growth of the table.
TEST(MacMetadataSidecars, LargeFolderInAnyOrder) {
  constexpr int kFiles = 100000;
  platform::SidecarNames names;
  // Sidecars of the even numbers go in before any file, then all the files, then 100 sidecars
  // whose files do not exist: 50,000 + 100,000 + 100 = 150,100 names.
  for (int i = 0; i < kFiles; i += 2) names.add(std::string("._f") + std::to_string(i));
  for (int i = 0; i < kFiles; ++i) names.add(std::string("f") + std::to_string(i));
  for (int i = kFiles; i < kFiles + 100; ++i) names.add(std::string("._f") + std::to_string(i));
  EXPECT_EQ(static_cast<size_t>(kFiles + kFiles / 2 + 100), names.size());
  int sidecars = 0, owners = 0;
  for (int i = 0; i < kFiles + 100; ++i) {
    const std::string sidecar = std::string("._f") + std::to_string(i);
    // Asks about names that were added and no others: "f1" is in the set, but "._f1" is not. The
    // 100 sidecars without a file are asked about and must not count, which leaves 50,000.
    if (names.contains(sidecar)) sidecars += names.isSidecar(sidecar);
    // Needs no file in the set, so the 100 owners that are missing count as well: 50,100.
    owners += names.hasSidecar(std::string("f") + std::to_string(i));
  }
  EXPECT_EQ(kFiles / 2, sidecars);
  EXPECT_EQ(kFiles / 2 + 100, owners);
  EXPECT_FALSE(names.contains(std::string("f") + std::to_string(kFiles)));
}

// --- The reader on real files. ---------------------------------------------

class MacMetadataReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened before the check that may skip the test. TearDown runs after a skip or a failed
    // assertion too, which is why it tests the descriptor before closing it.
    dirFd_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd_, 0);
    SKIP_IF_MISSING(test_helpers::missingUserAttributes(dir_.path()));
  }
  void TearDown() override {
    PlatformSystemCallResetAll();
    // The reader remembers that the kernel lacks the *at calls. Without this reset, a test that
    // faked ENOSYS would push later tests onto the path forms.
    platform::resetMetadataSyscallProbe();
    if (dirFd_ >= 0) close(dirFd_);
  }

  // The shared file writer, in this suite's terms: names in the folder,
  // bytes as the parsers take them.
  std::string path(const std::string& name) const { return dir_ / name; }
  void touch(const std::string& name) { test_helpers::writeFile(path(name)); }
  void write(const std::string& name, const Bytes& data) {
    test_helpers::writeFile(path(name), mac_fixtures::asString(data));
  }
  void setAttr(const std::string& name, const char* attr, const Bytes& value) {
    test_helpers::setAttribute(path(name), attr, mac_fixtures::asString(value));
  }
  // Passes both the folder's descriptor and its path, since the reader needs the path where the
  // *at calls are missing. A sidecar is not looked for here: the caller must say that there is
  // one. It changes no member, so threads can share it.
  MacMetadata read(const std::string& name, bool isDirectory = false, bool hasSidecar = false,
                   bool* found = nullptr) {
    MacMetadata m;
    const bool any = platform::readMacMetadata(dirFd_, dir_.path().c_str(), name.c_str(),
                                               isDirectory, hasSidecar, &m);
    if (found) *found = any;
    return m;
  }

  test_helpers::TempFolder dir_;
  int dirFd_ = -1;
};

TEST_F(MacMetadataReader, NetatalkMetadata) {
  touch("doc");
  setAttr("doc", platform::kAttrNetatalkMetadata, netatalkMetadata());
  bool found = false;
  // The sidecar flag is false, so all the facts checked below come from the attribute.
  const MacMetadata m = read("doc", false, false, &found);
  EXPECT_TRUE(found);
  ASSERT_TRUE(m.hasFinderInfo);
  EXPECT_EQ(0, memcmp(m.finderInfo, textFinderInfo().data(), 32));
  EXPECT_TRUE(m.hasCreateDate);
  EXPECT_EQ(mac1904(kCreateUnix), m.createSeconds1904);
  EXPECT_TRUE(m.hasBackupDate);
  EXPECT_EQ(mac1904(kBackupUnix), m.backupSeconds1904);
  EXPECT_FALSE(m.hasResourceFork);
}

TEST_F(MacMetadataReader, SambaStreamAttribute) {
  touch("doc");
  setAttr("doc", platform::kAttrAfpInfo, afpInfo());
  const MacMetadata m = read("doc");
  ASSERT_TRUE(m.hasFinderInfo);
  EXPECT_EQ(0, memcmp(m.finderInfo, textFinderInfo().data(), 32));
  EXPECT_TRUE(m.hasBackupDate);
  EXPECT_EQ(mac1904(kBackupUnix), m.backupSeconds1904);
  // The AfpInfo record has room for a backup date but none for a creation date.
  EXPECT_FALSE(m.hasCreateDate);
}

// Sources of Finder information in their order; a malformed one is passed
// over for the next. Each source carries its own type code.
TEST_F(MacMetadataReader, FinderInfoPrecedenceAndFallback) {
  // An empty optional means that the source is not made at all, which differs from a source that
  // is there but malformed.
  struct Case {
    const char* label;
    std::optional<Bytes> netatalk, afp, sidecar, apple;
    const char* expectType;  // null: no Finder information
  };
  Bytes appleFinder = textFinderInfo("APFI");
  // The order is netatalk, AfpInfo, sidecar, macOS attribute. A malformed source is refused whole:
  // the sidecar cut to 500 bytes still has its Finder information, which ends at byte 182, but its
  // fork should reach 1,182, so nothing of it is used.
  const Case cases[] = {
      {"all four: netatalk first", netatalkMetadata("NETA"), afpInfo("AFPI"), sidecarFile("SIDE"),
       appleFinder, "NETA"},
      {"no netatalk: AfpInfo", {}, afpInfo("AFPI"), sidecarFile("SIDE"), appleFinder, "AFPI"},
      {"netatalk truncated", truncated(netatalkMetadata("NETA"), 40), afpInfo("AFPI"), {}, {},
       "AFPI"},
      {"netatalk bad magic", with32(netatalkMetadata("NETA"), 0, 0x12345678), afpInfo("AFPI"),
       {}, {}, "AFPI"},
      {"netatalk descriptor past the end", with32(netatalkMetadata("NETA"), 26 + 4, 5000),
       afpInfo("AFPI"), {}, {}, "AFPI"},
      {"netatalk 65535 descriptors", withCount(netatalkMetadata("NETA"), 65535), afpInfo("AFPI"),
       {}, {}, "AFPI"},
      {"netatalk entry too short", appleDouble({{9, Bytes(20, 1)}}), {}, sidecarFile("SIDE"), {},
       "SIDE"},
      {"AfpInfo truncated", {}, truncated(afpInfo("AFPI"), 59), sidecarFile("SIDE"), {}, "SIDE"},
      {"AfpInfo bad signature", {}, with32(afpInfo("AFPI"), 0, 0), {}, appleFinder, "APFI"},
      {"sidecar bad magic", {}, {}, with32(sidecarFile("SIDE"), 0, 0), appleFinder, "APFI"},
      {"sidecar fork past the end", {}, {}, truncated(sidecarFile("SIDE"), 500), appleFinder,
       "APFI"},
      {"only the macOS attribute", {}, {}, {}, appleFinder, "APFI"},
      {"macOS attribute too short", {}, {}, {}, truncated(appleFinder, 31), nullptr},
      {"macOS attribute too long", {}, {}, {}, Bytes(33, 'x'), nullptr},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A new file for each case, so that no attribute or sidecar of an earlier case can answer for
    // a source that this one leaves out.
    const std::string name = std::string("f") + std::to_string(i++);
    touch(name);
    if (c.netatalk) setAttr(name, platform::kAttrNetatalkMetadata, *c.netatalk);
    if (c.afp) setAttr(name, platform::kAttrAfpInfo, *c.afp);
    if (c.sidecar) write("._" + name, *c.sidecar);
    if (c.apple) setAttr(name, platform::kAttrAppleFinderInfo, *c.apple);
    const MacMetadata m = read(name, false, c.sidecar.has_value());
    EXPECT_EQ(c.expectType != nullptr, m.hasFinderInfo) << c.label;
    // The type is compared when Finder information was found; its absence has already failed the
    // line above.
    if (c.expectType && m.hasFinderInfo) {
      EXPECT_EQ(c.expectType, typeOf(m)) << c.label;
    }
  }
}

// Resource fork lengths: the sidecar's entry, then the fork attributes.
TEST_F(MacMetadataReader, ResourceForkPrecedence) {
  struct Case {
    const char* label;
    std::optional<size_t> sidecar, netatalk, afp, apple;
    std::optional<uint64_t> expect;
  };
  // Each source has a length of its own, so the result tells which one was used. An empty fork
  // attribute is still a fork, of length 0, while no source at all gives no fork.
  const Case cases[] = {
      {"sidecar first", 1000, 11, 22, 33, 1000},
      {"netatalk fork", {}, 11, 22, 33, 11},
      {"AFP_Resource", {}, {}, 22, 33, 22},
      {"macOS fork", {}, {}, {}, 33, 33},
      {"empty fork attribute", {}, {}, {}, 0, 0},
      {"none", {}, {}, {}, {}, std::nullopt},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = std::string("r") + std::to_string(i++);
    touch(name);
    if (c.sidecar) write("._" + name, sidecarFile("TEXT", *c.sidecar));
    // The attribute holds the fork's bytes themselves, so its size is the fork's length; a sidecar
    // states the length in its descriptor.
    if (c.netatalk) setAttr(name, platform::kAttrNetatalkResource, Bytes(*c.netatalk, 1));
    if (c.afp) setAttr(name, platform::kAttrAfpResource, Bytes(*c.afp, 2));
    if (c.apple) setAttr(name, platform::kAttrAppleResource, Bytes(*c.apple, 3));
    const MacMetadata m = read(name, false, c.sidecar.has_value());
    EXPECT_EQ(c.expect.has_value(), m.hasResourceFork) << c.label;
    if (c.expect) {
      EXPECT_EQ(*c.expect, m.resourceForkLength) << c.label;
    }
  }
}

// Facts fall back one by one: netatalk gives Finder information and dates,
// the sidecar the fork, and AfpInfo is not needed for the backup date.
TEST_F(MacMetadataReader, EachFactFromItsFirstSource) {
  touch("doc");
  setAttr("doc", platform::kAttrNetatalkMetadata,
          appleDouble({{9, textFinderInfo("NETA")},
                       {8, fileDates(0x80000000, 0, stored2000(kBackupUnix), 0)}}));
  // Its backup date is deliberately another one, the creation time, so the test would notice if
  // AfpInfo won over netatalk.
  setAttr("doc", platform::kAttrAfpInfo, afpInfo("AFPI", stored2000(kCreateUnix)));
  // The zeros are real dates, the start of 2000, so this sidecar does offer a backup date. It must
  // lose to netatalk's, while its creation date fills the gap that netatalk's marker leaves.
  write("._doc", appleDouble({{8, fileDates(stored2000(kCreateUnix), 0, 0, 0)},
                              {2, Bytes(1000, 0)}}));
  const MacMetadata m = read("doc", false, true);
  EXPECT_EQ("NETA", typeOf(m));
  ASSERT_TRUE(m.hasBackupDate);
  EXPECT_EQ(mac1904(kBackupUnix), m.backupSeconds1904);
  ASSERT_TRUE(m.hasCreateDate);  // netatalk has none; the sidecar has one
  EXPECT_EQ(mac1904(kCreateUnix), m.createSeconds1904);
  ASSERT_TRUE(m.hasResourceFork);
  EXPECT_EQ(1000u, m.resourceForkLength);
}

// A sidecar whose Finder information lies past the first 4096 bytes.
TEST_F(MacMetadataReader, SidecarEntryBeyondItsHead) {
  touch("doc");
  // With 50 bytes of header and descriptors and 6,000 of fork, the Finder information starts at
  // byte 6,050. The reader must go back to the file for it.
  write("._doc", appleDouble({{2, Bytes(6000, 0x11)}, {9, textFinderInfo("DEEP")}}));
  const MacMetadata m = read("doc", false, true);
  ASSERT_TRUE(m.hasFinderInfo);
  EXPECT_EQ("DEEP", typeOf(m));
  EXPECT_EQ(6000u, m.resourceForkLength);
}

// Only the iterator says whether a sidecar exists; a sidecar that is not a
// regular file is refused.
TEST_F(MacMetadataReader, SidecarReadOnlyWhenTheIteratorSaysSo) {
  touch("doc");
  write("._doc", sidecarFile());
  bool found = true;
  // The sidecar is there and valid, but the flag is false, so nothing may be found. The next read
  // differs in the flag alone and gets the fork.
  read("doc", false, false, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(1000u, read("doc", false, true).resourceForkLength);

  touch("pipe");
  // Opening a fifo for reading normally waits for a writer, so a reader that opened it could hang
  // the test.
  ASSERT_EQ(0, mkfifo(path("._pipe").c_str(), 0644));
  read("pipe", false, true, &found);
  EXPECT_FALSE(found);
  // Told of a sidecar that is gone: nothing, and no error.
  read("missing", false, true, &found);
  EXPECT_FALSE(found);
}

TEST_F(MacMetadataReader, FolderTakesFinderInfoButNoFork) {
  ASSERT_EQ(0, mkdir(path("Tool.app").c_str(), 0755));
  Bytes folderInfo(32, 0);
  folderInfo[8] = 0x20;  // kHasBundle, high byte
  setAttr("Tool.app", platform::kAttrNetatalkMetadata, appleDouble({{9, folderInfo}}));
  // The folder is given a fork attribute on purpose: for a folder the reader must leave it out,
  // though it takes the Finder information from the attribute beside it.
  setAttr("Tool.app", platform::kAttrNetatalkResource, Bytes(10, 0));
  const MacMetadata m = read("Tool.app", true);
  ASSERT_TRUE(m.hasFinderInfo);
  EXPECT_EQ(kHasBundle, platform::storedFinderFlags(m.finderInfo));
  EXPECT_FALSE(m.hasResourceFork);
}

// A symbolic link is not followed: the target's metadata is not the link's.
TEST_F(MacMetadataReader, SymbolicLinkNotFollowed) {
  touch("target");
  setAttr("target", platform::kAttrNetatalkMetadata, netatalkMetadata());
  // The link's text is relative, so it leads to the file in the same folder, and following it
  // would find the metadata.
  ASSERT_EQ(0, symlink("target", path("link").c_str()));
  bool found = true;
  read("link", false, false, &found);
  EXPECT_FALSE(found);
}

// Attribute lists and values larger than the reader's stack buffers.
TEST_F(MacMetadataReader, LargeListAndValue) {
  touch("doc");
  // Each name has 41 or 42 characters and a terminator, so these 40 names make a list of 1,710
  // bytes before the netatalk name is added.
  for (int i = 0; i < 40; ++i)
    setAttr("doc", (std::string("user.padding.attribute.with.a.long.name.") + std::to_string(i)).c_str(), {});
  // The value has 50 bytes of header and descriptors, 1,500 of comment and 32 of Finder
  // information, 1,582 in all. The Finder information comes last, so a value cut short would lose
  // it.
  setAttr("doc", platform::kAttrNetatalkMetadata,
          appleDouble({{4, Bytes(1500, 'c')}, {9, textFinderInfo("LONG")}}));
  const MacMetadata m = read("doc");
  ASSERT_TRUE(m.hasFinderInfo);
  EXPECT_EQ("LONG", typeOf(m));
}

// System-call counts, through replaced rows of the platform's table.
std::atomic<int> gCalls{0};
// The table holds untyped pointers, so the type given must be that of the row: the cast is not
// checked. The row must exist, since the result of the lookup is used without a test for null.
template <typename Fn>
Fn defaultCall(const char* row) {
  return reinterpret_cast<Fn>(PlatformSystemCallFind(row)->defaultCall);
}
// Like the other counting calls below, this adds one and passes everything on, so the reader sees
// real results and the real errno.
long countedListxattrat(int d, const char* n, char* l, size_t s) {
  ++gCalls;
  return defaultCall<PlatformListxattratFn>("listxattrat")(d, n, l, s);
}
long countedGetxattrat(int d, const char* n, const char* a, void* v, size_t s) {
  ++gCalls;
  return defaultCall<PlatformGetxattratFn>("getxattrat")(d, n, a, v, s);
}
long countedLlistxattr(const char* p, char* l, size_t s) {
  ++gCalls;
  return defaultCall<PlatformLlistxattrFn>("llistxattr")(p, l, s);
}
long countedLgetxattr(const char* p, const char* a, void* v, size_t s) {
  ++gCalls;
  return defaultCall<PlatformLgetxattrFn>("lgetxattr")(p, a, v, s);
}
int countedOpenat(int d, const char* n, int f, mode_t m) {
  ++gCalls;
  return defaultCall<PlatformOpenatFn>("openat")(d, n, f, m);
}
// Answers as a kernel without the call does. It counts too, which lets a test prove that the
// reader stops asking.
long enosysListxattrat(int, const char*, char*, size_t) {
  ++gCalls;
  errno = ENOSYS;
  return -1;
}
long enosysGetxattrat(int, const char*, const char*, void*, size_t) {
  ++gCalls;
  errno = ENOSYS;
  return -1;
}
// A failed assertion returns from this helper, not from the test: the test is marked as failed but
// runs on with the row it had.
void replace(const char* row, void* call) { ASSERT_NE(nullptr, PlatformSystemCallSet(row, call)); }

TEST_F(MacMetadataReader, OneCallForAnEntryWithoutMetadata) {
  touch("plain");
  touch("other");
  // An attribute that the reader has no use for: its name in the list must not lead to a read of
  // its value.
  setAttr("other", "user.something.else", Bytes(10, 0));
  write("._stray", sidecarFile());  // present, but not this entry's
  replace("listxattrat", reinterpret_cast<void*>(countedListxattrat));
  replace("getxattrat", reinterpret_cast<void*>(countedGetxattrat));
  replace("openat", reinterpret_cast<void*>(countedOpenat));
  for (const char* name : {"plain", "other"}) {
    gCalls = 0;
    bool found = true;
    read(name, false, false, &found);
    EXPECT_FALSE(found) << name;
    // The single call is the attribute list. Opening a sidecar or asking for each known attribute
    // by name would raise the count.
    EXPECT_EQ(1, gCalls.load()) << name;
  }
  // With metadata: the list, then one read of the attribute.
  setAttr("plain", platform::kAttrNetatalkMetadata, netatalkMetadata());
  gCalls = 0;
  EXPECT_TRUE(read("plain").hasFinderInfo);
  EXPECT_EQ(2, gCalls.load());
}

// Without the *at forms the path forms give the same answers, and the
// kernel is asked only once.
TEST_F(MacMetadataReader, PathFormsWhereTheKernelLacksAtForms) {
  touch("doc");
  setAttr("doc", platform::kAttrNetatalkMetadata, netatalkMetadata());
  setAttr("doc", platform::kAttrNetatalkResource, Bytes(77, 0));
  // Read through the *at calls before the rows are replaced, as the answer that the path forms
  // must match.
  const MacMetadata viaAt = read("doc");

  replace("listxattrat", reinterpret_cast<void*>(enosysListxattrat));
  // Replaced as well, though the list call alone should meet ENOSYS: a call of this one would
  // raise the count above four.
  replace("getxattrat", reinterpret_cast<void*>(enosysGetxattrat));
  replace("llistxattr", reinterpret_cast<void*>(countedLlistxattr));
  replace("lgetxattr", reinterpret_cast<void*>(countedLgetxattr));
  gCalls = 0;
  const MacMetadata viaPath = read("doc");
  EXPECT_EQ(1 + 3, gCalls.load());  // one ENOSYS, then list, metadata, fork size
  EXPECT_EQ(0, memcmp(viaAt.finderInfo, viaPath.finderInfo, 32));
  EXPECT_EQ(mac1904(kCreateUnix), viaPath.createSeconds1904);
  EXPECT_EQ(77u, viaPath.resourceForkLength);

  gCalls = 0;
  read("doc");
  EXPECT_EQ(3, gCalls.load());  // the *at forms are not asked again

  // No folder path: nothing to fall back on, nothing found.
  MacMetadata m;
  // The path forms need a full path, which cannot be built without the folder's. The *at calls are
  // by now known to be missing.
  EXPECT_FALSE(platform::readMacMetadata(dirFd_, nullptr, "doc", false, false, &m));
}

// A sidecar name that holds anything but a regular file is never opened:
// opening a device or a fifo can have effects of its own.
std::string gOpened;
// Records the name before the real open, so attempts that fail are seen too. The string has no
// lock, so this row suits tests that read from one thread.
int recordingOpenat(int d, const char* n, int f, mode_t m) {
  gOpened += std::string(n) + ";";
  return defaultCall<PlatformOpenatFn>("openat")(d, n, f, m);
}

TEST_F(MacMetadataReader, SidecarThatIsNotARegularFileIsNeverOpened) {
  struct Case {
    const char* label;
    const char* name;
    mode_t mode;
    dev_t device;
    bool needsRoot;
  };
  const Case cases[] = {
      {"fifo", "p", S_IFIFO | 0644, 0, false},
      {"character device", "c", S_IFCHR | 0644, makedev(1, 3), true},
      {"block device", "d", S_IFBLK | 0644, makedev(7, 200), true},
  };
  replace("openat", reinterpret_cast<void*>(recordingOpenat));
  int tried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Making a device needs root, so other users skip those two cases and try the fifo.
    if (c.needsRoot && geteuid() != 0) continue;
    touch(c.name);
    const std::string sidecar = std::string("._") + c.name;
    ASSERT_EQ(mknod(path(sidecar).c_str(), c.mode, c.device), 0) << strerror(errno);
    // Cleared after the entry is made, so that the record holds just what the reader opens.
    gOpened.clear();
    bool found = true;
    read(c.name, false, true, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(gOpened.find(sidecar), std::string::npos) << "opened: " << gOpened;
    ++tried;
  }
  // Reports a skip, so that a run without the devices is not taken for a full one. A failed check
  // above still makes the test fail.
  if (tried < 3) GTEST_SKIP() << "devices need root to be made; the fifo alone was tried";
}

// What a "._NAME" is by its contents, told with the folder's d_type and
// without it: only a regular file that begins with a whole AppleDouble
// header is a sidecar, and nothing but a regular file is opened.
TEST_F(MacMetadataReader, SidecarFileTellsASidecarByItsFirstBytes) {
  const Bytes file = sidecarFile();
  struct Case {
    const char* label;
    std::function<void(const std::string&)> make;
    unsigned char dType;
    bool sidecar;
  };
  // A header alone, 26 bytes, is enough here although it promises two descriptors that are not
  // there; the full parser would refuse it. One byte less is not enough.
  const Case cases[] = {
      {"AppleDouble file", [&](const std::string& p) { write(p, file); }, DT_REG, true},
      {"header alone", [&](const std::string& p) { write(p, truncated(file, 26)); }, DT_REG, true},
      {"header cut short", [&](const std::string& p) { write(p, truncated(file, 25)); }, DT_REG, false},
      {"bad magic", [&](const std::string& p) { write(p, with32(file, 0, 0x00051600)); }, DT_REG, false},
      {"version 1", [&](const std::string& p) { write(p, with32(file, 4, 0x00010000)); }, DT_REG, false},
      {"text", [&](const std::string& p) { test_helpers::writeFile(path(p), "hello"); }, DT_REG, false},
      {"empty", [&](const std::string& p) { touch(p); }, DT_REG, false},
      {"folder", [&](const std::string& p) { test_helpers::makeFolder(path(p)); }, DT_DIR, false},
      {"fifo", [&](const std::string& p) { ASSERT_EQ(mkfifo(path(p).c_str(), 0644), 0); }, DT_FIFO, false},
      {"link to an AppleDouble file",
       [&](const std::string& p) {
         // The target is a valid AppleDouble file, so a check that followed the link would take it
         // for a sidecar.
         write("target-" + p, file);
         test_helpers::makeSymlink(path(p), "target-" + p);
       },
       DT_LNK, false},
  };
  replace("openat", reinterpret_cast<void*>(recordingOpenat));
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "._" + std::to_string(n++);
    c.make(name);
    // Each entry is checked twice, with its real type and with DT_UNKNOWN, where the check has to
    // find out the type itself. Both must give the same answer.
    for (const unsigned char given : {c.dType, static_cast<unsigned char>(DT_UNKNOWN)}) {
      SCOPED_TRACE(std::string(c.label) + (given == DT_UNKNOWN ? ", no d_type" : ", d_type"));
      gOpened.clear();
      // Starts at -1, so the check must set it to 0. That a file is no sidecar is an answer, not
      // an error.
      int error = -1;
      const platform::SidecarCheck got = platform::checkSidecarFile(dirFd_, name.c_str(), given, &error);
      EXPECT_EQ(got, c.sidecar ? platform::SidecarCheck::kSidecar : platform::SidecarCheck::kEntry);
      EXPECT_EQ(error, 0);
      // Regular files are left out because their first bytes cannot be told without opening them.
      if (c.dType != DT_REG) {
        EXPECT_EQ(gOpened.find(name), std::string::npos) << "opened: " << gOpened;
      }
    }
  }
}

// A read that fails says nothing of the file: the check reports it.
TEST_F(MacMetadataReader, SidecarFileThatCannotBeReadIsNeitherKind) {
  write("._doc", sidecarFile());
  // The plus sign turns the lambda into a plain function pointer, which can be cast for the table;
  // the lambda object itself cannot.
  replace("pread", reinterpret_cast<void*>(+[](int, void*, size_t, int64_t) -> long {
            errno = EIO;
            return -1;
          }));
  int error = 0;
  // A third answer beside sidecar and entry, with errno handed on, so that a caller does not
  // mistake an unreadable file for an ordinary entry.
  EXPECT_EQ(platform::checkSidecarFile(dirFd_, "._doc", DT_REG, &error), platform::SidecarCheck::kFailed);
  EXPECT_EQ(error, EIO);
}

// The file opened must be the one stat'ed: one put under the name in
// between is not read.
int swappingOpenat(int d, const char* n, int f, mode_t m) {
  // Runs between the reader's stat and its open, and moves another valid sidecar over the name.
  // The open then succeeds, but on a different file from the one that was stat'ed.
  if (strcmp(n, "._doc") == 0) renameat(d, "._other", d, "._doc");
  return defaultCall<PlatformOpenatFn>("openat")(d, n, f, m);
}

TEST_F(MacMetadataReader, SidecarReplacedBeforeItsOpenIsNotRead) {
  touch("doc");
  write("._doc", sidecarFile("ORIG"));
  write("._other", sidecarFile("SWAP"));
  replace("openat", reinterpret_cast<void*>(swappingOpenat));
  bool found = true;
  const MacMetadata m = read("doc", false, true, &found);
  EXPECT_NE("SWAP", typeOf(m));
  // Neither file is used: the first is gone from the name, and the one opened is refused. The
  // entry then reads as one without metadata.
  EXPECT_FALSE(found);
}

// Workers read one folder at once; each gets its own entry's answer.
TEST_F(MacMetadataReader, ConcurrentReaders) {
  constexpr int kFiles = 64;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::string("t") + std::to_string(i);
    // The type is "T" and one letter three times: 27 gives "TBBB". Files 26 apart share a type,
    // but those with a sidecar still differ in fork length, 100 + i.
    const std::string type = std::string("T") + std::string(3, static_cast<char>('A' + i % 26));
    touch(name);
    setAttr(name, platform::kAttrNetatalkMetadata, netatalkMetadata(type.c_str()));
    if (i % 2) write("._" + name, sidecarFile("TEXT", 100 + i));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 20; ++round) {
        // Workers whose numbers leave the same remainder by 3 walk the same files, for example 0,
        // 3 and 6, so an entry may be read by several threads at once.
        for (int i = w; i < kFiles; i += 3) {
          std::string name = "t";
          name += std::to_string(i);
          const MacMetadata m = read(name, false, i % 2);
          const std::string type = std::string("T") + std::string(3, static_cast<char>('A' + i % 26));
          // Checks the presence of the fork as well as its length, so an odd file's fork that
          // turned up at an even one counts as wrong.
          if (typeOf(m) != type || m.hasResourceFork != bool(i % 2) ||
              (i % 2 && m.resourceForkLength != uint64_t(100 + i)))
            ++wrong;
        }
      }
    });
  }
  // The workers use locals of this test by reference, so all must have ended before the count is
  // read and the locals go away.
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
