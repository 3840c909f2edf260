#include "Options.h"

#include <cerrno>
#include <cstdlib>

namespace filelist {

namespace {

bool ParseSortKey(const std::string& text, SortKey* key) {
  if (text == "modified") {
    *key = SortKey::Modified;
    return true;
  }
  if (text == "created") {
    *key = SortKey::Created;
    return true;
  }
  return false;
}

// Long options that take a value.
enum class Valued { None, Sort, Entry, Plugin, HostVersion };

Valued LongValued(const std::string& name) {
  if (name == "sort") return Valued::Sort;
  if (name == "entry") return Valued::Entry;
  if (name == "plugin") return Valued::Plugin;
  if (name == "host-version") return Valued::HostVersion;
  return Valued::None;
}

// Applies a valued option; an error text, or empty.
std::string ApplyValue(Valued which, const std::string& spelled,
                       const std::string& value, Options* o) {
  switch (which) {
    case Valued::Sort:
      if (!ParseSortKey(value, &o->sort)) {
        return "unknown sort key '" + value + "' for " + spelled +
               " (use modified or created)";
      }
      return {};
    case Valued::Entry:
      if (value.empty()) return spelled + " needs a name";
      o->mode = Mode::Entry;
      o->entryName = value;
      return {};
    case Valued::Plugin:
      if (value.empty()) return spelled + " needs a path";
      o->pluginPath = value;
      return {};
    case Valued::HostVersion:
      if (!ParseHostVersion(value, &o->hostVersion)) {
        return "host version '" + value + "' is not a number";
      }
      return {};
    case Valued::None:
      break;
  }
  return {};
}

// A long option without a value; false when there is none of that name.
bool ApplyFlag(const std::string& name, Options* o) {
  if (name == "all") o->all = true;
  else if (name == "long") o->longFormat = true;
  else if (name == "utc") o->utc = true;
  else if (name == "reverse") o->reverse = true;
  else if (name == "json") o->mode = Mode::Json;
  else if (name == "bytes") o->bytes = true;
  else if (name == "help") o->help = true;
  else if (name == "version") o->version = true;
  else return false;
  return true;
}

}  // namespace

bool ParseHostVersion(const std::string& text, double* version) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  if (end != begin + text.size() || errno == ERANGE) return false;
  *version = value;
  return true;
}

ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  std::vector<std::string> operands;
  bool optionsEnded = false;

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      std::string body = arg.substr(2);
      size_t eq = body.find('=');
      std::string name = body.substr(0, eq);
      Valued which = LongValued(name);
      if (which != Valued::None) {
        std::string value;
        if (eq != std::string::npos) {
          value = body.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          r.error = "option --" + name + " needs a value";
          return r;
        }
        r.error = ApplyValue(which, "--" + name, value, &o);
        if (!r.error.empty()) return r;
        continue;
      }
      if (eq != std::string::npos && ApplyFlag(name, &o)) {
        r.error = "option --" + name + " takes no value";
        return r;
      }
      if (eq != std::string::npos || !ApplyFlag(name, &o)) {
        r.error = "unknown option '" + arg + "'";
        return r;
      }
      continue;
    }
    // A bundle of short options.
    for (size_t k = 1; k < arg.size(); ++k) {
      char c = arg[k];
      switch (c) {
        case 'a': o.all = true; break;
        case 'l': o.longFormat = true; break;
        case 'r': o.reverse = true; break;
        case 'u': o.utc = true; break;
        case 'h': o.help = true; break;
        case 's': {
          std::string value;
          if (k + 1 < arg.size()) {
            value = arg.substr(k + 1);
          } else if (i + 1 < args.size()) {
            value = args[++i];
          } else {
            r.error = "option -s needs a value";
            return r;
          }
          r.error = ApplyValue(Valued::Sort, "-s", value, &o);
          if (!r.error.empty()) return r;
          k = arg.size();
          break;
        }
        default:
          r.error = std::string("unknown option '-") + c + "'";
          return r;
      }
    }
  }

  if (operands.size() > 1) {
    r.error = "one folder at most, got '" + operands[0] + "' and '" +
              operands[1] + "'";
    return r;
  }
  if (operands.size() == 1) {
    if (operands[0].empty()) {
      r.error = "the folder name is empty";
      return r;
    }
    o.folder = operands[0];
  }
  return r;
}

}  // namespace filelist
