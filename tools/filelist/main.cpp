// filelist: lists folders through the FileListKWT plugin, loaded into the
// simulated host and asked as script code would ask it.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <new>
#include <vector>

#include "Colours.h"
#include "Columns.h"
#include "Errors.h"
#include "Install.h"
#include "Listing.h"
#include "Options.h"
#include "Output.h"
#include "FileSystemReads.h"
#include "Report.h"
#include "Session.h"

namespace filelist {
namespace {

// The help, in two parts around the list of column names (from the
// columns' table).
const char kUsageBeforeColumns[] =
    "Usage: filelist [options] [FOLDER...]\n"
    "Lists each FOLDER (default: the current folder) through the FileListKWT plugin.\n"
    "\n"
    "  -a, --all             include entries that are not visible\n"
    "  -A, --almost-all      as -a (. and .. are never listed)\n"
    "  -l, --long            mode, links, owner, group (as ls -l), then kind, Finder\n"
    "                        flags, type, creator, data and resource sizes, creation\n"
    "                        and --time dates, node and parent IDs, name\n"
    "  -o, --columns=LIST    the columns, in order, from:";
// Help lines end by this width; continued ones are indented to the
// options' descriptions.
constexpr size_t kUsageWidth = 82;
constexpr size_t kUsageIndent = 24;
const char kUsageAfterColumns[] =
    "      --time=DATE       the date shown and sorted by (-t): created, modified\n"
    "                        (default), accessed, backup or attribute\n"
    "  -u                    as --time=accessed (ls -u)\n"
    "  -c                    as --time=attribute, the attribute change (ls -c)\n"
    "      --time-style=S    long-iso, full-iso, iso, locale (ls's: Mon dd HH:MM, older\n"
    "                        Mon dd  YYYY) or +FORMAT (strftime);\n"
    "                        default +%Y-%m-%d %H:%M:%S\n"
    "  -t                    newest first by the --time date (the class's own sorts for\n"
    "                        modified and created)\n"
    "  -S                    largest first\n"
    "  -U                    the folder's own order\n"
    "  -s, --sort=KEY        name (default), size, modified, created, accessed, backup,\n"
    "                        attribute, time (as -t) or none (as -U)\n"
    "  -r, --reverse         the order reversed\n"
    "      --group-directories-first  folders (and packages) before the other entries\n"
    "  -R, --recursive       the folders below too, each listed by the class from its\n"
    "                        entry in the list above\n"
    "  -d, --directory       folders as entries of their folders, not their contents\n"
    "  -1                    names alone, one a line (without -l or -o)\n"
    "  -F, --classify        / folder, * executable, @ link (its target's mark after\n"
    "                        the target where it is shown), | FIFO, = socket\n"
    "  -i, --inode           the node ID column first\n"
    "      --utc             dates in UTC; local time otherwise\n"
    "  -h, --human-readable  sizes in K, M, G... (the default)\n"
    "      --bytes           exact byte sizes\n"
    "      --color[=WHEN]    auto (default: a terminal, NO_COLOR empty or unset, TERM\n"
    "                        not dumb), always or never; LS_COLORS as ls reads it\n"
    "      --json            every answer of the class for each entry, one JSON\n"
    "                        object a line\n"
    "      --entry=NAME      every answer of the class for the entry NAME, as the table\n"
    "                        shows it or as it is; may be repeated; with --json one\n"
    "                        object each\n"
    "      --stats           a closing line on standard error: entries, hidden, time\n"
    "      --plugin=PATH     the bundle to load (default: the one installed with the\n"
    "                        program)\n"
    "      --host-version=V  the host version presented to the plugin (default 2013.03)\n"
    "      --help            this help\n"
    "      --version         the program's version\n"
    "\n"
    "Kind: as ls: d folder, l symbolic link (its target after ->), p FIFO, s socket,\n"
    "c and b devices, - file; P after it: a package; h: not visible; + (with -l or\n"
    "-o): hard-linked. Folder names end in /. Dates: - for none, 'before 1904' for a\n"
    "time the class cannot hold. Files named as operands are listed as entries first.\n"
    "\n"
    "An AppleDouble file ._NAME beside NAME is NAME's Mac metadata, not an entry of\n"
    "its own, and is never listed; a ._NAME without its NAME is listed (hidden).\n"
    "\n"
    "JSON: keys are the class's method names; the Date forms are <Method>AsDate, with\n"
    "the UTC offset (Z with --utc), and <Method>Unix the seconds since 1970. \"lstat\" is\n"
    "the program's own lstat of the entry: type, mode, uid, owner, gid, group and a\n"
    "link's target. A byte of a name or path that is not part of well-formed UTF-8 is\n"
    "written as the lone surrogate \\udcXX (U+DC00 plus the byte), and the name's bytes\n"
    "are also given in hex under NameBytes (ItemBytes, TrueItemBytes). FSRef and\n"
    "HFSUniStr255 are lowercase hex.\n"
    "\n"
    "Exit status:\n"
    "  0  listed\n"
    "  1  the class or the host failed a call\n"
    "  2  bad option\n"
    "  3  the folder does not exist, or its path is a loop of links\n"
    "  4  not a folder\n"
    "  5  the folder cannot be read\n"
    "  6  the plugin bundle cannot be loaded\n"
    "  7  --entry: no entry of that name\n"
    "  8  standard output cannot be written\n"
    "  9  listed in part: some entries could not be read (the others are listed)\n"
    "  10 out of memory\n"
    "  11 the folder changed while it was listed (its path named another folder)\n";

// The help: the column names filled into lines after kUsageBeforeColumns.
std::string usage() {
  std::string text = kUsageBeforeColumns;
  size_t lineStart = text.rfind('\n') + 1;
  std::string names = columnNames();
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find(' ', at);
    if (end == std::string::npos) end = names.size();
    if (text.size() - lineStart + 1 + (end - at) > kUsageWidth) {
      text += '\n';
      lineStart = text.size();
      text.append(kUsageIndent, ' ');
    } else {
      text += ' ';
    }
    text.append(names, at, end - at);
    at = end + 1;
  }
  text += '\n';
  return text + kUsageAfterColumns;
}

std::string elapsed(std::chrono::steady_clock::time_point start) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char buf[32];
  if (s < 10) {
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f s", s);
  }
  return buf;
}

// Colour for --color: auto is a terminal, NO_COLOR empty or unset and a
// TERM that is not dumb.
bool colour(ColorWhen when, bool terminal) {
  if (when != ColorWhen::kAuto) return when == ColorWhen::kAlways;
  const char* noColor = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return terminal && (noColor == nullptr || *noColor == '\0') &&
         !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

ReportStyle styleOf(const Options& o, const Colours* colours) {
  ReportStyle style;
  style.classify = o.classify;
  style.oneColumn = o.oneColumn && !o.longFormat && o.columns.empty();
  style.inodeFirst = o.inodeFirst;
  style.colours = colours;
  style.longFormat = o.longFormat;
  style.columns = o.columns;
  style.time = o.time;
  style.bytes = o.bytes;
  style.utc = o.utc;
  style.terminal = ::isatty(STDOUT_FILENO) == 1;
  style.colour = colour(o.color, style.terminal);
  return style;
}

// The --stats line: entries listed, hidden ones left out, the time taken.
void writeStats(const Lister& lister, std::chrono::steady_clock::time_point start) {
  int32_t listed = lister.listed(), hidden = lister.hidden();
  std::string closing = std::to_string(listed) + (listed == 1 ? " entry" : " entries") +
                        " listed";
  if (hidden > 0) closing += ", " + std::to_string(hidden) + " hidden left out (-a shows them)";
  standardErrorLine(nullptr, closing + ", " + elapsed(start));
}

// The run, up to a failure that stops it; the ones that let it go on are
// in failures.
Status runListings(const std::vector<std::string>& args, LineWriter* out, Failures* failures) {
  auto start = std::chrono::steady_clock::now();
  Options o;
  if (Status s = parseOptions(args, &o); !s.ok()) {
    // One pointer to the help a line: some lines already point to its
    // list of columns.
    if (s.message().find("filelist --help") != std::string::npos) return s;
    return {s.code(), s.message() + " (filelist --help lists the options)"};
  }
  if (o.help || o.version) {
    *out->buffer() += o.help ? usage() : "filelist 1.0.0\n";
    return out->flush() ? Status() : outputFailure(*out);
  }
  Session session(o.hostVersion);
  if (Status s = session.load(o.pluginPath.empty() ? installedBundle() : o.pluginPath); !s.ok()) {
    return s;
  }
  const bool namesOwners = o.mode == Mode::Json || o.longFormat ||
                           std::count(o.columns.begin(), o.columns.end(), Column::kOwner) > 0 ||
                           std::count(o.columns.begin(), o.columns.end(), Column::kGroup) > 0;
  if (namesOwners) prepareUserAndGroupNames();
  const Colours colours = parseLsColors(std::getenv("LS_COLORS"));
  Lister lister(&session, o, styleOf(o, &colours), out, failures);
  if (Status s = lister.listOperands(o.folders); !s.ok()) return s;
  if (!out->flush()) return outputFailure(*out);
  if (o.stats) writeStats(lister, start);
  return Status();
}

int run(int argc, char** argv) {
  LineWriter out(STDOUT_FILENO);
  Failures failures(&out);
  Status s = runListings(std::vector<std::string>(argv, argv + argc), &out, &failures);
  if (s.ok()) return failures.exitStatus();
  reportFailure(s, &out);
  return s.code();
}

}  // namespace
}  // namespace filelist

int main(int argc, char** argv) {
  // Few allocator arenas: otherwise each prefetch worker of the platform
  // makes one at its first allocation, mapping and touching memory while
  // the calling thread's page faults wait on the same lock. More than one,
  // so that the threads that make a long listing's records ahead of its
  // fill need not wait on the calling thread's arena.
  mallopt(M_ARENA_MAX, 4);
  std::setlocale(LC_ALL, "");
  // Write errors come back as EPIPE and EFBIG, so that the output stops at a
  // line end instead of the process dying part-way into a line.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return filelist::run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory that ran out on this thread, anywhere in the run.
    filelist::reportFailure(filelist::Status::outOfMemory(), nullptr);
    return filelist::kExitNoMemory;
  }
}
