// Reordering a list in place, oldest first, by modification or creation
// date. Only the record pointers move; nothing is allocated.
#include <filelist/FileListMethods.h>

namespace {

// The order of the unsigned number highSeconds * 2^48 + lowSeconds * 2^16 +
// fraction.
inline bool Earlier(const UTCDateTime& a, const UTCDateTime& b) {
  if (a.highSeconds != b.highSeconds) return a.highSeconds < b.highSeconds;
  if (a.lowSeconds != b.lowSeconds) return a.lowSeconds < b.lowSeconds;
  return a.fraction < b.fraction;
}

// Quicksort of items[first..last], first < last, by the date in field: the
// middle record's date as a fixed pivot, exchanges from both ends. The scans
// need no end tests: in the first pass the pivot's own record stops both, and after an
// exchange the records just placed stop the next scans.
template <UTCDateTime FileData::*field>
void QuickSortBy(FileData** items, int32_t first, int32_t last) {
  for (;;) {
    int32_t i = first;
    int32_t j = last;
    // (first + last) / 2 without overflow; both are non-negative.
    const UTCDateTime pivot = items[first + (last - first) / 2]->*field;
    do {
      while (Earlier(items[i]->*field, pivot)) ++i;
      while (Earlier(pivot, items[j]->*field)) --j;
      if (i <= j) {
        FileData* held = items[i];
        items[i] = items[j];
        items[j] = held;
        ++i;
        --j;
      }
    } while (i <= j);
    // The smaller part by recursion and the larger by this loop, so the
    // stack stays within log2(n) frames on any order of dates; the parts
    // are disjoint, so the result is the same in either order.
    if (j - first < last - i) {
      if (first < j) QuickSortBy<field>(items, first, j);
      if (i >= last) return;
      first = i;
    } else {
      if (i < last) QuickSortBy<field>(items, i, last);
      if (first >= j) return;
      last = j;
    }
  }
}

// Sorts the records the list holds; a Count assigned by script code beyond
// them does not widen the sort.
template <UTCDateTime FileData::*field>
void SortList(REALobject instance) {
  FileListData* list = ListDataOf(instance);
  if (list->items == nullptr) return;
  const int32_t held = HeldRecordCount(list);
  if (held < 2) return;
  QuickSortBy<field>(list->items, 0, held - 1);
}

}  // namespace

void quicksort_modtime(FileData** items, int32_t first, int32_t last) {
  QuickSortBy<&FileData::contentModDate>(items, first, last);
}

void quicksort_createtime(FileData** items, int32_t first, int32_t last) {
  QuickSortBy<&FileData::createDate>(items, first, last);
}

void sort_modtime(REALobject instance) { SortList<&FileData::contentModDate>(instance); }

void sort_createtime(REALobject instance) { SortList<&FileData::createDate>(instance); }
