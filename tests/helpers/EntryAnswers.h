// The thirty indexed methods of a FileListKWT and each answer as text, for tests that read every answer of a listing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <host/Host.h>

namespace test_helpers {

struct IndexedMethod {
  const char* name;
  bool utcArgument;  // the overload that takes (index, utc) and gives a Date
};

// Every method that takes an index.
inline constexpr IndexedMethod kIndexedMethods[] = {
    {"IsHardLinked", false},         {"IsBundle", false},
    {"FinderFlags", false},          {"FSRef", false},
    {"HFSUniStr255", false},         {"Creator", false},
    {"Type", false},                 {"Name", false},
    {"DisplayName", false},          {"Visible", false},
    {"Directory", false},            {"Item", false},
    {"TrueItem", false},             {"PhysicalDataLength", false},
    {"LogicalDataLength", false},    {"PhysicalResourceLength", false},
    {"LogicalResourceLength", false}, {"CreationDate", false},
    {"ModificationDate", false},     {"LastAccessDate", false},
    {"BackupDate", false},           {"AttributeModificationDate", false},
    {"CreationDate", true},          {"ModificationDate", true},
    {"LastAccessDate", true},        {"BackupDate", true},
    {"AttributeModificationDate", true}, {"WinFileAttributes", false},
    {"NodeID", false},               {"ParentDirectoryID", false},
};
static_assert(sizeof kIndexedMethods / sizeof kIndexedMethods[0] == 30);

inline host::CallResult callIndexed(host::Host& h, const host::Value& list,
                                    const IndexedMethod& m, int32_t index) {
  std::vector<host::Value> args{host::Value::integer(index)};
  if (m.utcArgument) args.push_back(host::Value::boolean(true));
  return h.call(list, m.name, args);
}

// The answer as text: its type and value (a memory block's bytes in hex),
// a Date by its six fields, an exception by its class, a host error as
// itself. Built without streams: a soak reads thousands of these a second.
inline std::string answerText(host::Host& h, const host::CallResult& r) {
  if (!r.error.empty()) return "error " + r.error;
  if (r.exception) return "raised " + r.exception->className;
  const host::Value& v = r.value;
  std::string out = host::typeName(v.type());
  switch (v.type()) {
    case host::Value::Type::Integer: out += " " + std::to_string(v.asInteger()); break;
    case host::Value::Type::Boolean: out += v.asBoolean() ? " true" : " false"; break;
    case host::Value::Type::Double: {
      char number[32];
      std::snprintf(number, sizeof number, " %.17g", v.asDouble());
      out += number;
      break;
    }
    case host::Value::Type::String:
      out += " \"" + v.bytes() + "\" " + std::to_string(v.encoding());
      break;
    case host::Value::Type::MemoryBlock: {
      static constexpr char kHex[] = "0123456789abcdef";
      const std::string bytes = v.bytes();
      out += " ";
      for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      break;
    }
    case host::Value::Type::FolderItem: out += " " + v.path(); break;
    case host::Value::Type::Object:
      out += " " + v.className();
      for (const char* field : {"Year", "Month", "Day", "Hour", "Minute", "Second"}) {
        out += " " + std::to_string(h.getProperty(v, field).value.asInteger());
      }
      break;
    case host::Value::Type::Nil: break;
  }
  return out;
}

}  // namespace test_helpers
