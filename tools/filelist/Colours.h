// The colours of names: today's own set, or LS_COLORS as ls reads it.
// Pure: the variable's text comes in, SGR sequences go out.
#ifndef FILELIST_TOOL_COLOURS_H
#define FILELIST_TOOL_COLOURS_H

#include <string>
#include <utility>
#include <vector>

#include "Report.h"

namespace filelist {

// SGR parameters ("01;34") by kind; an empty one is no colour.
struct Colours {
  std::string folder, package, link, orphan, executable, fifo, socket, block, character;
  std::string file, setUid, setGid, stickyOtherWritable, otherWritable, sticky;
  bool linkAsTarget = false;  // ln=target: a link in its target's colour
  // "*.ext=" rows, in the order given; the last match wins, as in ls.
  std::vector<std::pair<std::string, std::string>> suffixes;
};

// The colours when LS_COLORS is unset: folders bold blue, packages bold
// magenta, symbolic links cyan, broken ones bold red.
Colours defaultColours();

// LS_COLORS as ls reads it: KEY=VALUE rows separated by ':' (di, ln, or,
// ex, pi, so, bd, cd, fi, su, sg, tw, ow, st and *.SUFFIX; other keys are
// ignored), over ls's own colours for the kinds it does not name; a broken
// link without "or" takes ln's. A null text is defaultColours().
Colours parseLsColors(const char* text);

// The SGR parameters for the entry, or nullptr for none, in ls's order: by
// its kind; a folder's sticky and other-writable bits; for a file set-ID,
// executable, then its suffix (matched without regard to ASCII case).
const std::string* colourOf(const EntryAnswers& e, const Colours& colours);

}  // namespace filelist

#endif  // FILELIST_TOOL_COLOURS_H
