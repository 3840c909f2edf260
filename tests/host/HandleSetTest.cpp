// The handle set against a plain set as its model, through growth and erasures in the middle of probe runs.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "HandleSet.h"

namespace {

using host::HandleHeader;

// Distinct 16-byte-aligned addresses; the set only compares them.
std::vector<HandleHeader*> addresses(size_t n, std::vector<std::unique_ptr<char[]>>* owner) {
  owner->emplace_back(new char[n * 16 + 16]);
  auto base = (reinterpret_cast<uintptr_t>(owner->back().get()) + 15) & ~uintptr_t{15};
  std::vector<HandleHeader*> out;
  for (size_t i = 0; i < n; ++i) out.push_back(reinterpret_cast<HandleHeader*>(base + i * 16));
  return out;
}

TEST(HandleSet, AgreesWithASetThroughInsertsErasesAndGrowth) {
  std::vector<std::unique_ptr<char[]>> owner;
  std::vector<HandleHeader*> pool = addresses(20000, &owner);
  host::HandleSet handles;
  std::set<HandleHeader*> model;
  std::mt19937 random(7);
  for (int step = 0; step < 200000; ++step) {
    HandleHeader* h = pool[random() % pool.size()];
    // Mostly inserts at first, so the table grows several times; then as
    // many erasures as inserts, which shift entries back within runs.
    if (random() % 100 < (step < 50000 ? 80 : 50)) {
      handles.insert(h);
      model.insert(h);
    } else {
      handles.erase(h);
      model.erase(h);
    }
    // Right after it changed, asked twice, as the host asks.
    ASSERT_EQ(handles.find(h), model.count(h) ? h : nullptr) << step;
    ASSERT_EQ(handles.find(h), model.count(h) ? h : nullptr) << step;
    if (step % 5000 == 0) {
      for (HandleHeader* p : pool) ASSERT_EQ(handles.find(p), model.count(p) ? p : nullptr) << step;
    }
  }
  EXPECT_EQ(handles.size(), model.size());
  for (HandleHeader* p : pool) EXPECT_EQ(handles.find(p), model.count(p) ? p : nullptr);
  size_t visited = 0;
  handles.forEach([&](HandleHeader* h) {
    ++visited;
    EXPECT_EQ(model.count(h), 1u);
  });
  EXPECT_EQ(visited, model.size());
  EXPECT_EQ(handles.find(nullptr), nullptr);
}

}  // namespace
