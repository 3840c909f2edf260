// Sizes, dates, names, JSON strings and column layout as filelist writes them.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "Format.h"

namespace filelist {
namespace {

// Expected texts from numfmt --to=iec --round=up, which ls -h matches.
struct SizeCase {
  uint64_t bytes;
  const char* text;
};
// Any remainder rounds up: 1025 / 1024 is just over 1.0, so 1.1K. The decimal goes once the figure
// reaches 10: 10239 / 1024 is 9.999, which gives 10K, and 10241 gives 11K. Rounding can also reach
// the next unit: 1048575 bytes would be 1024K, hence 1.0M.
const SizeCase kSizes[] = {
    {0, "0"},           {1, "1"},
    {1023, "1023"},     {1024, "1.0K"},
    {1025, "1.1K"},     {1536, "1.5K"},
    {10239, "10K"},     {10240, "10K"},
    {10241, "11K"},     {1048575, "1.0M"},
    {1048576, "1.0M"},  {1073741824, "1.0G"},
    {1099511627776ull, "1.0T"}, {5000000000ull, "4.7G"},
    {UINT64_MAX, "16E"},
};

TEST(Format, HumanSizesRoundUpAsLsDoes) {
  for (const SizeCase& c : kSizes) EXPECT_EQ(humanSize(c.bytes), c.text) << c.bytes;
}

// Lengths arrive as doubles. Negative numbers and NaN count as 0, and a value too large for 64
// bits stops at UINT64_MAX; a plain cast of any of these to uint64_t is undefined in C++.
TEST(Format, ByteCountOfTheClassLengths) {
  EXPECT_EQ(byteCount(0.0), 0u);
  EXPECT_EQ(byteCount(4096.0), 4096u);
  EXPECT_EQ(byteCount(9007199254740992.0), 9007199254740992ull);
  EXPECT_EQ(byteCount(-1.0), 0u);
  EXPECT_EQ(byteCount(0.0 / 0.0), 0u);
  EXPECT_EQ(byteCount(1e300), UINT64_MAX);
}

TEST(Format, DatesInTheLocalesShortForm) {
  // The month names expected below are those of the C locale, which setlocale sets for the whole
  // process.
  std::setlocale(LC_ALL, "C");
  DateFormatter f;
  // Not recent (now is 1970): LC_ALL=C date -d '2024-12-22' '+%b %e  %Y'
  EXPECT_EQ(f.format({2024, 12, 22, 16, 18, 3}), "Dec 22  2024");
  EXPECT_EQ(f.format({2024, 12, 2, 0, 0, 0}), "Dec  2  2024");
  EXPECT_EQ(f.format({2024, 11, 23, 9, 5, 59}), "Nov 23  2024");
  // Differs from the date before only in its year, so a text reused for the same month, day and
  // time would show here.
  EXPECT_EQ(f.format({1904, 11, 23, 9, 5, 59}), "Nov 23  1904");
}

TEST(Format, IsoDates) {
  EXPECT_EQ(isoDate({1904, 1, 1, 0, 0, 0}, true), "1904-01-01T00:00:00Z");
  EXPECT_EQ(isoDate({2040, 2, 6, 6, 28, 16}, false), "2040-02-06T06:28:16");
}

TEST(Format, IsoDatesOfYearsBeyondFourDigits) {
  EXPECT_EQ(isoDate({8921490, 12, 6, 10, 44, 15}, true), "8921490-12-06T10:44:15Z");
  EXPECT_EQ(isoDate({7, 3, 9, 1, 2, 3}, false), "0007-03-09T01:02:03");
  // The sign counts towards the four places, as in printf: -5 gives -005, not -0005.
  EXPECT_EQ(isoDate({-5, 1, 1, 0, 0, 0}, true), "-005-01-01T00:00:00Z");
}

// The texts of printf's "%0*d" and of the JSON numbers' "%.0f" and
// "%.17g", which the program wrote before it formatted them itself.
TEST(Format, NumbersAsPrintfWritesThem) {
  struct Padded { int64_t v; int width; };
  // The width is a minimum: 123 in 2 places stays 123. INT64_MIN is here because its negation does
  // not fit in int64_t, so digits cannot be had by simply flipping the sign.
  const Padded kPadded[] = {{0, 2}, {7, 2}, {59, 2}, {123, 2}, {2026, 4}, {7, 4}, {-5, 4},
                            {-12345, 4}, {0, 0}, {INT64_MAX, 4}, {INT64_MIN, 4}};
  for (const Padded& c : kPadded) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%0*lld", c.width, static_cast<long long>(c.v));
    // Starts with text already in it, to show that the number is appended and replaces nothing.
    std::string text = "x";
    appendZeroPadded(&text, c.v, c.width);
    EXPECT_EQ(text, std::string("x") + expected) << c.v << " in " << c.width;
  }
  const double kNumbers[] = {0.0, -0.0, 1.0, -1.0, 3881959546.0, 9007199254740991.0,
                             -9007199254740991.0, 9007199254740992.0, 1e300, -1e-300, 0.1,
                             1.0 / 3, 2.5, -1799114746.5, 5e-324, 123456789.000001};
  for (double v : kNumbers) {
    char expected[64];
    // Whole numbers below 2^53 in magnitude are written with no exponent or fraction; the rest get
    // 17 significant digits, enough to read back the same double. 9007199254740992.0 is 2^53
    // itself and so the first to take the second form.
    std::snprintf(expected, sizeof expected,
                  v == std::floor(v) && std::fabs(v) < 9007199254740992.0 ? "%.0f" : "%.17g", v);
    std::string text;
    appendJsonNumber(&text, v);
    EXPECT_EQ(text, expected) << v;
  }
  // JSON has no literal for NaN or the infinities.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string text;
    appendJsonNumber(&text, v);
    EXPECT_EQ(text, "null") << v;
  }
}

struct DisplayCase {
  const char* label;
  std::string bytes;
  std::string onTerminal;
  std::string elsewhere;
};
// A control character becomes one question mark however many bytes encode it: C2 9B gives one.
// Bytes that are not UTF-8 give one each, so the three surrogate bytes give three, but only on a
// terminal; elsewhere they stay as they are.
const DisplayCase kDisplay[] = {
    {"plain", "a b.txt", "a b.txt", "a b.txt"},
    {"accented", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"newline and tab", "a\nb\tc", "a?b?c", "a?b?c"},
    {"delete", "x\x7Fy", "x?y", "x?y"},
    {"not UTF-8", "bad\xFF", "bad?", "bad\xFF"},
    {"surrogate bytes", "\xED\xA0\x80", "???", "\xED\xA0\x80"},
    {"outside the BMP", "\xF0\x9F\x92\xA9", "\xF0\x9F\x92\xA9", "\xF0\x9F\x92\xA9"},
    {"overlong", "\xC0\xAF", "??", "\xC0\xAF"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "????", "\xF4\x90\x80\x80"},
    {"cut short", "a\xE2\x82", "a??", "a\xE2\x82"},
    {"C1 CSI", "a\xC2\x9B" "1m", "a?1m", "a?1m"},
    {"C1 first and last", "\xC2\x80x\xC2\x9F", "?x?", "?x?"},
    {"no-break space after C1", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
};

TEST(Format, NamesForOneTableLine) {
  for (const DisplayCase& c : kDisplay) {
    EXPECT_EQ(displayText(c.bytes, true), c.onTerminal) << c.label;
    EXPECT_EQ(displayText(c.bytes, false), c.elsewhere) << c.label;
  }
}

// Reads back a JSON string literal written by appendJsonString, with the
// documented rule: \udc80 to \udcff stand for one byte each; other escapes
// give their code point as UTF-8.
std::string ReadJsonString(const std::string& literal) {
  std::string out;
  // EXPECT, not ASSERT: the ASSERT macros return without a value, so they do not compile in a
  // function that returns a string.
  EXPECT_GE(literal.size(), 2u);
  EXPECT_EQ(literal.front(), '"');
  EXPECT_EQ(literal.back(), '"');
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = literal[++i];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned cp = std::stoul(literal.substr(i + 1, 4), nullptr, 16);
        // Leaves i on the last hex digit; the loop's own step then moves past it.
        i += 4;
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
          out += static_cast<char>(cp - 0xDC00);
        } else if (cp >= 0x80) {
          EXPECT_LE(cp, 0x9Fu) << "only C0 and C1 controls are escaped";
          // Two-byte UTF-8: for 0x9B the top bits give C2 and the low six give 9B.
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(cp);
        }
        break;
      }
      default: ADD_FAILURE() << "bad escape \\" << e;
    }
  }
  return out;
}

struct JsonCase {
  const char* label;
  std::string bytes;
  std::string literal;
};
const JsonCase kJson[] = {
    {"plain", "a.txt", "\"a.txt\""},
    {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"controls", "a\nb\tc\x01\x1F", "\"a\\nb\\tc\\u0001\\u001f\""},
    {"UTF-8 passes", "caf\xC3\xA9 \xF0\x9F\x92\xA9", "\"caf\xC3\xA9 \xF0\x9F\x92\xA9\""},
    {"invalid byte", "bad\xFF", "\"bad\\udcff\""},
    {"lone continuation", "\x80", "\"\\udc80\""},
    {"surrogate encoded", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
    {"cut sequence then ASCII", "\xE2\x82z", "\"\\udce2\\udc82z\""},
    {"DEL passes", "\x7F", "\"\x7F\""},
    {"C1 CSI escaped", "a\xC2\x9B" "b", "\"a\\u009bb\""},
    {"C1 first and last", "\xC2\x80\xC2\x9F", "\"\\u0080\\u009f\""},
    {"no-break space passes", "\xC2\xA0", "\"\xC2\xA0\""},
};

TEST(Format, JsonStringsAreValidAndLossless) {
  for (const JsonCase& c : kJson) {
    std::string out;
    appendJsonString(&out, c.bytes);
    EXPECT_EQ(out, c.literal) << c.label;
    EXPECT_EQ(ReadJsonString(out), c.bytes) << c.label;
  }
}

TEST(Format, JsonRoundTripsEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string out;
  appendJsonString(&out, all);
  for (unsigned char c : out) EXPECT_GE(c, 0x20) << "raw control character";
  EXPECT_EQ(ReadJsonString(out), all);
}

TEST(Format, hex) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex(bytes, 4), "000fa5ff");
  EXPECT_EQ(hex(bytes, 0), "");
}

TEST(Format, TableAlignsColumnsAndLeavesTheLastUnpadded) {
  using A = Table::Align;
  Table t({A::Left, A::Right, A::Left});
  t.addRow({"d", "4", "docs/"});
  t.addRow({"-h", "1.5K", "caf\xC3\xA9"});
  t.addRow({"-", "12", "x"});
  ASSERT_EQ(t.rows(), 3u);
  std::string out;
  // Rows are written only after the last is added, because a later, wider cell changes the padding
  // of earlier rows.
  for (size_t r = 0; r < t.rows(); ++r) t.appendRow(r, &out);
  EXPECT_EQ(out,
            "d      4  docs/\n"
            "-h  1.5K  caf\xC3\xA9\n"
            "-     12  x\n");
}

TEST(Format, TableWidthCountsCodePointsAndSkipsEmptyColumns) {
  using A = Table::Align;
  Table t({A::Left, A::Left, A::Left});
  // Five bytes but three code points, so x below it gets two spaces of padding and then the two of
  // the gap. The middle column is empty in both rows and leaves out its gap too.
  t.addRow({"\xC3\xA9t\xC3\xA9", "", "a"});
  t.addRow({"x", "", "b"});
  std::string out;
  t.appendRow(0, &out);
  t.appendRow(1, &out);
  EXPECT_EQ(out, "\xC3\xA9t\xC3\xA9  a\nx    b\n");
}

TEST(Format, TableWidthOfMixedText) {
  struct Case {
    const char* label;
    std::string text;
    size_t width;
  };
  const Case kCases[] = {
      {"ASCII", "file-0000001", 12},
      {"ASCII around a colour escape", "a\033[01;34mdir\033[0m/", 5},
      {"ASCII then UTF-8", "caf\xC3\xA9s", 5},
      {"a byte that is not UTF-8 inside ASCII", "x\xFFy", 3},
      {"a control character", "a\tb", 3},
      {"empty", "", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(Table::width(c.text), c.width) << c.label;
  // How many cells a character takes depends on LC_CTYPE, so this check needs a UTF-8 locale; the
  // cases above have already run if it is skipped.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(Table::width("a\xE4\xB8\xAD" "b"), 4u) << "a wide character takes two cells";
  // Put back because the locale belongs to the process and later tests would inherit it.
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace filelist
