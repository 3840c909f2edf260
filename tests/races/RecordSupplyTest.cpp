// The records made ahead of the fill pass: every place gets one zero-filled
// record of its own, whether the taker outruns the makers or lags behind
// them, and the records never taken are freed (the sanitizer builds check
// the threads' hand-over and the leaks).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "RecordSupply.h"

namespace {

struct SupplyCase {
  const char* name;
  int32_t expected;
  int32_t taken;
  int pauseEvery;  // the taker sleeps after this many records (0: never)
};

const SupplyCase kCases[] = {
    {"TooFewForThreads", RecordSupply::kAheadRecords - 1, RecordSupply::kAheadRecords - 1, 0},
    {"TakerRunsAhead", 50000, 50000, 0},
    {"TakerLagsBehind", 20000, 20000, 2000},
    {"FewerTakenThanExpected", 30000, 1000, 0},
    {"NoneTaken", 30000, 0, 0},
    {"MoreTakenThanExpected", 8000, 12000, 3000},
};

class RecordSupplyTest : public ::testing::TestWithParam<SupplyCase> {};

TEST_P(RecordSupplyTest, EveryPlaceGetsAZeroFilledRecordOfItsOwn) {
  const SupplyCase& c = GetParam();
  static const FileData kZero = {};
  std::vector<FileData*> records;
  {
    RecordSupply supply(c.expected);
    for (int32_t i = 0; i < c.taken; ++i) {
      FileData* record = supply.Take();
      ASSERT_NE(record, nullptr) << "place " << i;
      ASSERT_EQ(std::memcmp(record, &kZero, sizeof kZero), 0) << "place " << i << " not zero-filled";
      // Written whole, as the fill pass does: a record still being made or
      // handed out twice shows here, or as a race under the sanitizer.
      std::memset(record, 0xA5, sizeof *record);
      records.push_back(record);
      if (c.pauseEvery > 0 && (i + 1) % c.pauseEvery == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  std::set<FileData*> distinct(records.begin(), records.end());
  EXPECT_EQ(distinct.size(), records.size()) << "a record was handed out twice";
  for (FileData* record : records) std::free(record);
}

INSTANTIATE_TEST_SUITE_P(, RecordSupplyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
