// Mac metadata through the File Manager and Launch Services: fill pass, catalog info, display names, sidecars.
#include "Environment.h"
#include "MacMetadataFixtures.h"
#include "PlatformHelpers.h"
#include "SlowFolder.h"

#include <platform/testing/SystemCalls.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>

using namespace platform_test;
using mac_fixtures::Expected;

namespace {

// The fill pass's fields and the extended Finder information.
constexpr FSCatalogInfoBitmap kAll = kFillBitmap | kFSCatInfoFinderXInfo;

// Copies the bytes out, since a place in the byte array need not be aligned for a 32-bit read. No
// bytes are swapped, so the catalog must already hold the value in host order to equal the
// expected number.
UInt32 get32(const UInt8* p) {
  UInt32 v;
  std::memcpy(&v, p, 4);
  return v;
}
UInt16 get16(const UInt8* p) {
  UInt16 v;
  std::memcpy(&v, p, 2);
  return v;
}

// Text that cannot be converted, or that needs more than 1,023 bytes and the terminator, gives a
// marker instead, so the comparison fails with something readable. The caller still owns the
// string.
std::string utf8(CFStringRef s) {
  char buffer[1024];
  if (!CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "(unconvertible)";
  return buffer;
}

class MacMetadataCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_MISSING(test_helpers::missingUserAttributes(dir.path()));
    mac_fixtures::writeFixtureFolder(dir.path(), &expected);
    // The map points into the vector, so it is filled after the fixtures are written; a later
    // insertion into the vector could leave the pointers dangling.
    for (const Expected& e : expected) byName[e.name] = &e;
  }
  // Puts the system-call rows back after each test, also when an assertion ended it early, so that
  // no replaced call reaches the next one.
  void TearDown() override { PlatformSystemCallResetAll(); }

  // Checks the catalog fields that the metadata decides against the case.
  void checkCatalog(const Expected& e, const FSCatalogInfo& info) {
    // A failed ASSERT below returns from this helper alone: the calling test goes on with its next
    // entry.
    SCOPED_TRACE(e.name);
    struct statx st;
    // The link itself is stat'ed, not its target, because the listing is compared with the entry
    // that bears the name.
    ASSERT_EQ(statx(AT_FDCWD, (dir / e.name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
    // For a folder these eight bytes hold the window rectangle, not type and creator, so zero is
    // expected. The flags at byte 8 lie at the same place in both layouts and need no such choice.
    EXPECT_EQ(get32(info.finderInfo), e.folder ? 0u : e.type);
    EXPECT_EQ(get32(info.finderInfo + 4), e.folder ? 0u : e.creator);
    EXPECT_EQ(get16(info.finderInfo + 8), e.finderFlags);
    EXPECT_EQ(get16(info.extFinderInfo + 8), e.extendedFlags);
    // The plus sign makes a copy of the packed field, which could not bind to the reference that
    // the macro takes.
    EXPECT_EQ(+info.rsrcLogicalSize, e.rsrcLength);
    uint64_t block = st.stx_blksize;
    // Rounds up to whole blocks: with blocks of 4,096, a fork of 321 bytes gives (321 + 4095) /
    // 4096 * 4096 = 4096, and an empty fork stays 0.
    EXPECT_EQ(+info.rsrcPhysicalSize, (e.rsrcLength + block - 1) / block * block);
    // A creation date in the metadata wins; without one the file system's birth time counts, and
    // where statx does not report that, the date is 0.
    uint64_t create = e.createUnix != 0 ? mac_fixtures::mac1904(e.createUnix)
                      : (st.stx_mask & STATX_BTIME) ? mac_fixtures::mac1904(st.stx_btime.tv_sec)
                                                    : 0;
    EXPECT_EQ(macSeconds(info.createDate), create);
    EXPECT_EQ(macSeconds(info.backupDate), e.backupUnix != 0 ? mac_fixtures::mac1904(e.backupUnix) : 0u);
    EXPECT_EQ(+info.backupDate.fraction, 0u);
  }

  TempFolder dir;
  std::vector<Expected> expected;
  std::map<std::string, const Expected*> byName;
};

// The lookup accepts the name of any fixture, listed or not. A sidecar that slipped into the
// listing is caught by the comparison of the two sets at the end, as is an entry left out.
TEST_F(MacMetadataCatalog, FillPassReportsEachSourceAndLeavesSidecarsOut) {
  OSErr end = noErr;
  std::vector<Listed> listed = listFolder(dir.path(), &end, kAll);
  EXPECT_EQ(end, errFSNoMoreItems);
  std::set<std::string> seen, wanted;
  for (const Expected& e : expected)
    if (e.listed) wanted.insert(e.name);
  for (const Listed& l : listed) {
    // Cuts off the folder and the slash after it: with the folder "/tmp/x", "/tmp/x/a" gives "a".
    std::string name = l.path.substr(dir.path().size() + 1);
    seen.insert(name);
    auto it = byName.find(name);
    ASSERT_NE(it, byName.end()) << name;
    checkCatalog(*it->second, l.info);
  }
  EXPECT_EQ(seen, wanted);
}

TEST_F(MacMetadataCatalog, SingleObjectAgreesWithTheListing) {
  std::vector<Listed> listed = listFolder(dir.path(), nullptr, kAll);
  ASSERT_FALSE(listed.empty());
  for (const Listed& l : listed) {
    SCOPED_TRACE(l.path);
    FSCatalogInfo one;
    // The whole record is compared byte by byte below, so bytes that the call does not write must
    // be zero and not leftovers of the stack.
    std::memset(&one, 0, sizeof one);
    ASSERT_EQ(FSGetCatalogInfo(&l.ref, kAll, &one, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(std::memcmp(&one, &l.info, sizeof one), 0);
    checkCatalog(*byName.at(l.path.substr(dir.path().size() + 1)), one);
  }
}

// Atomic, because prefetch workers may call statx as well as the calling thread.
std::atomic<int> gStats{0};
int countingStatx(int d, const char* p, int f, unsigned m, struct statx* o) {
  ++gStats;
  return reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall)(d, p, f, m, o);
}

// The row is replaced after the iterator is open, so the stats made for the folder itself do not
// count. Reading seven at a time makes the listing span several calls.
TEST_F(MacMetadataCatalog, CountingPassLeavesSidecarsOutWithoutAStat) {
  size_t wanted = 0;
  for (const Expected& e : expected) wanted += e.listed ? 1 : 0;
  FSRef ref = refOf(dir.path());
  FSIterator it;
  ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(countingStatx));
  gStats = 0;
  size_t count = 0;
  for (;;) {
    FSCatalogInfo infos[7];
    ItemCount n = 0;
    if (FSGetCatalogInfoBulk(it, 7, &n, nullptr, kFSCatInfoNodeFlags, infos, nullptr, nullptr, nullptr) != noErr)
      break;
    // Reached after noErr alone: entries handed over together with an end code would be missing
    // from the count.
    count += n;
  }
  PlatformSystemCallResetAll();
  EXPECT_EQ(FSCloseIterator(it), noErr);
  EXPECT_EQ(count, wanted);
  EXPECT_EQ(gStats.load(), 0);
}

// The count, with d_type and without, and the fill leave out the same
// "._NAME" entries: only an AppleDouble file beside its name.
TEST(MacMetadataSidecarRule, CountAndFillFoldOnlyAnAppleDoubleFile) {
  TempFolder dir;
  const std::vector<mac_fixtures::SidecarKind> kinds = mac_fixtures::writeSidecarKinds(dir.path());
  // A multiset, so that an entry listed twice fails too. It starts from the names the folder
  // really holds and loses those that must be folded into their files.
  std::multiset<std::string> expected;
  for (const std::string& name : readOrder(dir.path())) expected.insert(name);
  for (const mac_fixtures::SidecarKind& k : kinds)
    if (k.folded) expected.erase(k.name);
  struct Pass {
    const char* label;
    FSCatalogInfoBitmap which;
    bool untyped;  // the folder gives no d_type
  };
  const Pass kPasses[] = {
      {"count", kFSCatInfoNodeFlags, false},
      {"count without d_type", kFSCatInfoNodeFlags, true},
      {"fill", kFillBitmap, false},
      {"fill without d_type", kFillBitmap, true},
  };
  for (const Pass& p : kPasses) {
    SCOPED_TRACE(p.label);
    // Lives for one pass: leaving the loop body ends the replacement, so the next pass gets d_type
    // again unless it asks otherwise.
    std::optional<test_helpers::SlowFolder> untyped;
    if (p.untyped) untyped.emplace(0, true);
    OSErr end = noErr;
    std::multiset<std::string> listed;
    for (const Listed& e : listFolder(dir.path(), &end, p.which)) listed.insert(narrow(e.name));
    EXPECT_EQ(end, errFSNoMoreItems);
    EXPECT_EQ(listed, expected);
  }
}

TEST_F(MacMetadataCatalog, LaunchServicesUsesTheFinderInformation) {
  for (const Expected& e : expected) {
    if (!e.listed) continue;
    SCOPED_TRACE(e.name);
    FSRef ref;
    // The leaf link is not followed, so a link is asked about its own information.
    ASSERT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>((dir / e.name).c_str()),
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr),
              noErr);
    LSItemInfoRecord item;
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &item), noErr);
    // The record hands over a reference to the extension, which may be null, and CFRelease does
    // not take null.
    if (item.extension != nullptr) CFRelease(item.extension);
    EXPECT_EQ((item.flags & kLSItemInfoIsPackage) != 0, e.package);
    EXPECT_EQ((item.flags & kLSItemInfoIsContainer) != 0, e.folder);
    bool invisible = e.name[0] == '.' || (e.finderFlags & mac_fixtures::kIsInvisible);
    EXPECT_EQ((item.flags & kLSItemInfoIsInvisible) != 0, invisible);
    // An application folder hides its extension even when the stored flag is not set.
    bool hidden = (e.extendedFlags & mac_fixtures::kExtensionHidden) || e.name.ends_with(".app");
    EXPECT_EQ((item.flags & kLSItemInfoExtensionIsHidden) != 0, hidden);
    if (!e.folder) {
      EXPECT_EQ(+item.filetype, e.type);
      EXPECT_EQ(+item.creator, e.creator);
    }
    CFStringRef shown = nullptr;
    ASSERT_EQ(LSCopyDisplayNameForRef(&ref, &shown), noErr);
    EXPECT_EQ(utf8(shown), e.displayName);
    CFRelease(shown);
  }
}

// Sidecars and their files in different reads of a large folder, in the
// order the file system gives; a sidecar whose file is missing is listed.
TEST(MacMetadataSidecarRule, AcrossALargeFolder) {
  // The folder holds 6,000 files, 858 sidecars (i a multiple of 7) and 546 sidecars without a file
  // (multiples of 11). The listing must give 6,000 + 546 = 6,546 entries.
  TempFolder big;
  std::set<std::string> wanted;
  mac_fixtures::Bytes fork = mac_fixtures::sidecar(mac_fixtures::finderInfo(0, 0, 0), 321);
  for (int i = 0; i < 6000; ++i) {
    std::string name = "entry-" + std::to_string(i);
    writeFile(big / name);
    wanted.insert(name);
    if (i % 7 == 0) {
      writeFile(big / ("._" + name), mac_fixtures::asString(fork));
    }
    if (i % 11 == 0) {
      writeFile(big / ("._ghost-" + std::to_string(i)), mac_fixtures::asString(fork));
      wanted.insert("._ghost-" + std::to_string(i));
    }
  }
  std::vector<Listed> listed = listFolder(big.path());
  std::set<std::string> seen;
  for (const Listed& l : listed) {
    std::string name = l.path.substr(big.path().size() + 1);
    seen.insert(name);
    // The prefix is tested first, so std::stoi does not see a "._ghost-" name. "entry-14" has a
    // sidecar and reports its 321 bytes; "entry-15" and the ghosts report 0.
    bool owned = name.starts_with("entry-") && std::stoi(name.substr(6)) % 7 == 0;
    EXPECT_EQ(+l.info.rsrcLogicalSize, owned ? 321u : 0u) << name;
  }
  // The set drops repeats, so unequal sizes mean that a name was listed twice.
  EXPECT_EQ(seen.size(), listed.size());
  EXPECT_EQ(seen, wanted);
  std::vector<Listed> counted = listFolder(big.path(), nullptr, kFSCatInfoNodeFlags);
  EXPECT_EQ(counted.size(), wanted.size());
}

}  // namespace
