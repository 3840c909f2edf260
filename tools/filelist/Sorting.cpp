#include "Sorting.h"

#include <langinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace filelist {

namespace {

// Room for the key of a name of `length` bytes that most keys fit: a
// letter's key is a few bytes per collation level.
size_t keyRoom(size_t length) { return 8 * length + 16; }

// The strxfrm key of every name, made once, so that a sort compares keys
// with memcmp instead of collating names again at each comparison. Each key
// is made in one pass into a buffer that it most likely fits, and made again
// only when it did not (strxfrm then answers the size it needs). A name with
// a NUL byte (which no file name holds) is cut there by the C library.
std::vector<std::string> collationKeys(const std::vector<SortItem>& items) {
  std::vector<std::string> keys(items.size());
  std::string buf;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& name = items[i].name;
    if (buf.size() < keyRoom(name.size())) buf.resize(keyRoom(name.size()));
    size_t n = std::strxfrm(buf.data(), name.c_str(), buf.size());
    if (n >= buf.size()) {
      buf.resize(n + 1);
      std::strxfrm(buf.data(), name.c_str(), buf.size());
    }
    keys[i].assign(buf.data(), n);
  }
  return keys;
}

// Whether the locale collates by bytes (C, POSIX, C.UTF-8): the C library
// has no collation rules then, and strcoll is strcmp.
bool collatesByBytes() {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(::nl_langinfo(_NL_COLLATE_NRULES))) == 0;
}

std::vector<uint32_t> orderBy(const std::vector<SortItem>& v, bool byNumber) {
  // Keys only where they differ from the names themselves.
  const bool byBytes = collatesByBytes();
  std::vector<std::string> keys = byBytes ? std::vector<std::string>() : collationKeys(v);
  // Sorted as small records (the number, a view of the bytes compared, the
  // entry's place), so that the sort moves little.
  struct Key {
    double number;
    int64_t nanoseconds;
    std::string_view first;  // the collation key, or the name itself
    uint32_t at;
  };
  std::vector<Key> order(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // NaN would break the ordering; it sorts as the smallest number.
    double number = v[i].number == v[i].number ? v[i].number
                                               : -std::numeric_limits<double>::infinity();
    order[i] = {number, v[i].nanoseconds, byBytes ? std::string_view(v[i].name) : std::string_view(keys[i]),
                uint32_t(i)};
  }
  std::stable_sort(order.begin(), order.end(), [&](const Key& a, const Key& b) {
    if (byNumber && a.number != b.number) return a.number > b.number;
    if (byNumber && a.nanoseconds != b.nanoseconds) return a.nanoseconds > b.nanoseconds;
    int c = a.first.compare(b.first);
    if (c != 0 || byBytes) return c < 0;
    return v[a.at].name < v[b.at].name;
  });
  std::vector<uint32_t> places(v.size());
  for (size_t i = 0; i < order.size(); ++i) places[i] = order[i].at;
  return places;
}

}  // namespace

std::vector<uint32_t> nameOrder(const std::vector<SortItem>& items) {
  return orderBy(items, false);
}

std::vector<uint32_t> numberOrder(const std::vector<SortItem>& items) {
  return orderBy(items, true);
}

void breakTies(const std::vector<SortItem>& items, std::vector<uint32_t>* places) {
  std::vector<uint32_t>& p = *places;
  auto same = [&items](uint32_t a, uint32_t b) {
    double x = items[a].number, y = items[b].number;
    return x == y || (x != x && y != y);
  };
  for (size_t from = 0; from < p.size();) {
    size_t to = from + 1;
    while (to < p.size() && same(p[from], p[to])) ++to;
    if (to - from > 1) {
      std::vector<SortItem> run;
      run.reserve(to - from);
      for (size_t k = from; k < to; ++k) run.push_back(items[p[k]]);
      std::vector<uint32_t> ordered = numberOrder(run);
      std::vector<uint32_t> runPlaces(p.begin() + long(from), p.begin() + long(to));
      for (size_t k = 0; k < ordered.size(); ++k) p[from + k] = runPlaces[ordered[k]];
    }
    from = to;
  }
}

}  // namespace filelist
