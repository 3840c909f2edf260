#include "Listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <filelist/FileListPasses.h>
#include <platform/Files.h>
#include <platform/FolderWalks.h>
#include <platform/VouchScope.h>

#include "Columns.h"
#include "EarlyDateStats.h"
#include "Errors.h"
#include "FormatPipeline.h"
#include "FileSystemReads.h"
#include "Sorting.h"
#include "TableWriting.h"

namespace filelist {

namespace {

// A table of at least this many entries is sorted on a thread of its own.
constexpr size_t kSortAsideEntries = 4096;

// How many times the class is asked to list a folder that it could list
// none of while the folder opens for the program, or while its path came
// to name another folder (exchanged, replaced).
constexpr int kListings = 4;

// A walk of the platform layer while a recursive listing lasts: each folder
// below is found in the one listed just before or near it.
class Walk {
 public:
  explicit Walk(bool on) : on_(on) {
    if (on_) PlatformWalkBegin();
  }
  ~Walk() {
    if (on_) PlatformWalkEnd();
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
  bool on_;
};

// How many times one entry's answers are made before the run stops with
// the folder changed: each time, a change that concerns them met them.
constexpr int kLineTries = 256;

// Makes the answers of one printed line with make(), inside a line vouch
// scope of the platform layer, and again while the layer says a change met
// them, so that where it watches the folder the line is true, as a whole,
// at one instant within the time it was made.
template <typename Make>
Status atOneInstant(Make&& make) {
  for (int attempt = 1;; ++attempt) {
    PlatformVouchScopeBegin(kPlatformVouchLine);
    Status s = make();
    const int held = PlatformVouchScopeEnd();
    if (!s.ok() || held != kPlatformVouchChanged) return s;
    if (attempt == kLineTries) return folderChanged();
  }
}

// The object at path (device, inode), links followed; kNoIdentity when it
// cannot be stat'ed.
FolderIdentity folderIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return kNoIdentity;
  return {st.st_dev, st.st_ino};
}

// Whether path names another object now than started, the one listed. A
// path that cannot be stat'ed now (removed, a dead FUSE mount) is not said
// to have changed: the platform layer's answer tells why.
bool changedFrom(const FolderIdentity& started, const std::string& path) {
  if (started == kNoIdentity) return false;
  const FolderIdentity now = folderIdentity(path);
  return now != kNoIdentity && now != started;
}

// How far the platform layer gets with a folder whose listing was not OK:
// an iteration as the class's fill pass makes, and one for names alone.
// started: the listed folder's identity. What the iterations read counts
// only while the path names that folder throughout; otherwise the answer
// is that it changed.
Shortfall shortfallOf(const std::string& folder, const FolderIdentity& started) {
  Shortfall s;
  s.fillEnd = s.namesEnd = errFSNoMoreItems;
  if (changedFrom(started, folder)) {
    s.folderChanged = true;
    return s;
  }
  FSRef ref;
  // A folder that no longer opens: the names cannot be read, for that reason.
  if (OSErr made = FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr);
      made != noErr) {
    s.namesEnd = made;
    if (made == ioErr) s.folderErrno = folderOpenErrno(folder);
    return s;
  }
  for (int pass = 0; pass < 2; ++pass) {
    const FSCatalogInfoBitmap bitmap = pass == 0 ? kFillBitmap : kCountBitmap;
    FSIterator iterator = nullptr;
    OSErr status = FSOpenIterator(&ref, kFSIterateFlat, &iterator);
    // The reference made from the path no longer names what is there.
    if (status == fnfErr) {
      s.folderChanged = true;
      return s;
    }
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
  if (changedFrom(started, folder)) s.folderChanged = true;
  if (s.fillEnd == ioErr || s.namesEnd == ioErr) s.folderErrno = folderOpenErrno(folder);
  return s;
}

bool classSorts(SortKey key) { return key == SortKey::kModified || key == SortKey::kCreated; }

// The date kind a program-side sort reads, or kDateKinds.
DateKind dateSortedBy(SortKey key) {
  switch (key) {
    case SortKey::kAccessed: return kLastAccess;
    case SortKey::kBackup: return kBackup;
    case SortKey::kAttribute: return kAttributeModification;
    default: return kDateKinds;
  }
}

// The date kind any sort by a date reads (the class's own included, whose
// ties are put in name order), or kDateKinds.
DateKind dateOf(SortKey key) {
  if (key == SortKey::kModified) return kModification;
  if (key == SortKey::kCreated) return kCreation;
  return dateSortedBy(key);
}

bool hasNameColumn(const ReportStyle& style) {
  for (Column c : styleColumns(style)) {
    if (c == Column::kName) return true;
  }
  return false;
}

// The places in items of the entries, in the order they are shown: the
// class's own sorts read newest first, equal dates by name; with
// groupFolders the folders first, each group in that order (as ls).
// classOrdered: items are in the order of the class's sort by the key's
// date, oldest first.
std::vector<uint32_t> shownOrder(const std::vector<SortItem>& items, SortKey key, bool reverse,
                                 bool groupFolders, bool classOrdered) {
  std::vector<uint32_t> places;
  if (key == SortKey::kName) {
    places = nameOrder(items);
  } else if (!classOrdered && (key == SortKey::kSize || dateOf(key) != kDateKinds)) {
    places = numberOrder(items);
  } else {
    places.resize(items.size());
    for (size_t p = 0; p < places.size(); ++p) places[p] = uint32_t(p);
  }
  if (classOrdered) {
    std::reverse(places.begin(), places.end());
    breakTies(items, &places);
  }
  if (reverse) std::reverse(places.begin(), places.end());
  if (groupFolders) {
    std::stable_partition(places.begin(), places.end(),
                          [&items](uint32_t p) { return items[p].directory; });
  }
  return places;
}

// The nanoseconds of the date kind of each item that shares its second
// with another, from the program's own lstat in the folder at path.
void readNanoseconds(const std::string& path, DateKind kind, std::vector<SortItem>* items) {
  std::unordered_map<double, uint32_t> perSecond;
  for (const SortItem& item : *items) ++perSecond[item.number];
  FolderReader reader(path);
  for (SortItem& item : *items) {
    if (perSecond[item.number] > 1) item.nanoseconds = reader.nanoseconds(item.name, kind);
  }
}

// Whether the entry's lstat is read for reads (kReadStat bits).
bool needsStatOf(uint32_t reads, const EntryAnswers& e) {
  if ((reads & kReadStat) != 0) return true;
  return (reads & kReadStatOfFiles) != 0 && !e.directory && kindLetter(e) != 'l';
}

// The entry's name as --entry may give it: as it is, as the table shows it
// (control characters and, on a terminal, bytes that are not UTF-8 as '?'),
// a folder's with its '/'.
bool nameMatches(const std::string& name, bool directory, const std::string& given) {
  for (const std::string& form : {name, displayText(name, false), displayText(name, true)}) {
    if (form == given) return true;
    if (directory && form + "/" == given) return true;
  }
  return false;
}

}  // namespace

Status folderOpens(const std::string& folder) {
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
  if (made == noErr && isDirectory && opened == noErr) return Status();
  // The folder left its path between the reference and the open: removed
  // if the path names nothing now, else replaced.
  if (made == noErr && isDirectory && opened == fnfErr) {
    made = FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, &isDirectory);
    if (made == noErr) return folderChanged();
  }
  int folderErrno = made == ioErr || opened == ioErr ? folderOpenErrno(folder) : 0;
  return diagnoseFolder(made, isDirectory != 0, opened, folderErrno);
}

// One folder's listing, in its steps: the order asked of the class or made
// from the answers it needs, the entries asked for and formatted on the
// pipeline's thread, the subfolders handed on, the table written.
class Lister::FolderListing {
 public:
  // reader: the folder open for the program's own reads, or null to open it
  // when the entries are asked for.
  FolderListing(Lister* lister, const std::string& display, const std::string& path,
                size_t depth, std::unique_ptr<FolderReader> reader);
  Status run(std::vector<Pending>* subs);

 private:
  Status sortInClass();
  // --group-directories-first: whether entry i goes with the folders.
  Status groupsAsFolder(int32_t i, bool* folder);
  // The entries shown, each with Visible and the answers the order needs,
  // asked once.
  Status gatherItems();
  // The order of items, here, or for a large table on a thread of its own.
  void startOrder();
  // The name of each item from position from on, for the stats of
  // EarlyDateStats when the order did not need them.
  EarlyDateStats::LearnNames nameLearner();
  FormatPipeline::Formatter makeFormatter();
  // Every entry asked for, in the order visited, and handed to the pipeline.
  Status fetchEntries();
  Status pipelineFailure() const;
  void handSubfolders(std::vector<Pending>* subs);
  Status writeTable();
  // The place in items of the k-th entry asked for: JSON lines are written as
  // they come, in the order shown; a table's rows are asked for in the
  // class's order and put at their places when written.
  size_t visit(size_t k) const { return json_ ? shown_[k] : k; }

  Lister& lister_;
  Session& session_;
  const Options& options_;
  const std::string& display_;
  const std::string& path_;
  const size_t depth_;
  const bool json_;
  const bool namesKnown_;  // the order asks every entry's name
  std::vector<SortItem> items_;
  std::vector<uint32_t> shown_;  // places in items_, in the order shown
  std::future<std::vector<uint32_t>> sorting_;
  Table table_;
  size_t headingRows_ = 0;
  // Memory that runs out on the formatter's thread stops the pipeline.
  std::atomic<bool> formatterOutOfMemory_{false};
  std::vector<std::pair<size_t, Pending>> found_;  // subfolders, by place in items_
  std::unique_ptr<FolderReader> folderReader_;  // made for the first link grouped
  std::unique_ptr<FolderReader> reader_;        // for the entries' own reads
};

Lister::FolderListing::FolderListing(Lister* lister, const std::string& display,
                                     const std::string& path, size_t depth,
                                     std::unique_ptr<FolderReader> reader)
    : lister_(*lister),
      session_(*lister->session_),
      options_(lister->options_),
      display_(display),
      path_(path),
      depth_(depth),
      json_(options_.mode == Mode::Json),
      namesKnown_(options_.sort != SortKey::kNone),
      table_(tableColumns(lister->style_)),
      reader_(std::move(reader)) {}

Status Lister::FolderListing::run(std::vector<Pending>* subs) {
  if (Status s = sortInClass(); !s.ok()) return s;
  if (Status s = gatherItems(); !s.ok()) return s;
  startOrder();
  if (Status s = fetchEntries(); !s.ok()) return s;
  if (sorting_.valid()) shown_ = sorting_.get();
  handSubfolders(subs);
  if (Status s = writeTable(); !s.ok()) return s;
  if (!session_.ok()) lister_.failures_->add(lister_.incomplete(display_, path_));
  return Status();
}

Status Lister::FolderListing::sortInClass() {
  SortKey key = options_.sort;
  if (!classSorts(key)) return Status();
  return session_.sort(key == SortKey::kModified ? "SortByModificationDate"
                                                 : "SortByCreationDate");
}

Status Lister::FolderListing::groupsAsFolder(int32_t i, bool* folder) {
  EntryAnswers probe;
  if (Status s = session_.fetch(i, kAnswerDirectory | kAnswerType | kAnswerName, options_.utc,
                                &probe);
      !s.ok()) {
    return s;
  }
  *folder = probe.directory;
  // A link to a folder goes with the folders, as in ls: by its target's
  // stat, which the class does not make.
  if (!probe.directory && kindLetter(probe) == 'l') {
    if (folderReader_ == nullptr) folderReader_ = std::make_unique<FolderReader>(path_);
    folderReader_->readStat(probe.name.bytes, &probe);
    *folder = probe.hasStat && S_ISDIR(probe.targetMode);
  }
  return Status();
}

Status Lister::FolderListing::gatherItems() {
  const SortKey key = options_.sort;
  const DateKind sortDate = dateOf(key);
  int32_t count = session_.count();
  items_.reserve(size_t(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    bool visible = false;
    if (Status s = session_.visible(i, &visible); !s.ok()) return s;
    if (!visible && !options_.all) {
      ++lister_.hidden_;
      continue;
    }
    SortItem& item = items_.emplace_back();
    item.index = i;
    item.visible = visible;
    if (options_.groupDirectoriesFirst) {
      if (Status s = groupsAsFolder(i, &item.directory); !s.ok()) return s;
    }
    if (!namesKnown_) continue;
    Text name;
    if (Status s = session_.name(item.index, &name); !s.ok()) return s;
    item.name = std::move(name.bytes);
    item.nameNil = name.nil;
    Status s;
    if (key == SortKey::kSize) s = session_.length(item.index, &item.number);
    if (sortDate != kDateKinds) s = session_.seconds(sortDate, item.index, &item.number);
    if (!s.ok()) return s;
  }
  if (sortDate != kDateKinds) readNanoseconds(path_, sortDate, &items_);
  return Status();
}

void Lister::FolderListing::startOrder() {
  // A table is written whole once every row is in, so a large one's sort
  // runs on a thread of its own while the entries are asked for; nothing
  // changes items_ until it is done.
  if (!json_ && namesKnown_ && items_.size() >= kSortAsideEntries) {
    try {
      sorting_ = std::async(std::launch::async, shownOrder, std::cref(items_), options_.sort,
                            options_.reverse, options_.groupDirectoriesFirst,
                            classSorts(options_.sort));
      return;
    } catch (const std::system_error&) {
      // No thread: sorted here.
    }
  }
  shown_ = shownOrder(items_, options_.sort, options_.reverse, options_.groupDirectoriesFirst,
                      classSorts(options_.sort));
}

EarlyDateStats::LearnNames Lister::FolderListing::nameLearner() {
  if (namesKnown_) return {};
  return [this](size_t from) {
    for (size_t k = from; k < items_.size(); ++k) {
      Text name;
      // A call that fails here fails again for its entry in fetchEntries,
      // and is reported there.
      SortItem& item = items_[visit(k)];
      if (!session_.name(item.index, &name).ok()) return false;
      item.name = std::move(name.bytes);
    }
    return true;
  };
}

FormatPipeline::Formatter Lister::FolderListing::makeFormatter() {
  FormatPipeline::Formatter format;
  if (json_) {
    format = [out = lister_.out_, utc = options_.utc](const EntryAnswers& a) {
      appendJson(a, utc, out->buffer());
      out->commit();
      return !out->failed();
    };
  } else {
    DateFormatter dates(options_.timeStyle, options_.utc, int64_t(std::time(nullptr)));
    format = [&table = table_, style = lister_.style_, columns = styleColumns(lister_.style_),
              dates, cells = std::vector<std::string>()](const EntryAnswers& a) mutable {
      fillTableCells(a, style, columns, &dates, &cells);
      table.addRow(cells);
      return true;
    };
  }
  return [&outOfMemory = formatterOutOfMemory_, format = std::move(format)](const EntryAnswers& a) {
    try {
      return format(a);
    } catch (const std::bad_alloc&) {
      outOfMemory.store(true);
      return false;
    }
  };
}

Status Lister::FolderListing::fetchEntries() {
  uint32_t fields = json_ ? uint32_t(kFieldsAll) : styleAnswers(lister_.style_);
  if (options_.recursive) fields |= kAnswerDirectory;
  // Link targets and dates before 1904 need the entry's name.
  fields |= kAnswerName;
  const uint32_t asked = namesKnown_ ? fields & ~uint32_t(kAnswerName) : fields;
  const bool linkTargets = !json_ && hasNameColumn(lister_.style_) && !lister_.style_.oneColumn;
  const uint32_t reads =
      json_ ? 0u : (styleAnswers(lister_.style_) | styleReads(lister_.style_)) &
                       uint32_t(kReadStat | kReadStatOfFiles);
  if (reader_ == nullptr) reader_ = std::make_unique<FolderReader>(path_);
  const FolderReader& reader = *reader_;
  // The dates before 1904 take a stat per entry; on a slow file system
  // they are made ahead of this loop, by the names of the items.
  EarlyDateStats early(
      reader, [this](size_t k) -> const std::string& { return items_[visit(k)].name; },
      items_.size(), nameLearner());

  lister_.heading(display_);
  table_.reserve(items_.size() + 1);
  std::vector<std::string> heading = tableHeading(lister_.style_);
  headingRows_ = !json_ && !heading.empty() ? 1 : 0;
  if (headingRows_ != 0) table_.addRow(heading);
  // Each entry is formatted on the pipeline's thread while this one asks
  // the class for the next; table_ and the output belong to that thread
  // until finish.
  FormatPipeline pipeline(makeFormatter());
  EntryAnswers e;
  for (size_t k = 0; k < items_.size(); ++k) {
    SortItem& item = items_[visit(k)];
    e.visible = item.visible;
    if (namesKnown_) e.name = Text{item.nameNil, item.name};
    Status s = atOneInstant([&] {
      Status fetched = session_.fetch(item.index, asked, options_.utc, &e);
      if (!fetched.ok()) return fetched;
      if (json_) {
        reader.readStatAndTarget(e.name.bytes, &e);
      } else {
        e.hasStat = false;
        if (needsStatOf(reads, e)) {
          // The kind column alone needs no more of the stat than the type.
          if ((reads & kReadStat) == 0)
            reader.readKind(e.name.bytes, items_.size(), &e);
          else
            reader.readStat(e.name.bytes, &e);
        }
        e.hasLinkTarget = linkTargets && kindLetter(e) == 'l';
        e.linkTarget = e.hasLinkTarget ? reader.linkTarget(e.name.bytes) : std::string();
      }
      return fetched;
    });
    // The marks describe the listing's own reading, made ahead in order:
    // once an entry, after its line.
    if (s.ok()) early.mark(e.name.bytes, fields, &e);
    if (s.ok() && options_.recursive && e.directory) {
      Pending sub;
      s = session_.item(item.index, &sub.item);
      sub.display = (display_ == "/" ? "" : display_) + "/" + e.name.bytes;
      sub.depth = depth_ + 1;
      if (s.ok() && !sub.item.isNil()) found_.emplace_back(visit(k), std::move(sub));
    }
    // A failed call ends the listing after the entries before it are
    // formatted: JSON lines written by then stay, the table is not written.
    if (!s.ok()) return pipeline.finish() ? s : pipelineFailure();
    ++lister_.listed_;
    if (!pipeline.add(e)) break;  // a write failed
  }
  if (!pipeline.finish()) return pipelineFailure();
  return Status();
}

Status Lister::FolderListing::pipelineFailure() const {
  if (formatterOutOfMemory_.load()) return Status::outOfMemory();
  return outputFailure(*lister_.out_);
}

void Lister::FolderListing::handSubfolders(std::vector<Pending>* subs) {
  if (found_.empty()) return;
  std::vector<uint32_t> placeShown(items_.size());
  for (size_t p = 0; p < shown_.size(); ++p) placeShown[shown_[p]] = uint32_t(p);
  std::sort(found_.begin(), found_.end(), [&placeShown](const auto& a, const auto& b) {
    return placeShown[a.first] < placeShown[b.first];
  });
  for (auto& [place, sub] : found_) subs->push_back(std::move(sub));
}

Status Lister::FolderListing::writeTable() {
  // Every row is in once the entries ran to their end; row headingRows_ + p
  // is the entry at place p of items_.
  bool placed = table_.rows() == headingRows_ + items_.size();
  std::vector<uint32_t> rowOrder(table_.rows());
  for (size_t r = 0; r < rowOrder.size(); ++r) {
    rowOrder[r] =
        uint32_t(r < headingRows_ || !placed ? r : headingRows_ + shown_[r - headingRows_]);
  }
  return writeRows(table_, rowOrder, lister_.out_);
}

Lister::Lister(Session* session, const Options& options, const ReportStyle& style,
               LineWriter* out, Failures* failures)
    : session_(session),
      options_(options),
      style_(style),
      out_(out),
      failures_(failures),
      headings_(options.folders.size() > 1 || options.recursive) {}

Status Lister::listOperands(const std::vector<std::string>& operands) {
  std::vector<EntryOperand> entries;
  std::vector<std::string> folders;
  for (const std::string& operand : operands) {
    if (!options_.entryNames.empty() || !namesAnEntry(operand, options_.directoryItself)) {
      folders.push_back(operand);
      continue;
    }
    EntryOperand entry{operand, {}, {}};
    if (Status s = locateEntry(operand, &entry.folder, &entry.name); !s.ok()) {
      failures_->add(s.prefixed(displayText(operand, true) + ": "));
      continue;
    }
    entries.push_back(std::move(entry));
  }
  if (!entries.empty()) {
    if (Status s = listEntries(entries); !s.ok()) return s;
  }
  for (const std::string& folder : folders) {
    if (Status s = listOperand(folder); !s.ok()) return s;
  }
  return Status();
}

Status Lister::findEntries(const std::vector<EntryOperand>& operands,
                           std::vector<EntryAnswers>* found, std::vector<SortItem>* items) {
  const bool json = options_.mode == Mode::Json;
  const DateKind sortDate = dateOf(options_.sort);
  uint32_t fields = (json ? uint32_t(kFieldsAll) : styleAnswers(style_)) | kAnswerName |
                    kAnswerDirectory | kAnswerType | kAnswerLogicalData;
  if (sortDate != kDateKinds) fields |= dateAnswer(sortDate);
  const uint32_t reads =
      json ? 0u : (styleAnswers(style_) | styleReads(style_)) & uint32_t(kReadStat | kReadStatOfFiles);
  const bool linkTargets = !json && hasNameColumn(style_) && !style_.oneColumn;
  std::vector<bool> done(operands.size());
  // Each folder is listed once, for all the operands in it.
  for (size_t k = 0; k < operands.size(); ++k) {
    if (done[k]) continue;
    const std::string& folder = operands[k].folder;
    Status opened = open(folder, nullptr);
    if (opened.stopsRun()) return opened;
    std::unordered_map<std::string, int32_t> indexOf;
    for (int32_t i = 0; opened.ok() && i < session_->count(); ++i) {
      Text name;
      if (Status s = session_->name(i, &name); !s.ok()) return s;
      if (!name.nil) indexOf.emplace(std::move(name.bytes), i);
    }
    FolderReader reader(folder);
    for (size_t j = k; j < operands.size(); ++j) {
      if (done[j] || operands[j].folder != folder) continue;
      done[j] = true;
      const EntryOperand& op = operands[j];
      auto at = indexOf.find(op.name);
      if (!opened.ok() || at == indexOf.end()) {
        failures_->add(opened.ok() ? Status{kExitNoSuchFolder, "not in its folder's listing"}
                                        .prefixed(displayText(op.operand, true) + ": ")
                                   : opened.prefixed(displayText(op.operand, true) + ": "));
        continue;
      }
      EntryAnswers e;
      Status s = atOneInstant([&] {
        Status made = session_->visible(at->second, &e.visible);
        if (made.ok()) made = session_->fetch(at->second, fields, options_.utc, &e);
        if (!made.ok()) return made;
        reader.markEarlyDates(e.name.bytes, fields, &e);
        if (needsStatOf(reads, e)) reader.readStat(e.name.bytes, &e);
        e.hasLinkTarget = linkTargets && kindLetter(e) == 'l';
        if (e.hasLinkTarget) e.linkTarget = reader.linkTarget(e.name.bytes);
        return made;
      });
      if (!s.ok()) return s;
      SortItem& item = items->emplace_back();
      if (sortDate != kDateKinds) item.nanoseconds = reader.nanoseconds(op.name, sortDate);
      item.index = int32_t(found->size());
      item.name = op.operand;
      item.visible = e.visible;
      item.directory = e.directory;
      // A link to a folder goes with the folders, as in ls.
      if (options_.groupDirectoriesFirst && kindLetter(e) == 'l') {
        reader.readStat(e.name.bytes, &e);
        item.directory = e.hasStat && S_ISDIR(e.targetMode);
      }
      item.number = options_.sort == SortKey::kSize ? e.logicalData
                    : sortDate != kDateKinds        ? e.seconds[sortDate]
                                                    : 0;
      // A table shows the operand as given, as ls does (a folder's '/'
      // is the table's own).
      if (!json) e.name.bytes = op.operand;
      while (!json && e.directory && e.name.bytes.size() > 1 && e.name.bytes.back() == '/') {
        e.name.bytes.pop_back();
      }
      found->push_back(std::move(e));
      ++listed_;
    }
  }
  return Status();
}

Status Lister::listEntries(const std::vector<EntryOperand>& operands) {
  std::vector<EntryAnswers> found;
  std::vector<SortItem> items;
  if (Status s = findEntries(operands, &found, &items); !s.ok()) return s;
  if (found.empty()) return Status();
  // Entries of several folders: every order is the program's.
  std::vector<uint32_t> order = shownOrder(items, options_.sort, options_.reverse,
                                           options_.groupDirectoriesFirst, false);
  firstSection_ = false;
  if (options_.mode == Mode::Json) {
    for (uint32_t p : order) {
      appendJson(found[p], options_.utc, out_->buffer());
      out_->commit();
    }
    return out_->failed() ? outputFailure(*out_) : Status();
  }
  Table table(tableColumns(style_));
  if (std::vector<std::string> heading = tableHeading(style_); !heading.empty()) {
    table.addRow(heading);
  }
  DateFormatter dates(options_.timeStyle, options_.utc, int64_t(std::time(nullptr)));
  const std::vector<Column> columns = styleColumns(style_);
  std::vector<std::string> cells;
  for (uint32_t p : order) {
    fillTableCells(found[p], style_, columns, &dates, &cells);
    table.addRow(cells);
  }
  std::vector<uint32_t> rows(table.rows());
  for (size_t r = 0; r < rows.size(); ++r) rows[r] = uint32_t(r);
  return writeRows(table, rows, out_);
}

Status Lister::listOperand(const std::string& operand) {
  std::string path;
  Status s = locateFolder(operand, &path);
  if (s.ok()) s = open(path, nullptr);
  if (s.ok() && !options_.entryNames.empty()) return entries(operand, path);
  if (s.ok()) return list(operand, path);
  if (s.stopsRun()) return s;
  failures_->add(s.prefixed(displayText(operand, true) + ": "));
  return Status();
}

Status Lister::open(const std::string& path, const host::Value* item,
                    const FolderIdentity* known) {
  bool changed = false;
  for (int listing = 1;; ++listing) {
    opened_ = listing == 1 && known != nullptr ? *known : folderIdentity(path);
    Status s = item != nullptr ? session_->open(*item) : session_->open(path);
    if (!s.ok()) return s;
    // Not for a folder that gave entries and no longer opens (a file system
    // whose server died part-way): that one is listed in part, as is one
    // that opens but whose listing is not OK.
    if (session_->ok() || session_->count() != 0) return Status();
    changed = changed || changedFrom(opened_, path);
    Status now = folderOpens(path);
    if (now.code() == kExitFolderChanged) {
      changed = true;
    } else if (!now.ok()) {
      return now;
    }
    // The class could list none of a folder that opens now or that
    // changed: what failed it has passed, and it is asked again.
    if (listing == kListings) return changed ? folderChanged() : now;
  }
}

Status Lister::incomplete(const std::string& display, const std::string& path) {
  const Shortfall s = shortfallOf(path, opened_);
  return {s.folderChanged ? kExitFolderChanged : kExitIncomplete,
          displayText(display, true) + ": " + shortfallText(s, session_->count())};
}

void Lister::heading(const std::string& display) {
  if (!headings_ || options_.mode == Mode::Json) return;
  if (!firstSection_) *out_->buffer() += '\n';
  firstSection_ = false;
  *out_->buffer() += displayText(display, style_.terminal) + ":\n";
  out_->commit();
}

Status Lister::list(const std::string& display, const std::string& path) {
  // As ls -R: the folders being listed, from the operand down to the one
  // at hand. A folder met again among them (a bind mount of a folder
  // into itself) would be listed without end: it is named and skipped.
  // Met again elsewhere (a bind mount beside it, /proc), it is listed
  // again.
  std::vector<FolderIdentity> above = {opened_};  // as open found it
  std::vector<Pending> stack, subs;
  const Walk walk(options_.recursive);
  if (Status s = listOpen(display, path, 0, &subs); !s.ok()) return s;
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(std::move(*it));
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    above.resize(next.depth);
    std::string subPath = next.item.path();
    // The folder opened for the program's reads gives its identity: one
    // lookup of its path for both.
    auto reader = std::make_unique<FolderReader>(subPath, true);
    FolderIdentity identity = kNoIdentity;
    if (!reader->identity(&identity.first, &identity.second)) identity = folderIdentity(subPath);
    if (identity != kNoIdentity &&
        std::find(above.begin(), above.end(), identity) != above.end()) {
      standardErrorLine(out_, displayText(next.display, true) +
                                  ": not listing a folder that holds itself (listed above)");
      continue;
    }
    above.push_back(identity);
    Status s = open(subPath, &next.item, &identity);
    if (s.ok()) {
      subs.clear();
      // Unless the class was asked again for a folder found changed.
      if (opened_ != identity) reader.reset();
      s = listOpen(next.display, subPath, next.depth, &subs, std::move(reader));
      for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(std::move(*it));
    } else if (!s.stopsRun()) {
      failures_->add(s.prefixed(displayText(next.display, true) + ": "));
      s = Status();
    }
    if (!s.ok()) return s;
  }
  return Status();
}

Status Lister::listOpen(const std::string& display, const std::string& path, size_t depth,
                        std::vector<Pending>* subs, std::unique_ptr<FolderReader> reader) {
  return FolderListing(this, display, path, depth, std::move(reader)).run(subs);
}

Status Lister::entryMatches(int32_t i, const std::string& name, const std::string& given,
                            const FolderReader& reader, bool* matches) {
  // Directory is asked only when the name could match with its '/'.
  bool directory = false;
  if (!given.empty() && given.back() == '/' && nameMatches(name + "/", false, given)) {
    EntryAnswers probe;
    if (Status s = session_->fetch(i, kAnswerDirectory, options_.utc, &probe); !s.ok()) return s;
    directory = probe.directory;
  }
  *matches = nameMatches(name, directory, given);
  // A symbolic link as the table shows it: "name -> target".
  for (size_t arrow = given.find(" -> "); !*matches && arrow != std::string::npos;
       arrow = given.find(" -> ", arrow + 1)) {
    if (!nameMatches(name, false, given.substr(0, arrow))) continue;
    EntryAnswers probe;
    if (Status s = session_->fetch(i, kAnswerType | kAnswerDirectory, options_.utc, &probe);
        !s.ok()) {
      return s;
    }
    std::string target = given.substr(arrow + 4);
    std::string onDisk = reader.linkTarget(name);
    *matches = kindLetter(probe) == 'l' &&
               (onDisk == target || displayText(onDisk, false) == target ||
                displayText(onDisk, true) == target);
  }
  return Status();
}

Status Lister::showEntry(int32_t i, const FolderReader& reader, DateFormatter* dates,
                         bool first) {
  EntryAnswers e;
  const bool json = options_.mode == Mode::Json;
  Status s = atOneInstant([&] {
    Status made = session_->visible(i, &e.visible);
    if (made.ok()) made = session_->fetch(i, kFieldsAll, options_.utc, &e);
    if (!made.ok()) return made;
    reader.markEarlyDates(e.name.bytes, kFieldsAll, &e);
    if (json) reader.readStatAndTarget(e.name.bytes, &e);
    return made;
  });
  if (!s.ok()) return s;
  if (json) {
    appendJson(e, options_.utc, out_->buffer());
  } else {
    if (!first) *out_->buffer() += '\n';
    appendEntryLines(e, style_, dates, out_->buffer());
  }
  ++listed_;
  out_->commit();
  return out_->failed() ? outputFailure(*out_) : Status();
}

Status Lister::entries(const std::string& display, const std::string& path) {
  int32_t count = session_->count();
  std::vector<Text> names(size_t(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    if (Status s = session_->name(i, &names[size_t(i)]); !s.ok()) return s;
  }
  FolderReader reader(path);
  heading(display);
  DateFormatter dates(options_.timeStyle, options_.utc, int64_t(std::time(nullptr)));
  std::vector<std::string> missing;
  bool first = true;
  for (const std::string& given : options_.entryNames) {
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
      const Text& name = names[size_t(i)];
      if (name.nil) continue;
      bool matches = false;
      if (Status s = entryMatches(i, name.bytes, given, reader, &matches); !s.ok()) return s;
      if (!matches) continue;
      found = true;
      if (Status s = showEntry(i, reader, &dates, first); !s.ok()) return s;
      first = false;
    }
    if (!found) missing.push_back("'" + displayText(given, true) + "'");
  }
  // In a partial list, an entry not found may be one that could not be read.
  if (!session_->ok()) {
    failures_->add(incomplete(display, path));
  } else if (!missing.empty()) {
    std::string list;
    for (size_t k = 0; k < missing.size(); ++k) list += (k == 0 ? "" : ", ") + missing[k];
    const char* says = missing.size() == 1 ? ": no entry named " : ": no entries named ";
    failures_->add({kExitNoSuchEntry, displayText(display, true) + says + list});
  }
  return Status();
}

}  // namespace filelist
