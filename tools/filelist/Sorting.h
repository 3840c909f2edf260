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
};

// Each answers the places in items of the entries, in their order.

// By name as strcoll orders them in the current LC_COLLATE (as ls), names
// that collate alike by their bytes; stable.
std::vector<uint32_t> nameOrder(const std::vector<SortItem>& items);

// By number, largest first (NaN as the smallest), equal numbers by name as
// nameOrder; stable.
std::vector<uint32_t> numberOrder(const std::vector<SortItem>& items);

}  // namespace filelist

#endif  // FILELIST_TOOL_SORTING_H
