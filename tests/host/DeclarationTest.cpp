// The declaration parser: names, parameters, result types and errors.
#include <gtest/gtest.h>

#include <host/Host.h>

namespace {

using host::TypeKind;

// Runs host::parseDeclaration and host::parseTypeName over tables of method declarations, good and
// bad. A good text must give a signature whose name, parameters and optional result match its row;
// a bad one must give no signature and an error that quotes the text and tells the column. Types
// are compared as the text host::typeText gives back, so the tables also fix how a type is spelled
// after parsing. SCOPED_TRACE puts the row's text into the output of a failure.
struct DeclCase {
  const char* text;
  const char* name;
  std::vector<std::pair<std::string, std::string>> params;  // name, type text
  const char* result;                                        // nullptr: none
};

// Expected type texts are the parser's spelling, not the input's: INTEGER comes back as integer
// and DATE as Date, while FileListKWT keeps its letters. Method and parameter names keep their
// case, as UTC shows. Empty parentheses mean the same as none.
const DeclCase kValid[] = {
    {"Close", "Close", {}, nullptr},
    {"Close()", "Close", {}, nullptr},
    {"Constructor(folder as folderitem)", "Constructor", {{"folder", "folderitem"}}, nullptr},
    {"Name(index as integer) as string", "Name", {{"index", "integer"}}, "string"},
    {"IsBundle(index as integer) as Boolean", "IsBundle", {{"index", "integer"}}, "boolean"},
    {"CreationDate(index as integer, UTC as boolean) as Date", "CreationDate",
     {{"index", "integer"}, {"UTC", "boolean"}}, "Date"},
    {"X(a AS INTEGER, b As Double, c as STRING, d as MemoryBlock) AS FOLDERITEM", "X",
     {{"a", "integer"}, {"b", "double"}, {"c", "string"}, {"d", "memoryblock"}}, "folderitem"},
    {"Constructor(filelist as FileListKWT, index as integer)", "Constructor",
     {{"filelist", "FileListKWT"}, {"index", "integer"}}, nullptr},
    {"D(x as DATE) as date", "D", {{"x", "Date"}}, "Date"},
    {"  Spaced ( a  as  integer ,b as double )  as  double  ", "Spaced", {{"a", "integer"}, {"b", "double"}}, "double"},
    {"SortByModificationDate", "SortByModificationDate", {}, nullptr},
    {"Count as integer", "Count", {}, "integer"},
};

TEST(Declaration, ParsesValidDeclarations) {
  for (const DeclCase& c : kValid) {
    SCOPED_TRACE(c.text);
    host::ParseResult r = host::parseDeclaration(c.text);
    ASSERT_TRUE(r.signature.has_value()) << r.error;
    EXPECT_EQ(r.signature->name, c.name);
    // The sizes must agree before the loop indexes both lists; ASSERT leaves the test here instead
    // of reading past the shorter one.
    ASSERT_EQ(r.signature->params.size(), c.params.size());
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(r.signature->params[i].name, c.params[i].first);
      EXPECT_EQ(host::typeText(r.signature->params[i].type), c.params[i].second);
    }
    if (c.result == nullptr) {
      EXPECT_FALSE(r.signature->result.has_value());
    } else {
      ASSERT_TRUE(r.signature->result.has_value());
      EXPECT_EQ(host::typeText(*r.signature->result), c.result);
    }
  }
}

// A word that is no built-in type name is taken as a class and gets the kind Object. Probe passes
// although no bundle is loaded here, so parsing does not depend on the class being registered.
TEST(Declaration, TypeKindsAreCaseInsensitive) {
  struct { const char* text; TypeKind kind; } cases[] = {
      {"integer", TypeKind::Integer}, {"Integer", TypeKind::Integer}, {"BOOLEAN", TypeKind::Boolean},
      {"double", TypeKind::Double},   {"String", TypeKind::String},   {"folderItem", TypeKind::FolderItem},
      {"MEMORYBLOCK", TypeKind::MemoryBlock}, {"date", TypeKind::Object}, {"Probe", TypeKind::Object},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<host::TypeRef> t = host::parseTypeName(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->kind, c.kind);
  }
  EXPECT_EQ(host::parseTypeName("date")->className, "Date");
  EXPECT_FALSE(host::parseTypeName("").has_value());
  EXPECT_FALSE(host::parseTypeName("two words").has_value());
}

// Each bad declaration is rejected with what was expected and the column.
struct BadCase {
  const char* text;
  const char* what;
  // Counts from 1. Where the text ends too early it is one past the end: the 21 characters of
  // "Name(index as integer" give 22.
  int column;
};

const BadCase kInvalid[] = {
    {"", "expected a method name", 1},
    {"(x as integer)", "expected a method name", 1},
    {"Name(index integer) as string", "expected 'as' after parameter 'index'", 12},
    {"Name(index as ) as string", "expected a type for parameter 'index'", 15},
    {"Name(index as integer as string", "expected ',' or ')'", 23},
    {"Name(index as integer", "expected ',' or ')'", 22},
    {"Name(index as integer,) as string", "expected a parameter name", 23},
    {"Name(index as integer) string", "expected 'as' or the end of the declaration", 24},
    {"Name(index as integer) as", "expected a result type", 26},
    {"Name(index as integer) as string junk", "unexpected text after the result type", 34},
    {"Name(1 as integer)", "expected a parameter name", 6},
};

TEST(Declaration, RejectsBadDeclarationsSayingWhatAndWhere) {
  for (const BadCase& c : kInvalid) {
    SCOPED_TRACE(c.text);
    host::ParseResult r = host::parseDeclaration(c.text);
    EXPECT_FALSE(r.signature.has_value());
    EXPECT_NE(r.error.find(c.what), std::string::npos) << r.error;
    // The space after the number keeps a short column from matching a longer one: 2 would
    // otherwise be found in 23.
    EXPECT_NE(r.error.find("at column " + std::to_string(c.column) + " "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(std::string("\"") + c.text + "\""), std::string::npos) << r.error;
  }
}

}  // namespace
