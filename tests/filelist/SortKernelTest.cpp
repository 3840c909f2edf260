// The two date-sort kernels on arrays of records: order, ties, unsigned comparison, no access outside the range.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <filelist/FileListMethods.h>

namespace {

// The order as one unsigned number: high * 2^48 + low * 2^16 + fraction.
uint64_t Key(const UTCDateTime& d) {
  return (static_cast<uint64_t>(d.highSeconds) << 48) |
         (static_cast<uint64_t>(d.lowSeconds) << 16) | d.fraction;
}

UTCDateTime DateOf(uint64_t key) {
  UTCDateTime d;
  d.highSeconds = static_cast<UInt16>(key >> 48);
  d.lowSeconds = static_cast<UInt32>(key >> 16);
  d.fraction = static_cast<UInt16>(key);
  return d;
}

using Kernel = void (*)(FileData**, int32_t, int32_t);
struct KernelCase {
  const char* label;
  Kernel kernel;
  UTCDateTime FileData::*sorted;  // the field the kernel orders by
  UTCDateTime FileData::*other;   // a field it must ignore
};
const KernelCase kKernels[] = {
    {"modification", quicksort_modtime, &FileData::contentModDate, &FileData::createDate},
    {"creation", quicksort_createtime, &FileData::createDate, &FileData::contentModDate},
};

// Keys that stress each part's unsigned comparison.
const uint64_t kEdgeKeys[] = {
    0,
    1,                                // fraction 1
    0xFFFF,                           // largest fraction
    uint64_t{1} << 16,                // one second
    uint64_t{0x7FFFFFFF} << 16 | 0xFFFF,
    uint64_t{0x80000000} << 16,       // lowSeconds 2^31
    uint64_t{0xFFFFFFFF} << 16 | 0xFFFF,
    uint64_t{1} << 48,                // highSeconds 1
    uint64_t{0xFFFF} << 48 | uint64_t{0xFFFFFFFF} << 16 | 0xFFFF,
};

enum class Pattern { Random, FewDistinct, Sorted, Reversed, AllEqual, OrganPipe, EdgeKeys };
struct PatternCase {
  const char* label;
  Pattern pattern;
};
const PatternCase kPatterns[] = {
    {"random", Pattern::Random},       {"few distinct", Pattern::FewDistinct},
    {"sorted", Pattern::Sorted},       {"reversed", Pattern::Reversed},
    {"all equal", Pattern::AllEqual},  {"organ pipe", Pattern::OrganPipe},
    {"edge keys", Pattern::EdgeKeys},
};

std::vector<uint64_t> Keys(Pattern pattern, size_t n, std::mt19937_64& random) {
  std::vector<uint64_t> keys(n);
  for (size_t i = 0; i < n; ++i) {
    switch (pattern) {
      case Pattern::Random: keys[i] = random(); break;
      case Pattern::FewDistinct: keys[i] = kEdgeKeys[random() % 3] + (random() % 4); break;
      case Pattern::Sorted: keys[i] = i << 16; break;
      case Pattern::Reversed: keys[i] = (n - i) << 16; break;
      case Pattern::AllEqual: keys[i] = 42; break;
      case Pattern::OrganPipe: keys[i] = (i < n / 2 ? i : n - i) << 10; break;
      case Pattern::EdgeKeys: keys[i] = kEdgeKeys[random() % std::size(kEdgeKeys)]; break;
    }
  }
  return keys;
}

TEST(SortKernelTest, SortsEveryPatternAndSize) {
  std::mt19937_64 random(20240601);
  for (const KernelCase& k : kKernels) {
    for (const PatternCase& p : kPatterns) {
      for (size_t n : {2, 3, 4, 7, 16, 101, 1000, 4099}) {
        SCOPED_TRACE(std::string(k.label) + ", " + p.label + ", " + std::to_string(n));
        std::vector<uint64_t> keys = Keys(p.pattern, n, random);
        std::vector<FileData> records(n);
        std::vector<FileData*> items(n);
        for (size_t i = 0; i < n; ++i) {
          records[i] = {};
          records[i].*(k.sorted) = DateOf(keys[i]);
          records[i].*(k.other) = DateOf(random());
          items[i] = &records[i];
        }
        k.kernel(items.data(), 0, static_cast<int32_t>(n - 1));

        std::vector<FileData*> seen = items;
        std::sort(seen.begin(), seen.end());
        std::vector<FileData*> expectedPointers(n);
        for (size_t i = 0; i < n; ++i) expectedPointers[i] = &records[i];
        ASSERT_EQ(seen, expectedPointers) << "not a permutation of the records";

        std::vector<uint64_t> sortedKeys(n);
        for (size_t i = 0; i < n; ++i) sortedKeys[i] = Key(items[i]->*(k.sorted));
        std::sort(keys.begin(), keys.end());
        ASSERT_EQ(sortedKeys, keys);
      }
    }
  }
}

// Only first..last is read or moved: the slots around it are null, which a
// read would dereference.
TEST(SortKernelTest, StaysWithinTheRange) {
  std::mt19937_64 random(7);
  for (const KernelCase& k : kKernels) {
    SCOPED_TRACE(k.label);
    const int32_t first = 5, last = 404;
    std::vector<FileData> records(last - first + 1);
    std::vector<FileData*> items(last + 2, nullptr);
    std::vector<uint64_t> keys;
    for (int32_t i = first; i <= last; ++i) {
      FileData& record = records[i - first];
      record = {};
      keys.push_back(kEdgeKeys[random() % std::size(kEdgeKeys)]);
      record.*(k.sorted) = DateOf(keys.back());
      items[i] = &record;
    }
    k.kernel(items.data(), first, last);
    for (int32_t i = 0; i < first; ++i) EXPECT_EQ(items[i], nullptr);
    EXPECT_EQ(items[last + 1], nullptr);
    std::sort(keys.begin(), keys.end());
    for (int32_t i = first; i <= last; ++i) {
      ASSERT_NE(items[i], nullptr);
      EXPECT_EQ(Key(items[i]->*(k.sorted)), keys[i - first]) << "at " << i;
    }
  }
}

// Two records: a reverse pair is exchanged, an ordered pair stays.
TEST(SortKernelTest, Pairs) {
  FileData older = {}, newer = {};
  older.contentModDate = DateOf(uint64_t{100} << 16);
  newer.contentModDate = DateOf(uint64_t{101} << 16);
  FileData* reverse[] = {&newer, &older};
  quicksort_modtime(reverse, 0, 1);
  EXPECT_EQ(reverse[0], &older);
  EXPECT_EQ(reverse[1], &newer);
  FileData* ordered[] = {&older, &newer};
  quicksort_modtime(ordered, 0, 1);
  EXPECT_EQ(ordered[0], &older);
  EXPECT_EQ(ordered[1], &newer);
}

// Dates laid out so that the middle record of every range the kernel meets
// is the latest one: each partition then splits off a single record, and the
// sort reaches its worst case.
std::vector<uint64_t> MiddleIsLatestKeys(size_t n) {
  std::vector<size_t> slot(n);
  for (size_t k = 0; k < n; ++k) slot[k] = k;
  std::vector<uint64_t> keys(n);
  uint64_t next = n;
  for (size_t last = n - 1; last > 0; --last) {
    keys[slot[last / 2]] = (next--) << 16;
    std::swap(slot[last / 2], slot[last]);
  }
  keys[slot[0]] = next << 16;
  return keys;
}

struct WorstCaseRun {
  std::vector<FileData*>* items;
};

void* RunWorstCase(void* arg) {
  auto* run = static_cast<WorstCaseRun*>(arg);
  quicksort_modtime(run->items->data(), 0, static_cast<int32_t>(run->items->size() - 1));
  return nullptr;
}

// The worst order of dates must not exhaust the stack: the kernel runs on a
// thread with a small stack that a recursion as deep as the list would
// overflow.
TEST(SortKernelTest, WorstCaseOrderStaysWithinASmallStack) {
  const size_t n = 20000;
  std::vector<uint64_t> keys = MiddleIsLatestKeys(n);
  std::vector<FileData> records(n);
  std::vector<FileData*> items(n);
  for (size_t i = 0; i < n; ++i) {
    records[i] = {};
    records[i].contentModDate = DateOf(keys[i]);
    items[i] = &records[i];
  }
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  WorstCaseRun run{&items};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, RunWorstCase, &run), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(Key(items[i]->contentModDate), keys[i]) << "at " << i;
}

}  // namespace
