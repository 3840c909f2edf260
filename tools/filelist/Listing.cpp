#include "Listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <new>
#include <system_error>

#include <filelist/FileListPasses.h>
#include <platform/Files.h>

#include "Columns.h"
#include "EarlyDateStats.h"
#include "Errors.h"
#include "FormatPipeline.h"
#include "Outside.h"
#include "Sorting.h"
#include "TableWriting.h"

namespace filelist {

void ErrorLine(LineWriter* out, const std::string& text) {
  if (out != nullptr) out->Flush();
  std::string line = "filelist: " + text + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

namespace {

// A table of at least this many entries is sorted on a thread of its own.
constexpr size_t kSortAsideEntries = 4096;

// The folder's reference, and the status of opening an iteration over it.
Diagnosis DiagnoseOpening(const std::string& folder, bool* opens) {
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
  Shortfall s;
  s.fillEnd = s.namesEnd = errFSNoMoreItems;
  FSRef ref;
  // A folder that no longer opens: the names cannot be read, for that reason.
  if (OSErr made = FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr);
      made != noErr) {
    s.namesEnd = made;
    return s;
  }
  for (int pass = 0; pass < 2; ++pass) {
    const FSCatalogInfoBitmap bitmap = pass == 0 ? kFillBitmap : kCountBitmap;
    FSIterator iterator = nullptr;
    OSErr status = FSOpenIterator(&ref, kFSIterateFlat, &iterator);
    int64_t seen = 0;
    while (status == noErr) {
      FSCatalogInfo info;
      // The fill asks for names too, and a name cut to fit is reported
      // only to a call that asks for it.
      HFSUniStr255 name;
      ItemCount returned = 0;
      status = FSGetCatalogInfoBulk(iterator, 1, &returned, nullptr, bitmap, &info, nullptr,
                                    nullptr, pass == 0 ? &name : nullptr);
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

}  // namespace

bool FolderOpens(const std::string& folder, Diagnosis* why) {
  bool opens = false;
  *why = DiagnoseOpening(folder, &opens);
  return opens;
}

namespace {

bool ClassSorts(SortKey key) { return key == SortKey::kModified || key == SortKey::kCreated; }

// The date kind a program-side sort reads, or kDateKinds.
DateKind SortDate(SortKey key) {
  switch (key) {
    case SortKey::kAccessed: return kLastAccess;
    case SortKey::kBackup: return kBackup;
    case SortKey::kAttribute: return kAttributeModification;
    default: return kDateKinds;
  }
}

bool HasNameColumn(const ReportStyle& style) {
  for (Column c : StyleColumns(style)) {
    if (c == Column::kName) return true;
  }
  return false;
}

// The entry's name as --entry may give it: as it is, as the table shows it
// (control characters and, on a terminal, bytes that are not UTF-8 as '?'),
// a folder's with its '/'.
bool NameMatches(const std::string& name, bool directory, const std::string& given) {
  for (const std::string& form : {name, DisplayText(name, false), DisplayText(name, true)}) {
    if (form == given) return true;
    if (directory && form + "/" == given) return true;
  }
  return false;
}

}  // namespace

Lister::Lister(Session* session, const Options& options, const ReportStyle& style,
               LineWriter* out)
    : session_(session),
      o_(options),
      style_(style),
      out_(out),
      headings_(options.folders.size() > 1 || options.recursive) {}

int Lister::ClassFailed(const std::string& error, bool* fatal) {
  *fatal = true;
  ErrorLine(out_, error);
  return kExitClassFailed;
}

int Lister::Incomplete(const std::string& display, const std::string& path) {
  ErrorLine(out_, DisplayText(display, true) + ": " +
                      ShortfallText(Measure(path), session_->count()));
  return kExitIncomplete;
}

int Lister::OutputFailed(bool* fatal) {
  *fatal = true;
  // A reader that has gone away (a pipe into head) is no fault to report.
  if (out_->error() != EPIPE) {
    ErrorLine(nullptr,
              std::string("cannot write standard output: ") + std::strerror(out_->error()));
  }
  return kExitOutput;
}

void Lister::Heading(const std::string& display) {
  if (!headings_ || o_.mode == Mode::Json) return;
  if (!firstSection_) *out_->buffer() += '\n';
  firstSection_ = false;
  *out_->buffer() += DisplayText(display, style_.terminal) + ":\n";
  out_->Commit();
}

int Lister::List(const std::string& display, const std::string& path, bool* fatal) {
  std::vector<Pending> stack;
  struct stat st;
  if (o_.recursive && ::stat(path.c_str(), &st) == 0) seen_.insert({st.st_dev, st.st_ino});
  std::vector<Pending> subs;
  int status = ListOpen(display, path, &subs, fatal);
  if (*fatal) return status;
  // Depth first, in the listing's order, as ls -R.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(std::move(*it));
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    std::string subPath = next.item.path();
    if (::stat(subPath.c_str(), &st) == 0 && !seen_.insert({st.st_dev, st.st_ino}).second) {
      ErrorLine(out_, DisplayText(next.display, true) + ": not listing a folder already listed");
      if (status == kExitListed) status = kExitUnreadable;
      continue;
    }
    std::string error;
    if (!session_->Open(next.item, &error)) return ClassFailed(error, fatal);
    Diagnosis unlisted;
    if (!session_->ok() && session_->count() == 0 && !FolderOpens(subPath, &unlisted)) {
      ErrorLine(out_, DisplayText(next.display, true) + ": " + unlisted.reason);
      if (status == kExitListed) status = unlisted.status;
      continue;
    }
    subs.clear();
    int s = ListOpen(next.display, subPath, &subs, fatal);
    if (*fatal) return s;
    if (status == kExitListed) status = s;
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(std::move(*it));
  }
  return status;
}

int Lister::ListOpen(const std::string& display, const std::string& path,
                     std::vector<Pending>* subs, bool* fatal) {
  std::string error;
  SortKey key = o_.sort;
  if (ClassSorts(key) &&
      !session_->Sort(key == SortKey::kModified ? "SortByModificationDate" : "SortByCreationDate",
                      &error)) {
    return ClassFailed(error, fatal);
  }
  // The order: the class's own sorts read newest first; the others from
  // the answers they need, asked once, with Visible.
  bool namesKnown = key != SortKey::kNone && !ClassSorts(key);
  DateKind sortDate = SortDate(key);
  int32_t count = session_->count();
  std::vector<SortItem> items;
  items.reserve(size_t(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    bool visible = false;
    if (!session_->Visible(i, &visible, &error)) return ClassFailed(error, fatal);
    if (!visible && !o_.all) {
      ++hidden_;
      continue;
    }
    items.emplace_back();
    SortItem& item = items.back();
    item.index = i;
    item.visible = visible;
    if (!namesKnown) continue;
    Text name;
    if (!session_->Name(item.index, &name, &error)) return ClassFailed(error, fatal);
    item.name = std::move(name.bytes);
    item.nameNil = name.nil;
    if (key == SortKey::kSize && !session_->Length(item.index, &item.number, &error)) {
      return ClassFailed(error, fatal);
    }
    if (sortDate != kDateKinds && !session_->Seconds(sortDate, item.index, &item.number, &error)) {
      return ClassFailed(error, fatal);
    }
  }
  bool json = o_.mode == Mode::Json;
  // shown: the places in items of the entries, in the order they are shown.
  auto order = [this, &items, key, sortDate] {
    std::vector<uint32_t> places;
    if (key == SortKey::kName) {
      places = NameOrder(items);
    } else if (key == SortKey::kSize || sortDate != kDateKinds) {
      places = NumberOrder(items);
    } else {
      places.resize(items.size());
      for (size_t p = 0; p < places.size(); ++p) places[p] = uint32_t(p);
    }
    if (ClassSorts(key)) std::reverse(places.begin(), places.end());
    if (o_.reverse) std::reverse(places.begin(), places.end());
    return places;
  };
  // JSON lines are written as they come, so their entries are asked for
  // in the order shown. A table is written whole once every row is in:
  // its entries are asked for in the class's order, which reads the
  // records in the order they were made rather than all over memory, and
  // each row is written at its place at the end. So a large table's sort
  // runs on a thread of its own while the entries are asked for; nothing
  // changes items until it is done.
  std::vector<uint32_t> shown;
  std::future<std::vector<uint32_t>> sorting;
  if (!json && namesKnown && items.size() >= kSortAsideEntries) {
    try {
      sorting = std::async(std::launch::async, order);
    } catch (const std::system_error&) {
      // No thread: sorted here.
    }
  }
  if (!sorting.valid()) shown = order();
  auto visit = [json, &shown](size_t k) -> size_t { return json ? shown[k] : k; };
  uint32_t fields = json ? uint32_t(kFieldsAll) : StyleAnswers(style_);
  if (o_.recursive) fields |= kAnswerDirectory;
  bool linkTargets = !json && HasNameColumn(style_);
  // Link targets and dates before 1904 need the entry's name.
  fields |= kAnswerName;
  uint32_t asked = namesKnown ? fields & ~uint32_t(kAnswerName) : fields;
  FolderReader reader(path);
  // The dates before 1904 take a stat per entry; on a slow file system
  // they are made ahead of this loop, by the names of the items, asked of
  // the class then when the order did not need them.
  EarlyDateStats::LearnNames learnNames;
  if (!namesKnown) {
    learnNames = [this, &items, &visit](size_t from) {
      std::string ignored;
      for (size_t k = from; k < items.size(); ++k) {
        Text name;
        // A call that fails here fails again for its entry in the loop,
        // and is reported there.
        SortItem& item = items[visit(k)];
        if (!session_->Name(item.index, &name, &ignored)) return false;
        item.name = std::move(name.bytes);
      }
      return true;
    };
  }
  EarlyDateStats early(
      reader, [&items, &visit](size_t k) -> const std::string& { return items[visit(k)].name; },
      items.size(), std::move(learnNames));

  Heading(display);
  Table table(TableColumns(style_));
  table.Reserve(items.size() + 1);
  std::vector<std::string> heading = TableHeading(style_);
  size_t headingRows = !json && !heading.empty() ? 1 : 0;
  if (headingRows != 0) table.AddRow(heading);
  // Each entry is formatted on the pipeline's thread while this one asks
  // the class for the next; table and out belong to that thread until
  // Finish.
  FormatPipeline::Formatter format;
  LineWriter* out = out_;
  if (json) {
    format = [out, utc = o_.utc](const EntryAnswers& a) {
      AppendJson(a, utc, out->buffer());
      out->Commit();
      return !out->failed();
    };
  } else {
    DateFormatter dates(o_.timeStyle, o_.utc, int64_t(std::time(nullptr)));
    format = [&table, style = style_, columns = StyleColumns(style_), dates,
              cells = std::vector<std::string>()](const EntryAnswers& a) mutable {
      FillTableCells(a, style, columns, &dates, &cells);
      table.AddRow(cells);
      return true;
    };
  }
  // Memory that runs out on the formatter's thread stops the pipeline; this
  // thread then throws it on, as its own would be (main reports it).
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
    return OutputFailed(fatal);
  };
  // A failed call ends the listing after the entries before it are
  // formatted: JSON lines written by then stay, the table is not written.
  auto classFailed = [&] {
    return pipeline.Finish() ? ClassFailed(error, fatal) : pipelineFailed();
  };
  EntryAnswers e;
  std::vector<std::pair<size_t, Pending>> found;  // subfolders, by place in items
  for (size_t k = 0; k < items.size(); ++k) {
    SortItem& item = items[visit(k)];
    e.visible = item.visible;
    if (namesKnown) e.name = Text{item.nameNil, item.name};
    if (!session_->Fetch(item.index, asked, o_.utc, &e, &error)) return classFailed();
    early.Mark(e.name.bytes, fields, &e);
    e.hasLinkTarget = linkTargets && KindLetter(e) == 'l';
    e.linkTarget = e.hasLinkTarget ? reader.LinkTarget(e.name.bytes) : std::string();
    if (o_.recursive && e.directory) {
      Pending sub;
      if (!session_->Item(item.index, &sub.item, &error)) return classFailed();
      sub.display = (display == "/" ? "" : display) + "/" + e.name.bytes;
      if (!sub.item.isNil()) found.emplace_back(visit(k), std::move(sub));
    }
    ++listed_;
    if (!pipeline.Add(e)) break;  // a write failed
  }
  if (!pipeline.Finish()) return pipelineFailed();
  if (sorting.valid()) shown = sorting.get();
  if (!found.empty()) {
    std::vector<uint32_t> placeShown(items.size());
    for (size_t p = 0; p < shown.size(); ++p) placeShown[shown[p]] = uint32_t(p);
    std::sort(found.begin(), found.end(), [&placeShown](const auto& a, const auto& b) {
      return placeShown[a.first] < placeShown[b.first];
    });
    for (auto& [place, sub] : found) subs->push_back(std::move(sub));
  }
  // Every row is in once the loop ran to its end; row headingRows + p is
  // the entry at place p of items.
  bool placed = table.rows() == headingRows + items.size();
  std::vector<uint32_t> rowOrder(table.rows());
  for (size_t r = 0; r < rowOrder.size(); ++r) {
    rowOrder[r] = uint32_t(r < headingRows || !placed ? r : headingRows + shown[r - headingRows]);
  }
  if (!WriteRows(table, rowOrder, out_)) return OutputFailed(fatal);
  return session_->ok() ? kExitListed : Incomplete(display, path);
}

int Lister::Entries(const std::string& display, const std::string& path, bool* fatal) {
  std::string error;
  int32_t count = session_->count();
  std::vector<Text> names(size_t(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    if (!session_->Name(i, &names[size_t(i)], &error)) return ClassFailed(error, fatal);
  }
  FolderReader reader(path);
  Heading(display);
  DateFormatter dates(o_.timeStyle, o_.utc, int64_t(std::time(nullptr)));
  std::vector<std::string> missing;
  bool first = true;
  for (const std::string& given : o_.entryNames) {
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
      const Text& name = names[size_t(i)];
      if (name.nil) continue;
      // Directory is asked only when the name could match with its '/'.
      bool directory = false;
      if (!given.empty() && given.back() == '/' && NameMatches(name.bytes + "/", false, given)) {
        EntryAnswers probe;
        if (!session_->Fetch(i, kAnswerDirectory, o_.utc, &probe, &error)) {
          return ClassFailed(error, fatal);
        }
        directory = probe.directory;
      }
      bool matches = NameMatches(name.bytes, directory, given);
      if (!matches && given.find(" -> ") != std::string::npos) {
        // A symbolic link as the table shows it: "name -> target".
        size_t arrow = given.find(" -> ");
        while (!matches && arrow != std::string::npos) {
          if (NameMatches(name.bytes, false, given.substr(0, arrow))) {
            EntryAnswers probe;
            if (!session_->Fetch(i, kAnswerType | kAnswerDirectory, o_.utc, &probe, &error)) {
              return ClassFailed(error, fatal);
            }
            std::string target = given.substr(arrow + 4);
            std::string onDisk = reader.LinkTarget(name.bytes);
            matches = KindLetter(probe) == 'l' &&
                      (onDisk == target || DisplayText(onDisk, false) == target ||
                       DisplayText(onDisk, true) == target);
          }
          arrow = given.find(" -> ", arrow + 1);
        }
      }
      if (!matches) continue;
      found = true;
      EntryAnswers e;
      if (!session_->Visible(i, &e.visible, &error) ||
          !session_->Fetch(i, kFieldsAll, o_.utc, &e, &error)) {
        return ClassFailed(error, fatal);
      }
      reader.MarkEarlyDates(e.name.bytes, kFieldsAll, &e);
      if (o_.mode == Mode::Json) {
        AppendJson(e, o_.utc, out_->buffer());
      } else {
        if (!first) *out_->buffer() += '\n';
        AppendEntryLines(e, style_, &dates, out_->buffer());
      }
      first = false;
      ++listed_;
      out_->Commit();
      if (out_->failed()) return OutputFailed(fatal);
    }
    if (!found) missing.push_back("'" + DisplayText(given, true) + "'");
  }
  // In a partial list, an entry not found may be one that could not be read.
  if (!session_->ok()) return Incomplete(display, path);
  if (missing.empty()) return kExitListed;
  std::string list;
  for (size_t k = 0; k < missing.size(); ++k) list += (k == 0 ? "" : ", ") + missing[k];
  const char* says = missing.size() == 1 ? ": no entry named " : ": no entries named ";
  ErrorLine(out_, DisplayText(display, true) + says + list);
  return kExitNoSuchEntry;
}

}  // namespace filelist
