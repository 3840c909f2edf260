/*
 * Loads the plugin bundle into an application host, checks that it registered the expected class,
 * and puts a list of questions to each entry through the host's bound method calls. The caller
 * keeps the vector of bindings between calls, so binding is paid for only on the first list. A
 * separate helper strips a program's own options from argv, which has to happen before the
 * benchmark library parses it.
 */
#include "BenchHost.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace bench {

std::unique_ptr<host::Host> loadPlugin(const std::string& bundle) {
  auto h = std::make_unique<host::Host>(host::Options::application());
  std::string error;
  if (!h->load(bundle, &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", bundle.c_str(), error.c_str());
    return nullptr;
  }
  if (h->registeredClass("FileListKWT") == nullptr) {
    std::fprintf(stderr, "%s registers no class FileListKWT\n", bundle.c_str());
    return nullptr;
  }
  h->setTracing(false);
  return h;
}

const Answer kScriptLoopAnswers[3] = {{"Name", false}, {"ModificationDate", false}, {"Item", false}};

const Answer kEveryAnswer[30] = {
    {"IsHardLinked", false}, {"IsBundle", false}, {"FinderFlags", false}, {"FSRef", false},
    {"HFSUniStr255", false}, {"Creator", false}, {"Type", false}, {"Name", false},
    {"DisplayName", false}, {"Visible", false}, {"Directory", false}, {"Item", false},
    {"TrueItem", false}, {"PhysicalDataLength", false}, {"LogicalDataLength", false},
    {"PhysicalResourceLength", false}, {"LogicalResourceLength", false},
    {"CreationDate", false}, {"ModificationDate", false}, {"LastAccessDate", false},
    {"BackupDate", false}, {"AttributeModificationDate", false},
    {"CreationDate", true}, {"ModificationDate", true}, {"LastAccessDate", true},
    {"BackupDate", true}, {"AttributeModificationDate", true},
    {"WinFileAttributes", false}, {"NodeID", false}, {"ParentDirectoryID", false},
};

bool askEveryEntry(host::Host& h, const host::Value& list, int64_t count, std::span<const Answer> answers,
                   std::vector<host::BoundMethod>& bound, std::string* why) {
  const host::Value local = host::Value::boolean(false);
  // Starting at bound.size(), a later call with a full vector binds nothing. Bindings match
  // answers by position, so one vector must stay with one answer list.
  for (size_t m = bound.size(); m < answers.size(); ++m) {
    std::vector<host::Value> sample{host::Value::integer(0)};
    if (answers[m].dateObject) sample.push_back(local);
    bound.push_back(h.bind(list, answers[m].name, sample, why));
    if (!bound.back().valid()) {
      // Removing the invalid binding keeps bound.size() equal to the number of answers ready to
      // call.
      bound.pop_back();
      *why = std::string(answers[m].name) + " cannot be bound: " + *why;
      return false;
    }
  }
  for (int64_t i = 0; i < count; ++i) {
    host::Value args[2] = {host::Value::integer(int32_t(i)), local};
    for (size_t m = 0; m < answers.size(); ++m) {
      // args holds both values for every answer; the length, 2 or 1, decides whether the method
      // gets the second.
      host::CallResult r = h.call(bound[m], list, {args, answers[m].dateObject ? 2u : 1u});
      if (!r.ok()) {
        *why = std::string(answers[m].name) + " failed: " + r.error;
        return false;
      }
    }
  }
  return true;
}

std::string takeOption(int* argc, char** argv, const std::string& name, const std::string& fallback) {
  std::string prefix = "--" + name + "=";
  std::string value = fallback;
  // Kept arguments are moved down in place: {prog, --x=a, y} becomes {prog, y} with *argc 2. If
  // the option is repeated, the last value wins.
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      value = argv[i] + prefix.size();
    else
      argv[out++] = argv[i];
  }
  *argc = out;
  argv[out] = nullptr;
  return value;
}

}  // namespace bench
