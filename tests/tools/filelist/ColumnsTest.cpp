// The columns: the default and -l sets under each --time, the answers each
// column asks of the class, and widths in display cells.
#include <gtest/gtest.h>

#include <clocale>

#include "Columns.h"
#include "Format.h"

namespace filelist {
namespace {

TEST(Columns, DefaultSets) {
  using C = Column;
  EXPECT_EQ(defaultColumns(false, kModification),
            (std::vector<Column>{C::kKind, C::kData, C::kModified, C::kName}));
  EXPECT_EQ(defaultColumns(false, kBackup),
            (std::vector<Column>{C::kKind, C::kData, C::kBackup, C::kName}));
  EXPECT_EQ(defaultColumns(true, kLastAccess),
            (std::vector<Column>{C::kMode, C::kLinks, C::kOwner, C::kGroup, C::kKind, C::kFlags,
                                 C::kType, C::kCreator, C::kData, C::kRsrc, C::kCreated,
                                 C::kAccessed, C::kNode, C::kParent, C::kName}));
  EXPECT_EQ(defaultColumns(true, kCreation).size(), 14u) << "the creation date once";
}

// Each column asks for its own answer and no other date.
TEST(Columns, EachColumnAsksItsAnswer) {
  struct Case {
    Column column;
    uint32_t asks;
  };
  const Case kCases[] = {
      {Column::kFlags, kAnswerFinderFlags},
      {Column::kType, kAnswerType},
      {Column::kCreator, kAnswerCreator},
      {Column::kData, kAnswerLogicalData},
      {Column::kPhysicalData, kAnswerPhysicalData},
      {Column::kRsrc, kAnswerLogicalResource},
      {Column::kPhysicalRsrc, kAnswerPhysicalResource},
      {Column::kCreated, dateAnswer(kCreation)},
      {Column::kModified, dateAnswer(kModification)},
      {Column::kAccessed, dateAnswer(kLastAccess)},
      {Column::kBackup, dateAnswer(kBackup)},
      {Column::kAttribute, dateAnswer(kAttributeModification)},
      {Column::kNode, kAnswerNodeID},
      {Column::kParent, kAnswerParentDirectoryID},
      {Column::kDisplayName, kAnswerDisplayName},
      {Column::kBundle, kAnswerIsBundle},
      {Column::kHardLink, kAnswerIsHardLinked},
      {Column::kName, kAnswerName},
  };
  uint32_t allDates = 0;
  for (int k = 0; k < kDateKinds; ++k) allDates |= dateAnswer(DateKind(k));
  for (const Case& c : kCases) {
    uint32_t asks = answersFor({c.column});
    EXPECT_EQ(asks & c.asks, c.asks) << columnName(c.column);
    EXPECT_EQ(asks & allDates & ~c.asks, 0u) << columnName(c.column) << " asks another date";
  }
  EXPECT_EQ(answersFor({Column::kVisible}), 0u) << "Visible is asked of every entry first";
}

TEST(Columns, ParsedNamesRoundTrip) {
  for (int c = 0; c < int(Column::kCount); ++c) {
    std::vector<Column> parsed;
    Status s = parseColumns(columnName(Column(c)), &parsed);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(parsed, std::vector<Column>{Column(c)});
  }
}

// Display cells, as wcwidth counts them in a UTF-8 locale.
TEST(Columns, WidthInDisplayCells) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Case {
    std::string text;
    size_t cells;
  };
  const Case kCases[] = {
      {"abc", 3},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},          // 日本
      {"e\xCC\x81", 1},                          // e + combining acute
      {"caf\xC3\xA9", 4},
      {"\033[1;34mdir/\033[0m", 4},              // colour takes no cell
      {"bad\xFF", 4},                            // a byte that is not UTF-8: one
      {"\xF0\x9F\x98\x80", 2},                   // an emoji
  };
  for (const Case& c : kCases) EXPECT_EQ(Table::width(c.text), c.cells) << c.text;
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace filelist
