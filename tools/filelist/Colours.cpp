/*
 * Picks the SGR parameters for an entry's name. defaultColours or parseLsColors fills a Colours;
 * colourOf then deals with folders and links and hands the rest to fileColour, which goes by mode
 * and suffix. The result points into that Colours and is no copy, so the Colours must outlive its
 * use. An empty string comes back as nullptr.
 */
#include "Colours.h"

#include <sys/stat.h>

#include <cstring>

namespace filelist {

namespace {

bool endsWithIgnoringCase(const std::string& name, const std::string& suffix) {
  if (suffix.size() > name.size()) return false;
  // The length test above keeps this offset from wrapping below zero. For "a.TAR" and ".tar" it is
  // 5 - 4 = 1, and the tails match.
  return ::strncasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str(),
                       suffix.size()) == 0;
}

const std::string* orNone(const std::string& sgr) { return sgr.empty() ? nullptr : &sgr; }

// A file's colour by its mode: devices, FIFOs, sockets, then executables
// and suffixes.
const std::string* fileColour(uint32_t mode, const std::string& name, const Colours& c) {
  switch (mode & S_IFMT) {
    case S_IFDIR: {
      const bool sticky = (mode & S_ISVTX) != 0, others = (mode & S_IWOTH) != 0;
      // An empty colour passes the folder on to the next test: mode 01777 tries
      // stickyOtherWritable, then otherWritable, then sticky, then folder.
      if (sticky && others && !c.stickyOtherWritable.empty()) return &c.stickyOtherWritable;
      if (others && !c.otherWritable.empty()) return &c.otherWritable;
      if (sticky && !c.sticky.empty()) return &c.sticky;
      return orNone(c.folder);
    }
    case S_IFIFO: return orNone(c.fifo);
    case S_IFSOCK: return orNone(c.socket);
    case S_IFBLK: return orNone(c.block);
    case S_IFCHR: return orNone(c.character);
    default: break;
  }
  if (S_ISREG(mode) && (mode & S_ISUID) != 0 && !c.setUid.empty()) return &c.setUid;
  if (S_ISREG(mode) && (mode & S_ISGID) != 0 && !c.setGid.empty()) return &c.setGid;
  if (S_ISREG(mode) && (mode & 0111) != 0 && !c.executable.empty()) return &c.executable;
  const std::string* found = nullptr;
  // No early exit, since a later row overrides an earlier one. A last match with an empty value
  // still counts as found, so the file gets no colour rather than c.file.
  for (const auto& [suffix, sgr] : c.suffixes) {
    if (endsWithIgnoringCase(name, suffix)) found = &sgr;
  }
  if (found == nullptr && S_ISREG(mode)) found = &c.file;
  return found != nullptr && !found->empty() ? found : nullptr;
}

}  // namespace

Colours defaultColours() {
  Colours c;
  c.folder = "1;34";
  c.package = "1;35";
  c.link = "36";
  c.orphan = "1;31";
  return c;
}

Colours parseLsColors(const char* text) {
  if (text == nullptr) return defaultColours();
  struct Key {
    const char* name;
    std::string Colours::*field;
  };
  static const Key kKeys[] = {
      {"di", &Colours::folder}, {"ln", &Colours::link},       {"or", &Colours::orphan},
      {"ex", &Colours::executable}, {"pi", &Colours::fifo},   {"so", &Colours::socket},
      {"bd", &Colours::block},  {"cd", &Colours::character},  {"fi", &Colours::file},
      {"su", &Colours::setUid}, {"sg", &Colours::setGid},     {"tw", &Colours::stickyOtherWritable},
      {"ow", &Colours::otherWritable}, {"st", &Colours::sticky},
  };
  // ls's own, for the keys the variable does not set.
  Colours c;
  c.folder = "01;34";
  c.link = "01;36";
  c.fifo = "33";
  c.socket = "01;35";
  c.block = c.character = "01;33";
  c.executable = "01;32";
  c.setUid = "37;41";
  c.setGid = "30;43";
  c.stickyOtherWritable = "30;42";
  c.otherWritable = "34;42";
  c.sticky = "37;44";
  std::string all = text;
  // An end at all.size() puts at one past it, which ends the loop. Empty text or a trailing ':'
  // gives an empty row, dropped for want of '='.
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string row = all.substr(at, end - at);
    at = end + 1;
    size_t eq = row.find('=');
    if (eq == std::string::npos) continue;
    std::string key = row.substr(0, eq), value = row.substr(eq + 1);
    if (key.size() > 1 && key[0] == '*') {
      c.suffixes.emplace_back(key.substr(1), value);
      continue;
    }
    if (key == "ln" && value == "target") {
      c.linkAsTarget = true;
      continue;
    }
    for (const Key& k : kKeys) {
      if (key == k.name) c.*k.field = value;
    }
  }
  // ls colours a package as the folder it is.
  c.package = c.folder;
  return c;
}

const std::string* colourOf(const EntryAnswers& e, const Colours& c) {
  if (e.directory) {
    // parseLsColors makes the two equal, so there a package goes on to the next line and its
    // sticky and other-writable bits count.
    if (isPackage(e) && c.package != c.folder) return orNone(c.package);
    return e.hasStat ? fileColour(S_IFDIR | (e.mode & 07777), e.name.bytes, c) : orNone(c.folder);
  }
  if (kindLetter(e) == 'l') {
    bool broken = e.hasStat && e.targetMode == 0;
    if (broken && !c.orphan.empty()) return &c.orphan;
    if (c.linkAsTarget && !broken) return fileColour(e.targetMode, e.name.bytes, c);
    return orNone(c.link);
  }
  // With no mode to go by, a regular file without permission bits is assumed, which leaves
  // suffixes and c.file in play.
  if (!e.hasStat) return fileColour(S_IFREG, e.name.bytes, c);
  return fileColour(e.mode, e.name.bytes, c);
}

}  // namespace filelist
