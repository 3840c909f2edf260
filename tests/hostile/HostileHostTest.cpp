// FileListKWT under a hostile host: seeded sessions of missing entry points, classes that cannot be made and failing memory blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "HostileSession.h"

namespace {

// HOSTILE_HOST_SECONDS bounds the run (3 by default); HOSTILE_HOST_SEED
// gives the first seed (the clock by default), printed for a rerun.
double secondsToRun() {
  const char* text = std::getenv("HOSTILE_HOST_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 0.0;
  return seconds > 0.0 ? seconds : 3.0;
}

uint64_t firstSeed() {
  if (const char* text = std::getenv("HOSTILE_HOST_SEED")) return std::strtoull(text, nullptr, 0);
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(HostileHost, EverySessionEndsCleanWithTheNeutralResults) {
  hostile::Tree tree;
  ASSERT_TRUE(tree.make()) << "see standard error";

  const uint64_t seed = firstSeed();
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration<double>(secondsToRun());
  hostile::Totals totals;
  uint64_t failures = 0;
  for (uint64_t s = seed; std::chrono::steady_clock::now() < end; ++s) {
    hostile::SeededChoices choices(s);
    const std::string failure = hostile::runSession(tree, choices, 80, &totals);
    if (!failure.empty()) {
      ADD_FAILURE() << "HOSTILE_HOST_SEED=" << s << " (one session reproduces it): " << failure;
      if (++failures == 3) break;
    }
  }
  std::cout << "hostile host: " << totals.sequences << " sequences, " << totals.calls
            << " calls, first seed " << seed << "\n";
  RecordProperty("sequences", std::to_string(totals.sequences));
  RecordProperty("calls", std::to_string(totals.calls));
  EXPECT_GT(totals.sequences, 0u);
}

}  // namespace
