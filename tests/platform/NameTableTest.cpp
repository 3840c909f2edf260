// The name table's end: a name that would pass it is refused with memFullErr, and what the table holds keeps naming the same objects.
#include "PlatformHelpers.h"

#include <platform/testing/NameTable.h>

#include <set>

using namespace platform_test;

namespace {

class NameTableEnd : public ::testing::Test {
 protected:
  void TearDown() override { PlatformNameTableLimit(0); }
  TempFolder dir;
};

TEST_F(NameTableEnd, ANameBeyondTheEndIsRefusedAndTheOthersStay) {
  for (int i = 0; i < 100; ++i) writeFile(dir / ("name-" + std::to_string(i)));
  writeFile(dir / "known");
  writeFile(dir / "a-name-longer-than-the-room-left-in-the-table");
  FSRef known = refOf(dir / "known");
  // Room for a few names, not for the folder's hundred.
  const size_t held = PlatformNameTableLimit(SIZE_MAX);
  PlatformNameTableLimit(held + 40);

  OSStatus s;
  refOf(dir / "name-7", &s);
  EXPECT_EQ(s, noErr) << "a name that fits";
  refOf(dir / "a-name-longer-than-the-room-left-in-the-table", &s);
  EXPECT_EQ(s, memFullErr);
  // A listing hands out only entries whose names the table holds, each
  // naming itself, and ends with the status.
  OSErr end = noErr;
  std::vector<Listed> got = listFolder(dir.path(), &end);
  EXPECT_EQ(end, memFullErr);
  EXPECT_LT(got.size(), 102u);
  std::set<std::string> paths;
  for (const Listed& e : got) {
    std::string name(e.path.substr(e.path.rfind('/') + 1));
    EXPECT_EQ(e.path, dir / name);
    std::u16string expected(name.begin(), name.end());
    EXPECT_EQ(uni(e.name), expected);
    paths.insert(e.path);
  }
  EXPECT_EQ(paths.size(), got.size());
  EXPECT_EQ(pathOf(known), dir / "known");

  PlatformNameTableLimit(0);
  got = listFolder(dir.path(), &end);
  EXPECT_EQ(end, errFSNoMoreItems);
  EXPECT_EQ(got.size(), 102u);
}

}  // namespace
