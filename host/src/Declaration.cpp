// The method declaration parser: text in, signature or error out. Knows
// nothing of classes, handles or calling conventions.
#include <cctype>
#include <string>

#include "Names.h"
#include <host/Host.h>

namespace host {

namespace {

// The cast matters: isalpha is undefined for a negative value, which a byte above 127 is wherever
// char is signed.
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Reads the text once from left to right with pos_ as its cursor. It keeps only a reference, so
// the text must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // "Foo(a as integer) as string" gives the name Foo, one parameter and a string result. "Foo" and
  // "Foo()" both give no parameters and no result.
  ParseResult run() {
    ParseResult result;
    Signature sig;
    skipSpace();
    if (!identifier(&sig.name)) return fail("expected a method name");
    skipSpace();
    if (peek('(')) {
      ++pos_;
      skipSpace();
      if (peek(')')) {
        ++pos_;
      } else {
        for (;;) {
          Parameter param;
          skipSpace();
          if (!identifier(&param.name)) return fail("expected a parameter name");
          if (!keyword("as")) return fail("expected 'as' after parameter '" + param.name + "'");
          if (!type(&param.type)) return fail("expected a type for parameter '" + param.name + "'");
          sig.params.push_back(std::move(param));
          skipSpace();
          if (peek(',')) {
            ++pos_;
            // After a comma another parameter must follow, so "Foo(a as integer,)" fails at the
            // closing parenthesis.
            continue;
          }
          if (peek(')')) {
            ++pos_;
            break;
          }
          return fail("expected ',' or ')'");
        }
      }
    }
    skipSpace();
    if (pos_ < text_.size()) {
      if (!keyword("as")) return fail("expected 'as' or the end of the declaration");
      // Hides the ParseResult of the same name until this block ends; the return below uses the
      // outer one.
      TypeRef result;
      if (!type(&result)) return fail("expected a result type");
      sig.result = result;
      skipSpace();
      if (pos_ < text_.size()) return fail("unexpected text after the result type");
    }
    result.signature = std::move(sig);
    return result;
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;

  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  bool identifier(std::string* out) {
    if (pos_ >= text_.size() || !isIdentStart(text_[pos_])) return false;
    size_t start = pos_;
    while (pos_ < text_.size() && isIdentChar(text_[pos_])) ++pos_;
    *out = text_.substr(start, pos_ - start);
    return true;
  }

  // A whole word, case-insensitive; the scan of the word before it ended
  // at a non-identifier character, so this is a word of its own.
  bool keyword(const char* word) {
    // Saved before the spaces are skipped, so a failed match leaves the cursor where it was. The
    // word passed in must be lower case, since only the text's side is lowered.
    size_t save = pos_;
    skipSpace();
    std::string got;
    if (!identifier(&got) || lowerCase(got) != word) {
      pos_ = save;
      return false;
    }
    return true;
  }

  bool type(TypeRef* out) {
    skipSpace();
    size_t save = pos_;
    std::string name;
    if (!identifier(&name)) return false;
    std::optional<TypeRef> t = parseTypeName(name);
    if (!t) {
      pos_ = save;
      return false;
    }
    *out = *t;
    return true;
  }

  // The column is that of the first character at which the expectation
  // failed, spaces skipped.
  ParseResult fail(const std::string& what) {
    skipSpace();
    ParseResult r;
    // pos_ counts from 0 and columns from 1. In "Foo(a integer)" the missing 'as' is noticed at
    // the space, pos_ 5; skipping it gives 6, reported as column 7.
    r.error = what + " at column " + std::to_string(pos_ + 1) + " of \"" + text_ + "\"";
    return r;
  }
};

}  // namespace

// The whole text must be one identifier. Nothing is trimmed, so " integer" gives nullopt.
std::optional<TypeRef> parseTypeName(const std::string& text) {
  if (text.empty() || !isIdentStart(text[0])) return std::nullopt;
  for (char c : text) {
    if (!isIdentChar(c)) return std::nullopt;
  }
  std::string l = lowerCase(text);
  TypeRef t;
  if (l == "integer") {
    t.kind = TypeKind::Integer;
  } else if (l == "boolean") {
    t.kind = TypeKind::Boolean;
  } else if (l == "double") {
    t.kind = TypeKind::Double;
  } else if (l == "string") {
    t.kind = TypeKind::String;
  } else if (l == "folderitem") {
    t.kind = TypeKind::FolderItem;
  } else if (l == "memoryblock") {
    t.kind = TypeKind::MemoryBlock;
  } else {
    // Any other identifier is taken as a class name, without checking that such a class exists. It
    // keeps its spelling, except that "date" in any case becomes "Date".
    t.kind = TypeKind::Object;
    t.className = l == "date" ? "Date" : text;
  }
  return t;
}

// Gives text that parseTypeName reads back as the same type. Built-in kinds come out in lower
// case, however they were declared.
std::string typeText(const TypeRef& type) {
  switch (type.kind) {
    case TypeKind::Integer: return "integer";
    case TypeKind::Boolean: return "boolean";
    case TypeKind::Double: return "double";
    case TypeKind::String: return "string";
    case TypeKind::FolderItem: return "folderitem";
    case TypeKind::MemoryBlock: return "memoryblock";
    case TypeKind::Object: return type.className;
  }
  return "?";
}

ParseResult parseDeclaration(const std::string& text) { return Parser(text).run(); }

}  // namespace host
