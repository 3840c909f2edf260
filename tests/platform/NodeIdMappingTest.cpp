// The node-ID mapping from (volume, device, inode) alone, with made-up numbers: which objects keep their inode number, and that no two objects of a volume share an ID.
#include "NodeIds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>

namespace {

using platform::nodeIdFor;
using platform::VolumeKey;

constexpr uint64_t kTop = 0x2d, kSub1 = 0x2e, kSub2 = 0x2f, kOther = 0x50;
constexpr uint64_t k2To31 = uint64_t(1) << 31;

// Objects of two mounts and one device-keyed volume; the mount's root lies
// on kTop, and kSub1, kSub2 are devices inside it, as Btrfs subvolumes are.
struct Object {
  const char* label;
  VolumeKey volume;
  uint64_t rootDev;
  uint64_t dev;
  uint64_t ino;
  bool keepsIno;  // the ID is the inode number
};
const VolumeKey kMount{7, true}, kOtherMount{8, true}, kByDevice{kOther, false};
const Object kObjects[] = {
    {"top's first folder", kMount, kTop, kTop, 257, true},
    {"subvolume 1's root", kMount, kTop, kSub1, 256, false},
    {"subvolume 1's first folder", kMount, kTop, kSub1, 257, false},
    {"subvolume 2's root", kMount, kTop, kSub2, 256, false},
    {"subvolume 2's first folder", kMount, kTop, kSub2, 257, false},
    {"top, inode 2", kMount, kTop, kTop, 2, false},
    {"subvolume 1, inode 2", kMount, kTop, kSub1, 2, false},
    {"top, 2^31 - 1", kMount, kTop, kTop, k2To31 - 1, true},
    {"top, 2^31", kMount, kTop, kTop, k2To31, false},
    {"top, 2^32 + 257", kMount, kTop, kTop, (uint64_t(1) << 32) + 257, false},
    {"another mount, same numbers", kOtherMount, kTop, kTop, 257, true},
    {"another mount, subvolume 1", kOtherMount, kTop, kSub1, 257, false},
    {"volume by device, 3", kByDevice, kOther, kOther, 3, true},
    {"volume by device, 0", kByDevice, kOther, kOther, 0, false},
};

TEST(NodeIdMapping, EachObjectOfAVolumeHasAnIdOfItsOwn) {
  std::map<std::pair<uint64_t, bool>, std::map<uint32_t, const char*>> byVolume;  // ID -> object
  for (const Object& o : kObjects) {
    SCOPED_TRACE(o.label);
    const uint32_t id = nodeIdFor(o.volume, o.rootDev, o.dev, o.ino);
    ASSERT_NE(id, 0u);
    EXPECT_GE(id, 3u);
    if (o.keepsIno) {
      EXPECT_EQ(id, uint32_t(o.ino));
    } else {
      EXPECT_GE(id, k2To31);
    }
    auto [at, added] = byVolume[{o.volume.id, o.volume.isMount}].emplace(id, o.label);
    EXPECT_TRUE(added) << "shares ID " << id << " with " << at->second;
    // The same object asked again: the same ID.
    EXPECT_EQ(nodeIdFor(o.volume, o.rootDev, o.dev, o.ino), id);
  }
}

// A mount's root device is the first probe's answer, or the first object's
// device when the probe has none, and stays so.
uint64_t gProbed = 0;
int gProbes = 0;
uint64_t probe(uint64_t) {
  ++gProbes;
  return gProbed;
}

TEST(NodeIdMapping, AMountKeepsTheRootDeviceFirstFound) {
  struct Case {
    const char* label;
    uint64_t mountId;
    uint64_t probed;     // what the probe answers
    uint64_t firstSeen;  // the device of the object asked about
    uint64_t expected;
  };
  const Case kCases[] = {
      {"probed", 101, kTop, kSub1, kTop},
      {"probed again, the probe now says otherwise", 101, kSub2, kSub2, kTop},
      {"no answer: the first object's device", 102, 0, kSub1, kSub1},
      {"kept once given", 102, kTop, kTop, kSub1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    gProbed = c.probed;
    EXPECT_EQ(platform::rootDeviceOf(c.mountId, c.firstSeen, probe), c.expected);
  }
  EXPECT_EQ(gProbes, 2) << "a mount probed more than once";
}

}  // namespace
