// The program's --json lines while other threads exchange two entries and
// rewrite a folder's Finder information: each line is true as a whole at
// one instant, never a mix of the objects, or of the states, that the
// entry's name had while the line was made. Bounded by
// FILELIST_RACE_SECONDS (5 by default).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FileWriter.h"
#include "Listing.h"
#include "MacMetadataFixtures.h"
#include "PluginBundle.h"
#include "Session.h"
#include "TempFolder.h"

namespace {

using namespace test_helpers;
using namespace mac_fixtures;

constexpr double kDefaultSeconds = 5.0;
constexpr int kFillerEntries = 300;

double RunSeconds() {
  const char* text = std::getenv("FILELIST_RACE_SECONDS");
  if (text == nullptr || *text == '\0') return kDefaultSeconds;
  return std::strtod(text, nullptr);
}

// The raw value of key in one JSON line: a string's contents, or the
// token (null, true, false, a number); "?" when the key is missing.
std::string ValueOf(const std::string& line, const std::string& key) {
  const std::string opening = "\"" + key + "\":";
  size_t at = line.find(opening);
  if (at == std::string::npos) return "?";
  at += opening.size();
  if (line[at] == '"') {
    std::string text;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\') ++i;
      text += line[i];
    }
    return "\"" + text + "\"";
  }
  return line.substr(at, line.find_first_of(",}", at) - at);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The --json lines of one listing by the program's Lister, and its status.
std::vector<std::string> ListJson(filelist::Session* session, const std::string& folder,
                                  int* status) {
  const int fd = memfd_create("listing", 0);
  EXPECT_GE(fd, 0);
  {
    filelist::LineWriter out(fd);
    filelist::Options options;
    options.mode = filelist::Mode::Json;
    filelist::ReportStyle style;
    filelist::Failures failures(&out);
    filelist::Lister lister(session, options, style, &out, &failures);
    filelist::Status s = lister.listOperand(folder);
    EXPECT_TRUE(out.flush());
    *status = s.ok() ? failures.exitStatus() : s.code();
  }
  std::string text(size_t(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, text.data(), text.size(), 0), ssize_t(text.size()));
  close(fd);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// What a line of "p.app" or "p.file" (exchanged with each other, a folder
// and a file) may say at one instant: the object the listing found at the
// name, followed to whichever of the two names it has then ("Item" names
// it), with every answer of it, the name given to the program's lstat
// holding that object or the other; or the object not found, and the name
// holding the other. Empty when it says one of those.
std::string ExchangedLineFault(const std::string& line, const std::string& name) {
  const bool directory = ValueOf(line, "Directory") == "true";
  const std::string item = ValueOf(line, "Item");
  const bool present = item != "null";
  // The object's name now, from its item's path.
  const std::string now = present ? item.substr(item.rfind('/') + 1, item.size() - item.rfind('/') - 2) : name;
  const size_t lstatAt = line.find("\"lstat\":{");
  const std::string lstatType =
      lstatAt == std::string::npos ? "null" : ValueOf(line.substr(lstatAt), "type");
  const bool application = present && directory && now == "p.app";
  const bool ownObjectAtName = present && now == name;
  std::string expectIsBundle = application ? "true" : "false";
  std::string expectDisplay = Quoted(application ? "p" : now);
  std::string expectType = Quoted(directory == ownObjectAtName ? "directory" : "file");
  std::string expectTrueItem = present ? item : "null";
  std::string fault;
  if (present && now != "p.app" && now != "p.file") fault += " Item";
  if (ValueOf(line, "IsBundle") != expectIsBundle) fault += " IsBundle";
  if (ValueOf(line, "DisplayName") != expectDisplay) fault += " DisplayName";
  if (ValueOf(line, "TrueItem") != expectTrueItem) fault += " TrueItem";
  if (lstatType != expectType) fault += " lstat.type";
  return fault;
}

class LineRaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new filelist::Session(2013.03);
    loaded_ = session_->load(pluginBundle());
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  static inline filelist::Session* session_ = nullptr;
  static inline filelist::Status loaded_;
};

TEST_F(LineRaceTest, EveryLineIsTrueAtOneInstant) {
  ASSERT_TRUE(loaded_.ok()) << loaded_.message();
  TempFolder temp;
  const std::string folder = temp.path() + "/listed";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  char name[16];
  for (int i = 0; i < kFillerEntries; ++i) {
    std::snprintf(name, sizeof name, "f%03d", i);
    writeFile(folder + "/" + name, "x");
  }
  ASSERT_EQ(mkdir((folder + "/p.app").c_str(), 0700), 0);
  writeFile(folder + "/p.file", "file");
  // A folder that is a package, with its extension hidden, exactly while
  // its Finder information says both: one write sets or clears the two.
  const std::string flagged = folder + "/q.x";
  ASSERT_EQ(mkdir(flagged.c_str(), 0700), 0);
  const Bytes both = finderInfo(0, 0, kHasBundle, kExtensionHidden);
  const Bytes neither = finderInfo(0, 0, 0, 0);
  const char* kFinderInfo = "user.com.apple.FinderInfo";
  ASSERT_EQ(setxattr(flagged.c_str(), kFinderInfo, neither.data(), neither.size(), 0), 0);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> exchanges{0}, rewrites{0};
  std::thread exchanger([&] {
    const std::string a = folder + "/p.app", b = folder + "/p.file";
    while (!stop.load()) {
      if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++exchanges;
      std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
  });
  std::thread rewriter([&] {
    for (uint64_t k = 0; !stop.load(); ++k) {
      const Bytes& info = k % 2 == 0 ? both : neither;
      if (setxattr(flagged.c_str(), kFinderInfo, info.data(), info.size(), 0) == 0) ++rewrites;
      std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
  });

  // How often each state was seen: the name's own object there or not, the
  // folder flagged or not.
  uint64_t present = 0, absent = 0, flaggedLines = 0, plainLines = 0, listings = 0;
  uint64_t changedListings = 0;
  std::vector<std::string> faults;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(RunSeconds());
  while (std::chrono::steady_clock::now() < deadline && faults.size() < 10) {
    int status = -1;
    const std::vector<std::string> lines = ListJson(session_, folder, &status);
    ++listings;
    // A line whose answers met a change at every try stops the listing
    // with status 11 (the folder changed) rather than print a mixed line:
    // the lines before it are checked all the same.
    if (status == 11) ++changedListings;
    if (status != 0 && status != 11) faults.push_back("listing status " + std::to_string(status));
    for (const std::string& line : lines) {
      const std::string listedName = ValueOf(line, "Name");
      if (listedName == Quoted("p.app") || listedName == Quoted("p.file")) {
        const std::string plain = listedName.substr(1, listedName.size() - 2);
        const std::string item = ValueOf(line, "Item");
        // Found at its own name, or elsewhere (followed to the other name)
        // or not at all.
        (item.size() > plain.size() + 1 && item.compare(item.size() - plain.size() - 1, plain.size() + 1,
                                                        plain + "\"") == 0
             ? present
             : absent)++;
        if (std::string fault = ExchangedLineFault(line, plain); !fault.empty())
          faults.push_back("mixed" + fault + ": " + line);
      } else if (listedName == Quoted("q.x")) {
        const bool bundle = ValueOf(line, "IsBundle") == "true";
        (bundle ? flaggedLines : plainLines)++;
        if (bundle != (ValueOf(line, "DisplayName") == Quoted("q")))
          faults.push_back("IsBundle and DisplayName of two states: " + line);
      }
    }
  }
  stop = true;
  exchanger.join();
  rewriter.join();
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  // The races were run: each state was met, and most listings ran whole.
  EXPECT_LT(changedListings * 2, listings);
  EXPECT_GT(present, 0u);
  EXPECT_GT(absent, 0u);
  EXPECT_GT(flaggedLines, 0u);
  EXPECT_GT(plainLines, 0u);
  std::printf("%llu listings (%llu said changed); %llu exchanges, %llu rewrites; p lines present %llu, absent %llu; "
              "q lines flagged %llu, plain %llu\n",
              (unsigned long long)listings, (unsigned long long)changedListings,
              (unsigned long long)exchanges.load(),
              (unsigned long long)rewrites.load(), (unsigned long long)present,
              (unsigned long long)absent, (unsigned long long)flaggedLines,
              (unsigned long long)plainLines);
}

}  // namespace
