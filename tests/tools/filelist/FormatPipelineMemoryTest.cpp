// The pipeline's formatter thread hands batches back without allocating, so memory that runs out there cannot end the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "FormatPipeline.h"
#include "Report.h"

// Every allocation of this program comes here. Once a thread sets
// tFailAllocations, each of its allocations fails as memory that ran out.
namespace {
thread_local bool tFailAllocations = false;
}  // namespace

void* operator new(std::size_t size) {
  if (tFailAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace filelist {
namespace {

TEST(FormatPipelineMemory, TheFormatterThreadNeverAllocatesToHandBatchesBack) {
  // Small batches, so that batches go back and forth many times: a queue
  // that allocated as it moved along would do so on the formatter thread.
  constexpr int kEntries = 20000;
  int formatted = 0;
  FormatPipeline pipeline(
      [&formatted](const EntryAnswers&) {
        tFailAllocations = true;  // this is the formatter's thread from now on
        ++formatted;
        return true;
      },
      /*batchSize=*/2, /*batches=*/3);
  EntryAnswers e;
  for (int k = 0; k < kEntries; ++k) ASSERT_TRUE(pipeline.add(e));
  EXPECT_TRUE(pipeline.finish());
  EXPECT_EQ(formatted, kEntries);
}

}  // namespace
}  // namespace filelist
