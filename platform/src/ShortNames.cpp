// Short forms of long names: made, checked against a given form, and taken
// back to their object.
#include "ShortNames.h"

#include "CatalogInfo.h"
#include "NameReading.h"
#include "NameTable.h"
#include "References.h"
#include "Status.h"
#include "SystemCallTable.h"

#include <support/Utf8.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <vector>

namespace platform {

namespace {

// The longest extension kept, with its dot, in the room's measure.
constexpr size_t kLongestKeptExtension = 16;

size_t roomSize(NameRoom room) { return room == NameRoom::kUniStr255 ? 255 : 63; }

// The length in bytes of the character at name[i], and its size in the
// room in *cost: a byte that begins no UTF-8 sequence is a character of
// its own, one unit as its escape.
size_t characterAt(std::string_view name, size_t i, NameRoom room, size_t* cost) {
  char32_t cp = 0;
  size_t n = support::decodeUtf8(name, i, &cp);
  if (n == 0) n = 1;
  *cost = room == NameRoom::kStr63 ? n : (n == 4 ? 2 : 1);
  return n;
}

size_t costOf(std::string_view name, NameRoom room) {
  if (room == NameRoom::kStr63) return name.size();
  size_t total = 0;
  for (size_t i = 0, cost = 0; i < name.size(); total += cost) i += characterAt(name, i, room, &cost);
  return total;
}

std::string idText(uint32_t nodeId) {
  char text[16];
  std::snprintf(text, sizeof text, "#%X", unsigned(nodeId));
  return text;
}

std::string_view keptExtension(std::string_view name, NameRoom room) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string_view extension = name.substr(dot);
  return costOf(extension, room) <= kLongestKeptExtension ? extension : std::string_view();
}

// A form's node ID from its hexadecimal digits, as idText writes them: 0
// when they are not.
uint32_t idFromDigits(std::string_view digits) {
  if (digits.empty() || digits.size() > 8 || digits[0] == '0') return 0;
  uint32_t id = 0;
  for (char c : digits) {
    if (c >= '0' && c <= '9') {
      id = id * 16 + uint32_t(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      id = id * 16 + uint32_t(c - 'A' + 10);
    } else {
      return 0;
    }
  }
  return id;
}

// What given may be read as: its prefix and node ID, without an extension
// and with one.
struct FormReading {
  std::string_view prefix;
  uint32_t nodeId;
};

std::vector<FormReading> readingsOf(std::string_view given) {
  std::vector<FormReading> readings;
  size_t hash = given.rfind('#');
  if (hash != std::string_view::npos) {
    if (uint32_t id = idFromDigits(given.substr(hash + 1))) readings.push_back({given.substr(0, hash), id});
  }
  size_t dot = given.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    hash = given.rfind('#', dot - 1);
    if (hash != std::string_view::npos) {
      if (uint32_t id = idFromDigits(given.substr(hash + 1, dot - hash - 1)))
        readings.push_back({given.substr(0, hash), id});
    }
  }
  return readings;
}

struct ClosedAtEnd {
  int fd;
  ~ClosedAtEnd() { sys::closeQuietly(fd); }
};

}  // namespace

bool fitsIn(std::string_view name, NameRoom room) {
  // A character is at least one byte, so only a longer name can pass.
  return name.size() <= roomSize(room) || costOf(name, room) <= roomSize(room);
}

std::string shortForm(std::string_view name, uint32_t nodeId, NameRoom room, size_t shorterBy) {
  if (nodeId == 0) return {};
  const std::string id = idText(nodeId);
  const std::string_view extension = keptExtension(name, room);
  const size_t budget = roomSize(room) - id.size() - costOf(extension, room);
  // The ends of the whole characters that fit; the name is longer than the
  // room, so they stop before its extension.
  std::vector<size_t> ends = {0};
  for (size_t i = 0, used = 0, cost = 0; i < name.size(); ends.push_back(i)) {
    size_t n = characterAt(name, i, room, &cost);
    if (used + cost > budget) break;
    used += cost;
    i += n;
  }
  if (shorterBy >= ends.size()) return {};
  std::string form(name.substr(0, ends[ends.size() - 1 - shorterBy]));
  form += id;
  form += extension;
  return form;
}

std::string nameToHandOut(int folderFd, std::string_view name, uint32_t nodeId, NameRoom room) {
  if (fitsIn(name, room)) return std::string(name);
  for (size_t shorterBy = 0;; ++shorterBy) {
    std::string form = shortForm(name, nodeId, room, shorterBy);
    if (form.empty() || folderFd < 0) return form;
    // Any failure but finding an entry leaves the form free: a lookup that
    // fails here fails when the form is taken back too.
    struct ::stat st;
    if (sys::fstatat(folderFd, form.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return form;
  }
}

bool isShortFormOf(std::string_view given, std::string_view name, uint32_t nodeId, NameRoom room) {
  if (nodeId == 0 || fitsIn(name, room) || !fitsIn(given, room)) return false;
  std::string suffix = idText(nodeId);
  suffix += keptExtension(name, room);
  if (!given.ends_with(suffix)) return false;
  const std::string_view prefix = given.substr(0, given.size() - suffix.size());
  if (!name.starts_with(prefix)) return false;
  // Whole characters only.
  size_t i = 0;
  for (size_t cost = 0; i < prefix.size();) i += characterAt(name, i, room, &cost);
  return i == prefix.size();
}

OSErr refFromShortForm(uint32_t folder, std::string_view given, NameRoom room, FSRef* ref) {
  if (!fitsIn(given, room)) return fnfErr;
  const std::vector<FormReading> readings = readingsOf(given);
  if (readings.empty()) return fnfErr;
  int err = 0;
  ClosedAtEnd dir{openIndex(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, nullptr, err)};
  if (dir.fd < 0) return statusFromErrno(err);
  struct ::statx folderSt;
  if (statNoFollow(dir.fd, "", AT_EMPTY_PATH, folderSt) != 0) return statusFromErrno(errno);
  std::vector<std::string> candidates;
  const int64_t lookedAt = NameTable::lookClock();
  err = readEachName(dir.fd, [&](std::string_view name) {
    if (fitsIn(name, room)) return;
    for (const FormReading& r : readings) {
      if (name.starts_with(r.prefix)) {
        candidates.emplace_back(name);
        return;
      }
    }
  });
  if (err != 0) return statusFromErrno(err);
  std::string found;
  struct ::statx foundSt;
  for (const std::string& name : candidates) {
    if (name == found) continue;  // a folder that lists a name twice
    Facts facts;
    if (statNoFollow(dir.fd, name.c_str(), 0, facts.st) != 0) continue;
    bool known = false;
    facts.volumeRoot = isMountRoot(facts.st, &known);
    if (!known) facts.volumeRoot = S_ISDIR(facts.st.stx_mode) && devOf(facts.st) != devOf(folderSt);
    const uint32_t id = nodeIdOf(facts);
    bool answers = false;
    for (const FormReading& r : readings) answers = answers || (r.nodeId == id && isShortFormOf(given, name, id, room));
    if (!answers) continue;
    // Two objects that the form could name: it names neither.
    if (!found.empty()) return fnfErr;
    found = name;
    foundSt = facts.st;
  }
  if (found.empty()) return fnfErr;
  makeRef(NameTable::instance().intern(folder, found, lookedAt), foundSt, ref);
  return noErr;
}

}  // namespace platform
