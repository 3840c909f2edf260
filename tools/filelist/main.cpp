// filelist: lists a folder through the FileListKWT plugin, loaded into the
// simulated host and asked as script code would ask it.
#include <unistd.h>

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

#include <host/BundlePath.h>
#include <platform/Files.h>

#include "Errors.h"
#include "FormatPipeline.h"
#include "Options.h"
#include "Output.h"
#include "Report.h"
#include "Session.h"

namespace filelist {
namespace {

const char kUsage[] =
    "Usage: filelist [options] [FOLDER]\n"
    "Lists FOLDER (default: the current folder) through the FileListKWT plugin.\n"
    "\n"
    "  -a, --all             include entries that are not visible\n"
    "  -l, --long            every column: kind, Finder flags, type/creator, data and\n"
    "                        resource sizes, creation and modification dates, node\n"
    "                        and parent IDs\n"
    "  -s, --sort=KEY        modified | created: the class's own sorts, oldest first\n"
    "  -r, --reverse         print the entries in reverse order\n"
    "  -u, --utc             dates in UTC; local time otherwise\n"
    "      --json            every answer of the class for each entry, one JSON\n"
    "                        object a line\n"
    "      --entry=NAME      every answer of the class for the entry NAME, one a line\n"
    "      --plugin=PATH     the bundle to load (default: FileListKWT.so beside\n"
    "                        the program)\n"
    "      --host-version=V  the host version presented to the plugin (default 2013.03)\n"
    "      --bytes           exact byte sizes instead of K, M, G, ...\n"
    "  -h, --help            this help\n"
    "      --version         the program's version\n"
    "\n"
    "Kind: d folder, p package, l symbolic link, - file; h after it: not visible;\n"
    "+ (with -l): hard-linked. Folder names end in /. Colour only on a terminal\n"
    "and never when NO_COLOR is set.\n"
    "\n"
    "JSON: keys are the class's method names; the Date forms are <Method>AsDate.\n"
    "Names are UTF-8; a byte that is not part of well-formed UTF-8 is written as\n"
    "the lone surrogate \\udcXX (U+DC00 plus the byte), which gives back the exact\n"
    "bytes. FSRef and HFSUniStr255 are lowercase hex.\n"
    "\n"
    "Exit status:\n"
    "  0  listed\n"
    "  1  the class or the host failed a call\n"
    "  2  bad option\n"
    "  3  the folder does not exist\n"
    "  4  not a folder\n"
    "  5  the folder cannot be read\n"
    "  6  the plugin bundle cannot be loaded\n"
    "  7  --entry: no entry of that name\n"
    "  8  standard output cannot be written\n"
    "  9  listed in part: some entries could not be read (the others are listed)\n"
    "  10 out of memory\n";

// One whole line on standard error, in one write.
void ErrorLine(const std::string& text) {
  std::string line = "filelist: " + text + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

int Fail(ExitStatus status, const std::string& text) {
  ErrorLine(text);
  return status;
}

std::string Absolute(const std::string& folder) {
  if (!folder.empty() && folder[0] == '/') return folder;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return folder;
  std::string base = cwd;
  if (folder == ".") return base;
  return (base == "/" ? "" : base) + "/" + folder;
}

// Why the class could not list the folder, from the platform layer;
// *opens says whether the folder opens for an iteration now.
Diagnosis Diagnose(const std::string& folder, bool* opens) {
  FSRef ref;
  Boolean isDirectory = false;
  OSStatus made = FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref,
                                &isDirectory);
  OSErr opened = noErr;
  if (made == noErr && isDirectory) {
    FSIterator iterator = nullptr;
    opened = FSOpenIterator(&ref, kFSIterateFlat, &iterator);
    if (opened == noErr) FSCloseIterator(iterator);
  }
  *opens = made == noErr && isDirectory && opened == noErr;
  return DiagnoseFolder(made, isDirectory != 0, opened);
}

// How far the platform layer gets with a folder whose listing was not OK:
// an iteration as the class's fill pass makes, and one for names alone.
Shortfall Measure(const std::string& folder) {
  constexpr FSCatalogInfoBitmap kFillBitmap = 0xCBFA;
  Shortfall s;
  s.fillEnd = s.namesEnd = errFSNoMoreItems;
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr) != noErr) {
    return s;
  }
  for (int pass = 0; pass < 2; ++pass) {
    FSIterator iterator = nullptr;
    OSErr status = FSOpenIterator(&ref, kFSIterateFlat, &iterator);
    int64_t seen = 0;
    while (status == noErr) {
      FSCatalogInfo info;
      ItemCount returned = 0;
      status = FSGetCatalogInfoBulk(iterator, 1, &returned, nullptr,
                                    pass == 0 ? kFillBitmap : FSCatalogInfoBitmap(kFSCatInfoNodeFlags), &info, nullptr,
                                    nullptr, nullptr);
      if (status == noErr) seen += int64_t(returned);
    }
    if (iterator != nullptr) FSCloseIterator(iterator);
    if (pass == 0) {
      s.handedOut = seen;
      s.fillEnd = status;
    } else {
      s.names = seen;
      s.namesEnd = status;
    }
  }
  return s;
}

std::string Elapsed(std::chrono::steady_clock::time_point start) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char buf[32];
  if (s < 10) {
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f s", s);
  }
  return buf;
}

int OutputFailed(const LineWriter& out) {
  // A reader that has gone away (a pipe into head) is no fault to report.
  if (out.error() == EPIPE) return kExitOutput;
  return Fail(kExitOutput, std::string("cannot write standard output: ") +
                               std::strerror(out.error()));
}

int Run(int argc, char** argv) {
  auto start = std::chrono::steady_clock::now();
  ParseResult parsed = ParseOptions(std::vector<std::string>(argv, argv + argc));
  if (!parsed.error.empty()) {
    return Fail(kExitBadOption, parsed.error + " (filelist --help lists the options)");
  }
  const Options& o = parsed.options;
  LineWriter out(STDOUT_FILENO);
  if (o.help || o.version) {
    *out.buffer() += o.help ? kUsage : "filelist 1.0.0\n";
    return out.Flush() ? kExitListed : OutputFailed(out);
  }

  std::string bundle = o.pluginPath.empty() ? host::besideProgram("FileListKWT.so") : o.pluginPath;
  Session session(o.hostVersion);
  std::string error;
  if (!session.Load(bundle, &error)) {
    return Fail(kExitBundle, "cannot load the plugin bundle " + bundle + ": " + error);
  }
  std::string folder = Absolute(o.folder);
  if (!session.Open(folder, &error)) return Fail(kExitClassFailed, error);
  // A folder that opens but whose listing is not OK is listed in part: the
  // entries the class holds are printed, then one line says what is missing.
  bool partial = false;
  if (!session.ok()) {
    Diagnosis d = Diagnose(folder, &partial);
    if (!partial) return Fail(d.status, o.folder + ": " + d.reason);
  }
  if (o.sort != SortKey::None &&
      !session.Sort(o.sort == SortKey::Modified ? "SortByModificationDate"
                                                : "SortByCreationDate",
                    &error)) {
    return Fail(kExitClassFailed, error);
  }

  ReportStyle style;
  style.longFormat = o.longFormat;
  style.bytes = o.bytes;
  style.utc = o.utc;
  style.terminal = ::isatty(STDOUT_FILENO) == 1;
  style.colour = style.terminal && std::getenv("NO_COLOR") == nullptr;
  int32_t count = session.count();
  EntryAnswers e;

  if (o.mode == Mode::Entry) {
    // In a partial list an entry not found may be one that could not be
    // read: the shortfall is said in place of "no entry".
    auto incomplete = [&] {
      return Fail(kExitIncomplete,
                  o.folder + ": " + ShortfallText(Measure(folder), session.count()));
    };
    DateFormatter dates;
    for (int32_t i = 0; i < count; ++i) {
      Text name;
      if (!session.Name(i, &name, &error)) return Fail(kExitClassFailed, error);
      if (name.nil || name.bytes != o.entryName) continue;
      if (!session.Visible(i, &e.visible, &error) ||
          !session.Fetch(i, kFieldsAll, o.utc, &e, &error)) {
        return Fail(kExitClassFailed, error);
      }
      AppendEntryLines(e, style, &dates, out.buffer());
      if (!out.Flush()) return OutputFailed(out);
      return partial ? incomplete() : kExitListed;
    }
    if (partial) return incomplete();
    return Fail(kExitNoSuchEntry, o.folder + ": no entry named '" +
                                      DisplayText(o.entryName, true) + "'");
  }

  unsigned fields = o.mode == Mode::Json ? kFieldsAll
                                         : kFieldsTable | (o.longFormat ? kFieldsLong : 0u);
  Table table(TableColumns(style));
  std::vector<std::string> heading = TableHeading(style);
  if (o.mode == Mode::Table && !heading.empty()) table.AddRow(heading);
  // Each entry is formatted on the pipeline's thread while this one asks
  // the class for the next; table and out belong to that thread until
  // Finish.
  FormatPipeline::Formatter format;
  if (o.mode == Mode::Json) {
    format = [&out, utc = o.utc](const EntryAnswers& a) {
      AppendJson(a, utc, out.buffer());
      out.Commit();
      return !out.failed();
    };
  } else {
    format = [&table, style, dates = DateFormatter()](const EntryAnswers& a) mutable {
      table.AddRow(TableCells(a, style, &dates));
      return true;
    };
  }
  // Memory that runs out on the formatter's thread stops the pipeline; the
  // caller then reports it as it does its own.
  std::atomic<bool> formatterOutOfMemory{false};
  FormatPipeline pipeline([&formatterOutOfMemory, format = std::move(format)](const EntryAnswers& a) {
    try {
      return format(a);
    } catch (const std::bad_alloc&) {
      formatterOutOfMemory.store(true);
      return false;
    }
  });
  auto pipelineFailed = [&] {
    if (formatterOutOfMemory.load()) throw std::bad_alloc();
    return OutputFailed(out);
  };
  // A failed call ends the listing after the entries before it are
  // formatted: JSON lines written by then stay, the table is not written.
  auto classFailed = [&] {
    return pipeline.Finish() ? Fail(kExitClassFailed, error) : pipelineFailed();
  };
  int32_t listed = 0, hidden = 0;
  for (int32_t k = 0; k < count; ++k) {
    int32_t i = o.reverse ? count - 1 - k : k;
    if (!session.Visible(i, &e.visible, &error)) return classFailed();
    if (!e.visible && !o.all) {
      ++hidden;
      continue;
    }
    if (!session.Fetch(i, fields, o.utc, &e, &error)) return classFailed();
    ++listed;
    if (!pipeline.Add(e)) break;  // a write failed
  }
  if (!pipeline.Finish()) return pipelineFailed();
  for (size_t r = 0; r < table.rows(); ++r) {
    table.AppendRow(r, out.buffer());
    out.Commit();
    if (out.failed()) return OutputFailed(out);
  }
  if (!out.Flush()) return OutputFailed(out);
  if (partial) {
    return Fail(kExitIncomplete, o.folder + ": " + ShortfallText(Measure(folder), listed + hidden));
  }
  std::string closing = std::to_string(listed) + (listed == 1 ? " entry" : " entries") +
                        " listed";
  if (hidden > 0) closing += ", " + std::to_string(hidden) + " hidden left out (-a shows them)";
  ErrorLine(closing + ", " + Elapsed(start));
  return kExitListed;
}

}  // namespace
}  // namespace filelist

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Write errors come back as EPIPE and EFBIG, so that the output stops at a
  // line end instead of the process dying part-way into a line.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return filelist::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Written without allocating: memory is what ran out.
    static const char kLine[] = "filelist: out of memory\n";
    ssize_t ignored = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
    return filelist::kExitNoMemory;
  }
}
