// The orders a listing can take that the class does not sort itself: by
// name in the locale's collation, and by a number (a size or a date's
// seconds) largest first. Pure: the keys come in, an order goes out.
#ifndef FILELIST_TOOL_SORTING_H
#define FILELIST_TOOL_SORTING_H

#include <cstdint>
#include <string>
#include <vector>

namespace filelist {

struct SortItem {
  int32_t index = 0;    // the entry's index in the list
  std::string name;     // its name's bytes
  bool nameNil = false;  // the class answered nil for the name
  double number = 0;    // the numeric key, when sorting by one
  bool visible = true;  // carried along for the listing
  bool directory = false;  // --group-directories-first: asked only then
  // The date's nanoseconds within its second, where entries share a
  // second: the class answers whole seconds, and ls orders by the rest.
  int64_t nanoseconds = 0;
};

// Each answers the places in items of the entries, in their order.

// By name as strcoll orders them in the current LC_COLLATE (as ls), names
// that collate alike by their bytes; stable.
std::vector<uint32_t> nameOrder(const std::vector<SortItem>& items);

// By number, largest first (NaN as the smallest), then by nanoseconds,
// largest first, equal ones by name as nameOrder (as ls breaks ties);
// stable.
std::vector<uint32_t> numberOrder(const std::vector<SortItem>& items);

// places (an order of items by number, newest first, as the class's sorts
// give it read from the end) with each run of equal numbers put in
// numberOrder's order.
void breakTies(const std::vector<SortItem>& items, std::vector<uint32_t>* places);

}  // namespace filelist

#endif  // FILELIST_TOOL_SORTING_H
