// The program's own orders: names in the locale's collation, numbers
// largest first with names breaking ties, and stability.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>

#include "Sorting.h"

namespace filelist {
namespace {

std::vector<SortItem> Items(const std::vector<std::pair<std::string, double>>& given) {
  std::vector<SortItem> items;
  int32_t i = 0;
  for (auto& [name, number] : given) {
    SortItem item;
    item.index = i++;
    item.name = name;
    item.number = number;
    items.push_back(item);
  }
  return items;
}

// The entries' indexes in the order given by places.
std::vector<int32_t> Indexes(const std::vector<SortItem>& items,
                             const std::vector<uint32_t>& places) {
  std::vector<int32_t> out;
  for (uint32_t p : places) out.push_back(items.at(p).index);
  return out;
}

TEST(Sorting, NamesByCollation) {
  std::setlocale(LC_ALL, "C");
  struct Case {
    std::vector<std::pair<std::string, double>> items;
    std::vector<int32_t> order;
  };
  const Case kCases[] = {
      {{{"b", 0}, {"a", 0}, {"c", 0}}, {1, 0, 2}},
      {{{"a", 0}, {"B", 0}}, {1, 0}},                          // C: bytes, upper case first
      {{{"ab", 0}, {"a", 0}, {"", 0}}, {2, 1, 0}},             // prefixes first
      {{{"\xFF", 0}, {"\xC3\xA9", 0}, {"z", 0}}, {2, 1, 0}},    // bytes above 0x7F after ASCII
      {{{"same", 0}, {"same", 0}, {"same", 0}}, {0, 1, 2}},   // stable
  };
  for (const Case& c : kCases) {
    std::vector<SortItem> items = Items(c.items);
    EXPECT_EQ(Indexes(items, nameOrder(items)), c.order);
  }
}

TEST(Sorting, NumbersLargestFirstThenByName) {
  std::setlocale(LC_ALL, "C");
  const double kNaN = std::nan("");
  struct Case {
    std::vector<std::pair<std::string, double>> items;
    std::vector<int32_t> order;
  };
  const Case kCases[] = {
      {{{"a", 1}, {"b", 3}, {"c", 2}}, {1, 2, 0}},
      {{{"z", 5}, {"a", 5}, {"m", 7}}, {2, 1, 0}},
      {{{"n", kNaN}, {"a", -1}, {"b", 0}}, {2, 1, 0}},  // NaN last
      {{{"x", 1e300}, {"y", -1e300}}, {0, 1}},
  };
  for (const Case& c : kCases) {
    std::vector<SortItem> items = Items(c.items);
    EXPECT_EQ(Indexes(items, numberOrder(items)), c.order);
  }
}

// In a UTF-8 locale the collation is the locale's, not the bytes'.
TEST(Sorting, NamesInAUtf8Locale) {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  std::vector<SortItem> items = Items({{"\xC3\xA9t\xC3\xA9", 0}, {"zoo", 0}, {"Z", 0}});
  EXPECT_EQ(Indexes(items, nameOrder(items)), (std::vector<int32_t>{2, 1, 0}));
  std::setlocale(LC_ALL, "C");
}

// Where the locale has collation rules, names are ordered by them (their
// collation keys), not by bytes as in the C locales.
TEST(Sorting, NamesInALocaleWithCollationRules) {
  if (std::setlocale(LC_ALL, "en_US.UTF-8") == nullptr) GTEST_SKIP() << "no en_US.UTF-8 locale";
  std::vector<SortItem> items = Items({{"B", 0}, {"a", 0}, {"c", 0}, {"a", 0}});
  EXPECT_EQ(Indexes(items, nameOrder(items)), (std::vector<int32_t>{1, 3, 0, 2}));
  std::setlocale(LC_ALL, "C");
}

// Keys longer than the room first made for them (names that expand, long
// names after short ones) order as strcoll orders the names, which is what
// ls compares with.
TEST(Sorting, LongCollationKeysOrderAsStrcoll) {
  if (std::setlocale(LC_ALL, "en_US.UTF-8") == nullptr) GTEST_SKIP() << "no en_US.UTF-8 locale";
  std::string ligatures, phrases;
  for (int i = 0; i < 60; ++i) ligatures += "\xEF\xAC\x83";  // U+FB03, ffi
  // U+FDFA collates as a phrase of 18 letters: a key of 5,000 bytes for 240.
  for (int i = 0; i < 80; ++i) phrases += "\xEF\xB7\xBA";
  const std::vector<std::string> kNames = {
      "a",
      phrases + "b",
      ligatures + "b",
      phrases + "B",  // before phrases + "b" by bytes, after it by collation
      phrases + "a",
      ligatures + "a",
      "\xEF\xB7\xBA",
      std::string(255, 'z'),
      std::string(254, 'z') + "-",
      "ffi",
      "\xEF\xAC\x83",
      "B-" + std::string(200, '.'),
      "b",
      "\xC3\x9F" + std::string(100, 'S'),
  };
  std::vector<SortItem> items;
  for (size_t i = 0; i < kNames.size(); ++i) {
    SortItem item;
    item.index = int32_t(i);
    item.name = kNames[i];
    items.push_back(item);
  }
  std::vector<SortItem> expected = items;
  std::stable_sort(expected.begin(), expected.end(), [](const SortItem& x, const SortItem& y) {
    int c = std::strcoll(x.name.c_str(), y.name.c_str());
    return c != 0 ? c < 0 : x.name < y.name;
  });
  std::vector<uint32_t> identity(expected.size());
  for (uint32_t i = 0; i < identity.size(); ++i) identity[i] = i;
  EXPECT_EQ(Indexes(items, nameOrder(items)), Indexes(expected, identity));
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace filelist
