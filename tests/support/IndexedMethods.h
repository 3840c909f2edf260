// The table of FileListKWT's methods that take an entry index, for the tests that call every one of them.
#pragma once

namespace test_support {

// Every method that takes an entry index, and whether it also takes the UTC
// flag.
struct IndexedMethod {
  const char* name;
  bool takesUtc;
};
inline constexpr IndexedMethod kIndexedMethods[] = {
    {"IsHardLinked", false},          {"IsBundle", false},
    {"FinderFlags", false},           {"FSRef", false},
    {"HFSUniStr255", false},          {"Creator", false},
    {"Type", false},                  {"Name", false},
    {"DisplayName", false},           {"Visible", false},
    {"Directory", false},             {"Item", false},
    {"TrueItem", false},              {"PhysicalDataLength", false},
    {"LogicalDataLength", false},     {"PhysicalResourceLength", false},
    {"LogicalResourceLength", false}, {"WinFileAttributes", false},
    {"NodeID", false},                {"ParentDirectoryID", false},
    {"CreationDate", false},          {"ModificationDate", false},
    {"LastAccessDate", false},        {"BackupDate", false},
    {"AttributeModificationDate", false},
    {"CreationDate", true},           {"ModificationDate", true},
    {"LastAccessDate", true},         {"BackupDate", true},
    {"AttributeModificationDate", true},
};

}  // namespace test_support
