// A hostile host driving FileListKWT: a seeded (or fuzzed) choice of missing
// entry points, classes that cannot be made and memory blocks that fail,
// then a sequence of script calls checked against a model of the list and
// against the answers of a host without faults.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <host/Host.h>

#include "TempFolder.h"

namespace hostile {

// Where a session takes its decisions: a seeded generator for the test, the
// input bytes for the fuzzer.
class Choices {
 public:
  virtual ~Choices() = default;
  // A number in [0, bound), bound >= 1.
  virtual uint32_t below(uint32_t bound) = 0;
  // True once the source has nothing more to say; a session then ends.
  virtual bool exhausted() const = 0;
};

class SeededChoices : public Choices {
 public:
  explicit SeededChoices(uint64_t seed) : random_(seed) {}
  uint32_t below(uint32_t bound) override {
    return static_cast<uint32_t>(random_() % bound);
  }
  bool exhausted() const override { return false; }

 private:
  std::mt19937_64 random_;
};

// One byte per choice of fewer than 257 values, four bytes otherwise.
class ByteChoices : public Choices {
 public:
  ByteChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t below(uint32_t bound) override;
  bool exhausted() const override { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// One answer of a method, as plain data that outlives its host.
struct Answer {
  host::Value::Type type = host::Value::Type::Nil;
  int32_t integer = 0;
  bool boolean = false;
  double real = 0.0;
  std::string bytes;      // String, MemoryBlock
  uint32_t encoding = 0;  // String
  std::string path;       // FolderItem
  std::vector<int32_t> date;  // Date: Year, Month, Day, Hour, Minute, Second
};

struct EntryAnswers {
  int32_t nodeID = 0;
  bool directory = false;
  std::string path;  // of the entry, from Item
  std::map<std::string, Answer> answers;  // by method key (see HostileSession.cpp)
};

// Every folder of the tree as a host without faults lists it.
struct FolderAnswers {
  std::vector<EntryAnswers> entries;
  const EntryAnswers* byNodeID(int32_t nodeID) const;
};

// The folders a session lists, made once, and their answers.
class Tree {
 public:
  // Makes the folders and reads every answer through a host without
  // faults; the reason on standard error and false when that fails.
  bool make();
  const std::string& root() const { return dir_.path(); }
  const FolderAnswers* folder(const std::string& path) const;
  // Targets for the folder constructor: folders, a file, a missing path.
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  bool listAll(host::Host& clean, const std::string& path, int depth);
  test_helpers::TempFolder dir_;
  std::map<std::string, FolderAnswers> folders_;
  std::vector<std::string> targets_;
};

struct Totals {
  uint64_t sequences = 0;
  uint64_t calls = 0;  // script-level calls, creations and property accesses
};

// Runs one session of at most maxSteps operations; returns the first
// failure (with the faults chosen and the operations so far), or empty.
std::string runSession(const Tree& tree, Choices& choices, int maxSteps, Totals* totals);

}  // namespace hostile
