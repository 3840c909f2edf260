// Mac metadata kept by file servers (netatalk, Samba, "._" sidecars, macOS attributes) as FileListKWT reports it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Environment.h"
#include "FileWriter.h"
#include "MacMetadataFixtures.h"
#include "PluginTest.h"

namespace {

using namespace test_helpers;

namespace fx = mac_fixtures;
using fx::Bytes;

// Where the servers keep the metadata.
const char kNetatalkMetadata[] = "user.org.netatalk.Metadata";
const char kAfpInfo[] = "user.DosStream.AFP_AfpInfo:$DATA";
const char kNetatalkResource[] = "user.org.netatalk.ResourceFork";
const char kAfpResource[] = "user.DosStream.AFP_Resource:$DATA";
const char kAppleFinderInfo[] = "user.com.apple.FinderInfo";
const char kAppleResource[] = "user.com.apple.ResourceFork";

// Seconds from 1904-01-01 to 2000-01-01, both UTC: what a stored 2000-based
// date gains on the way to the catalog's 1904-based one.
constexpr double k1904To2000 = 3029529600.0;

// The four bytes of a host-order code, most significant first.
std::string CodeBytes(uint32_t code) {
  const char bytes[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                         static_cast<char>(code >> 8), static_cast<char>(code)};
  return std::string(bytes, 4);
}

// The logical length rounded up to the entry's own block size.
double RoundedToBlock(const std::string& path, uint64_t length) {
  struct statx sx = {};
  EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx), 0)
      << path;
  EXPECT_GT(sx.stx_blksize, 0u) << path;
  const uint64_t block = sx.stx_blksize != 0 ? sx.stx_blksize : 1;
  return static_cast<double>((length + block - 1) / block * block);
}

// The entry's birth time in seconds since 1904, or 0 where the file system
// keeps none: the creation date without Mac metadata.
double BirthSeconds(const std::string& path) {
  struct statx sx = {};
  EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx), 0) << path;
  return (sx.stx_mask & STATX_BTIME) != 0
             ? static_cast<double>(sx.stx_btime.tv_sec + kUnixEpoch1904)
             : 0.0;
}

class MetadataTest : public PluginTest {
 protected:
  void SetUp() override { Load(); }

  void SetAttr(const std::string& path, const char* name, const Bytes& value) {
    setAttribute(path, name, fx::asString(value));
  }

  // The entry's date in seconds, and as a UTC Date object when there is one.
  void ExpectDate(const Value& list, const char* method, int32_t index, double seconds,
                  std::optional<Fields> utc) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Answer(list, method, index).asDouble(), seconds);
    Value date = Answer(list, method, index, true);
    if (!utc) {
      EXPECT_TRUE(date.isNil()) << date.describe();
      return;
    }
    ASSERT_EQ(date.className(), "Date");
    EXPECT_EQ(FieldsOf(date), *utc);
  }

  // The list holds the expected names, once each; their indexes by name.
  std::map<std::string, int32_t> ExpectListed(const Value& list, const std::set<std::string>& expected) {
    EXPECT_EQ(Count(list), static_cast<int32_t>(expected.size()));
    std::map<std::string, int32_t> indexes = IndexByName(list);
    std::set<std::string> listed;
    for (const auto& [name, index] : indexes) listed.insert(name);
    EXPECT_EQ(listed, expected);
    return indexes;
  }

  void ExpectCode(const Value& list, const char* method, int32_t index,
                  const std::optional<std::string>& bytes, uint32_t encoding) {
    SCOPED_TRACE(method);
    Value code = Answer(list, method, index);
    if (!bytes) {
      EXPECT_TRUE(code.isNil()) << code.describe();
      return;
    }
    ASSERT_EQ(code.type(), Value::Type::String);
    EXPECT_EQ(code.bytes(), *bytes);
    EXPECT_EQ(code.encoding(), encoding);
  }
};

// The shared fixture folder, every case through the plugin: what a Mac
// client of the share sees for each name.
TEST_F(MetadataTest, FixtureFolderAsAMacClientSeesIt) {
  SKIP_IF_MISSING(missingUserAttributes(dir_.path()));
  std::vector<fx::Expected> expected;
  fx::writeFixtureFolder(dir_.path(), &expected);

  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  std::set<std::string> listed, wanted;
  for (const auto& [name, index] : indexes) listed.insert(name);
  for (const fx::Expected& e : expected) {
    if (e.listed) wanted.insert(e.name);
  }
  EXPECT_EQ(listed, wanted);
  EXPECT_EQ(Count(list), static_cast<int32_t>(wanted.size()));

  for (const fx::Expected& e : expected) {
    if (!e.listed || indexes.count(e.name) == 0) continue;
    SCOPED_TRACE(e.name);
    const std::string path = dir_ / e.name;
    const int32_t i = indexes.at(e.name);
    EXPECT_EQ(Answer(list, "Directory", i).asBoolean(), e.folder);
    ExpectCode(list, "Type", i,
               e.type != 0 ? std::optional<std::string>(CodeBytes(e.type)) : std::nullopt,
               kREALTextEncodingASCII);
    ExpectCode(list, "Creator", i,
               e.creator != 0 ? std::optional<std::string>(CodeBytes(e.creator)) : std::nullopt,
               kREALTextEncodingASCII);
    EXPECT_EQ(Answer(list, "FinderFlags", i).asInteger(), e.finderFlags);
    EXPECT_EQ(Answer(list, "Visible", i).asBoolean(),
              (e.finderFlags & fx::kIsInvisible) == 0 && e.name[0] != '.');
    EXPECT_EQ(Answer(list, "LogicalResourceLength", i).asDouble(),
              static_cast<double>(e.rsrcLength));
    EXPECT_EQ(Answer(list, "PhysicalResourceLength", i).asDouble(),
              e.rsrcLength != 0 ? RoundedToBlock(path, e.rsrcLength) : 0.0);
    EXPECT_EQ(Answer(list, "CreationDate", i).asDouble(),
              e.createUnix != 0 ? static_cast<double>(fx::mac1904(e.createUnix))
                                : BirthSeconds(path));
    EXPECT_EQ(Answer(list, "BackupDate", i).asDouble(),
              e.backupUnix != 0 ? static_cast<double>(fx::mac1904(e.backupUnix)) : 0.0);
    EXPECT_EQ(Answer(list, "IsBundle", i).asBoolean(), e.package);
    EXPECT_EQ(Answer(list, "DisplayName", i).bytes(), e.displayName);
    EXPECT_EQ(Answer(list, "Name", i).bytes(), e.name);
  }
}

// Finder information and dates from netatalk's attribute and from Samba's
// AfpInfo stream: the codes, the invisible bit, and the Mac's own creation
// and backup dates (stored as signed seconds since 2000) in place of the
// birth time and the missing backup date.
enum class Source { kNetatalk, kAfpInfo };
struct DatedCase {
  const char* name;
  Source source;
  uint32_t create2000;  // ignored for AfpInfo, which holds no creation date
  uint32_t backup2000;
  std::optional<Fields> createUtc;  // nullopt: no Mac creation date
  std::optional<Fields> backupUtc;  // nullopt: no backup date
};
const DatedCase kDated[] = {
    {"netatalk", Source::kNetatalk, 53315200, static_cast<uint32_t>(-86400),
     Fields{2001, 9, 9, 1, 46, 40}, Fields{1999, 12, 31, 0, 0, 0}},
    {"netatalk extremes", Source::kNetatalk, 0x7FFFFFFF, 0x80000001,
     Fields{2068, 1, 19, 3, 14, 7}, Fields{1931, 12, 13, 20, 45, 53}},
    {"netatalk no dates", Source::kNetatalk, fx::kNoDate, fx::kNoDate, std::nullopt,
     std::nullopt},
    {"samba", Source::kAfpInfo, 0, 0, std::nullopt, Fields{2000, 1, 1, 0, 0, 0}},
    {"samba no date", Source::kAfpInfo, 0, fx::kNoDate, std::nullopt, std::nullopt},
};

TEST_F(MetadataTest, FinderInfoAndDatesFromNetatalkAndSamba) {
  SKIP_IF_MISSING(missingUserAttributes(dir_.path()));
  const Bytes text = fx::finderInfo(fx::fourCC("TEXT"), fx::fourCC("ttxt"), fx::kIsInvisible);
  for (const DatedCase& c : kDated) {
    const std::string path = dir_ / c.name;
    writeFile(path, std::string(10, 'x'));
    if (c.source == Source::kNetatalk) {
      SetAttr(path, kNetatalkMetadata,
              fx::appleDouble({{9, text}, {8, fx::fileDates(c.create2000, 0, c.backup2000,
                                                            fx::kNoDate)}}));
    } else {
      Bytes afp = fx::afpInfo(text, 0);
      fx::set32(afp, 12, c.backup2000);  // the backup date field
      SetAttr(path, kAfpInfo, afp);
    }
  }
  writeFile(dir_ / "plain", std::string(10, 'x'));

  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  ASSERT_EQ(indexes.size(), std::size(kDated) + 1);
  for (const DatedCase& c : kDated) {
    SCOPED_TRACE(c.name);
    const int32_t i = indexes.at(c.name);
    ExpectCode(list, "Type", i, "TEXT", kREALTextEncodingASCII);
    ExpectCode(list, "Creator", i, "ttxt", kREALTextEncodingASCII);
    EXPECT_EQ(Answer(list, "FinderFlags", i).asInteger(), fx::kIsInvisible);
    EXPECT_FALSE(Answer(list, "Visible", i).asBoolean());
    EXPECT_EQ(Answer(list, "LogicalDataLength", i).asDouble(), 10.0);
    if (c.createUtc) {
      ExpectDate(list, "CreationDate", i,
                 static_cast<double>(static_cast<int32_t>(c.create2000)) + k1904To2000,
                 c.createUtc);
    } else {
      EXPECT_EQ(Answer(list, "CreationDate", i).asDouble(), BirthSeconds(dir_ / c.name));
    }
    ExpectDate(list, "BackupDate", i,
               c.backupUtc ? static_cast<double>(static_cast<int32_t>(c.backup2000)) + k1904To2000
                           : 0.0,
               c.backupUtc);
  }

  // The file without metadata, for contrast.
  const int32_t plain = indexes.at("plain");
  ExpectCode(list, "Type", plain, std::nullopt, 0);
  ExpectCode(list, "Creator", plain, std::nullopt, 0);
  EXPECT_EQ(Answer(list, "FinderFlags", plain).asInteger(), 0);
  EXPECT_TRUE(Answer(list, "Visible", plain).asBoolean());
  ExpectDate(list, "BackupDate", plain, 0.0, std::nullopt);
}

// Type and creator codes as Finder information holds them: nil for 0, Mac
// Roman for a code with a byte of 0x80 or above, ASCII otherwise, zero bytes
// kept in place.
struct CodeCase {
  const char* name;
  uint32_t code;
  std::optional<std::string> bytes;
  uint32_t encoding;
};
const CodeCase kCodes[] = {
    {"ascii", 0x54455854, std::string("TEXT"), kREALTextEncodingASCII},
    {"high first byte", 0x80424344, std::string("\x80" "BCD", 4), kREALTextEncodingMacRoman},
    {"high last byte", 0x414243FF, std::string("ABC\xFF", 4), kREALTextEncodingMacRoman},
    {"zero bytes inside", 0x41420000, std::string("AB\0\0", 4), kREALTextEncodingASCII},
    {"zero byte first", 0x00424344, std::string("\0BCD", 4), kREALTextEncodingASCII},
    {"zero", 0, std::nullopt, 0},
};

TEST_F(MetadataTest, TypeAndCreatorCodes) {
  SKIP_IF_MISSING(missingUserAttributes(dir_.path()));
  // Each code once as the type and once as the creator, the other field a
  // plain code, so that the two fields are told apart.
  const uint32_t other = fx::fourCC("othr");
  for (const CodeCase& c : kCodes) {
    const std::string asType = dir_ / c.name, asCreator = asType + ".creator";
    writeFile(asType);
    writeFile(asCreator);
    SetAttr(asType, kAppleFinderInfo, fx::finderInfo(c.code, other, 0));
    SetAttr(asCreator, kAppleFinderInfo, fx::finderInfo(other, c.code, 0));
  }
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  ASSERT_EQ(indexes.size(), 2 * std::size(kCodes));
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.name);
    const int32_t asType = indexes.at(c.name);
    const int32_t asCreator = indexes.at(std::string(c.name) + ".creator");
    ExpectCode(list, "Type", asType, c.bytes, c.encoding);
    ExpectCode(list, "Creator", asType, "othr", kREALTextEncodingASCII);
    ExpectCode(list, "Creator", asCreator, c.bytes, c.encoding);
    ExpectCode(list, "Type", asCreator, "othr", kREALTextEncodingASCII);
  }
}

// Without any attribute: a "._NAME" beside NAME gives NAME its resource fork
// and Finder information and is no entry of its own; a "._NAME" alone is an
// ordinary entry. Enough pairs that names and their sidecars fall into
// different directory reads.
TEST_F(MetadataTest, SidecarsGiveTheForkAndAreNotListed) {
  constexpr int kPairs = 1500, kOrphans = 20;
  std::set<std::string> expected;
  for (int i = 0; i < kPairs; ++i) {
    const std::string name = "file" + std::to_string(i);
    writeFile(dir_ / name);
    writeFile(dir_ / ("._" + name), fx::asString(fx::appleDouble({})));  // a header alone: no metadata
    expected.insert(name);
  }
  for (int i = 0; i < kOrphans; ++i) {
    const std::string name = "._alone" + std::to_string(i);
    writeFile(dir_ / name);
    expected.insert(name);
  }
  const Bytes sidecar =
      fx::sidecar(fx::finderInfo(fx::fourCC("TEXT"), fx::fourCC("ttxt"), fx::kIsInvisible), 1000);
  writeFile(dir_ / "doc", std::string(10, 'x'));
  writeFile(dir_ / "._doc", fx::asString(sidecar));
  writeFile(dir_ / "._orphan", fx::asString(sidecar));
  expected.insert("doc");
  expected.insert("._orphan");

  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = ExpectListed(list, expected);
  ASSERT_EQ(indexes.count("doc"), 1u);
  ASSERT_EQ(indexes.count("._orphan"), 1u);

  const int32_t doc = indexes.at("doc");
  EXPECT_EQ(Answer(list, "LogicalResourceLength", doc).asDouble(), 1000.0);
  EXPECT_EQ(Answer(list, "PhysicalResourceLength", doc).asDouble(),
            RoundedToBlock(dir_ / "doc", 1000));
  EXPECT_EQ(Answer(list, "LogicalDataLength", doc).asDouble(), 10.0);
  ExpectCode(list, "Type", doc, "TEXT", kREALTextEncodingASCII);
  ExpectCode(list, "Creator", doc, "ttxt", kREALTextEncodingASCII);
  EXPECT_FALSE(Answer(list, "Visible", doc).asBoolean());

  // The orphan is the file it is, with no metadata of its own.
  const int32_t orphan = indexes.at("._orphan");
  EXPECT_EQ(Answer(list, "LogicalDataLength", orphan).asDouble(),
            static_cast<double>(sidecar.size()));
  EXPECT_EQ(Answer(list, "LogicalResourceLength", orphan).asDouble(), 0.0);
  EXPECT_EQ(Answer(list, "PhysicalResourceLength", orphan).asDouble(), 0.0);
  ExpectCode(list, "Type", orphan, std::nullopt, 0);
  EXPECT_EQ(Answer(list, "FinderFlags", orphan).asInteger(), 0);

  // A file whose sidecar holds no entries has no metadata from it.
  const int32_t first = indexes.at("file0");
  EXPECT_EQ(Answer(list, "LogicalResourceLength", first).asDouble(), 0.0);
  ExpectCode(list, "Type", first, std::nullopt, 0);
}

// Every "._NAME" but an AppleDouble file beside its NAME is an entry, as ls
// -A lists it, with the answers of what it is; the folded one gives its
// NAME its Finder information and lends nothing to any other.
TEST_F(MetadataTest, OnlyAnAppleDoubleFileBesideItsNameIsFolded) {
  const std::vector<fx::SidecarKind> kinds = fx::writeSidecarKinds(dir_.path());
  std::set<std::string> expected;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) expected.insert(e.path().filename());
  for (const fx::SidecarKind& k : kinds)
    if (k.folded) expected.erase(k.name);

  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = ExpectListed(list, expected);
  for (const fx::SidecarKind& k : kinds) {
    SCOPED_TRACE(k.label);
    if (k.folded) {
      EXPECT_EQ(indexes.count(k.name), 0u);
      continue;
    }
    ASSERT_EQ(indexes.count(k.name), 1u);
    struct stat st;
    ASSERT_EQ(lstat((dir_ / k.name).c_str(), &st), 0);
    const int32_t i = indexes.at(k.name);
    EXPECT_EQ(Answer(list, "Directory", i).asBoolean(), S_ISDIR(st.st_mode));
    if (!S_ISDIR(st.st_mode)) {
      EXPECT_EQ(Answer(list, "LogicalDataLength", i).asDouble(), static_cast<double>(st.st_size));
    }
  }
  for (const char* owner : fx::kSidecarOwners) {
    SCOPED_TRACE(owner);
    ASSERT_EQ(indexes.count(owner), 1u);
    if (std::string(owner) == "f") {
      ExpectCode(list, "Type", indexes.at(owner), "SIDE", kREALTextEncodingASCII);
    } else {
      ExpectCode(list, "Type", indexes.at(owner), std::nullopt, 0);
    }
  }
}

// Resource forks kept as attributes: the logical length is the attribute's
// size, the physical one that rounded up to the block size; a folder has
// none whatever its attributes say. (ext4 keeps an attribute value within
// one block, so the lengths stay below 4,000.)
struct ForkCase {
  const char* name;
  const char* attribute;
  size_t length;
};
const ForkCase kForks[] = {
    {"netatalk", kNetatalkResource, 3000},
    {"samba", kAfpResource, 1},
    {"macos", kAppleResource, 2048},
    {"empty", kAppleResource, 0},
};

TEST_F(MetadataTest, ResourceForksInAttributes) {
  SKIP_IF_MISSING(missingUserAttributes(dir_.path()));
  for (const ForkCase& c : kForks) {
    writeFile(dir_ / c.name, std::string(7, 'x'));
    SetAttr(dir_ / c.name, c.attribute, Bytes(c.length, 0x5A));
  }
  makeFolder(dir_ / "folder");
  SetAttr(dir_ / "folder", kNetatalkResource, Bytes(100, 0x5A));
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  ASSERT_EQ(indexes.size(), std::size(kForks) + 1);
  for (const ForkCase& c : kForks) {
    SCOPED_TRACE(c.name);
    const int32_t i = indexes.at(c.name);
    EXPECT_EQ(Answer(list, "LogicalResourceLength", i).asDouble(), static_cast<double>(c.length));
    EXPECT_EQ(Answer(list, "PhysicalResourceLength", i).asDouble(),
              RoundedToBlock(dir_ / c.name, c.length));
    EXPECT_EQ(Answer(list, "LogicalDataLength", i).asDouble(), 7.0);
  }
  EXPECT_EQ(Answer(list, "LogicalResourceLength", indexes.at("folder")).asDouble(), 0.0);
  EXPECT_EQ(Answer(list, "PhysicalResourceLength", indexes.at("folder")).asDouble(), 0.0);
}

// The has-bundle bit makes a folder a package, from any source; the
// extension-hidden bit hides the extension of a folder's name too, no other
// extended flag does, and none counts while they are marked invalid.
TEST_F(MetadataTest, BundleBitAndExtensionHiddenFromOtherSources) {
  SKIP_IF_MISSING(missingUserAttributes(dir_.path()));
  const Bytes bundle = fx::finderInfo(0, 0, fx::kHasBundle);
  for (const char* folder : {"By Sidecar", "By macOS Attribute", "Other", "Folder.d"})
    makeFolder(dir_ / folder);
  writeFile(dir_ / "._By Sidecar", fx::asString(fx::appleDouble({{9, bundle}})));
  SetAttr(dir_ / "By macOS Attribute", kAppleFinderInfo, bundle);
  SetAttr(dir_ / "Folder.d", kNetatalkMetadata,
          fx::appleDouble({{9, fx::finderInfo(0, 0, 0, fx::kExtensionHidden)}}));
  writeFile(dir_ / "Shown.txt");
  SetAttr(dir_ / "Shown.txt", kAppleFinderInfo,
          fx::finderInfo(fx::fourCC("TEXT"), fx::fourCC("ttxt"), 0,
                         static_cast<uint16_t>(~fx::kExtensionHidden)));
  // Extended flags marked invalid (0x8000) are not read at all.
  writeFile(dir_ / "Invalid.txt");
  SetAttr(dir_ / "Invalid.txt", kAppleFinderInfo,
          fx::finderInfo(fx::fourCC("TEXT"), fx::fourCC("ttxt"), 0,
                         static_cast<uint16_t>(0x8000 | fx::kExtensionHidden)));

  struct Case {
    const char* name;
    bool bundle;
    int32_t finderFlags;
    const char* shown;
  };
  const Case cases[] = {
      {"By Sidecar", true, fx::kHasBundle, "By Sidecar"},
      {"By macOS Attribute", true, fx::kHasBundle, "By macOS Attribute"},
      {"Other", false, 0, "Other"},
      {"Folder.d", false, 0, "Folder"},
      {"Shown.txt", false, 0, "Shown.txt"},
      {"Invalid.txt", false, 0, "Invalid.txt"},
  };
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  ASSERT_EQ(indexes.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t i = indexes.at(c.name);
    EXPECT_EQ(Answer(list, "IsBundle", i).asBoolean(), c.bundle);
    EXPECT_EQ(Answer(list, "FinderFlags", i).asInteger(), c.finderFlags);
    Value shown = Answer(list, "DisplayName", i);
    EXPECT_EQ(shown.bytes(), c.shown);
    EXPECT_EQ(shown.encoding(), static_cast<uint32_t>(kREALTextEncodingUTF8));
  }
}

}  // namespace
