// support/Utf8.h: UTF-8 decoding, the byte escape to UTF-16 and back, and
// the capacity rule of bytesToUtf16.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <support/Utf8.h>

namespace {

using support::InvalidBytes;

// Sequences and their code points from the Unicode Standard, chapter 3,
// table 3-7 (well-formed UTF-8 byte sequences); length 0: not one.
struct DecodeCase {
  const char* label;
  std::string bytes;
  size_t at;
  size_t length;
  char32_t cp;
};
// Strings with a zero byte are built with an explicit length, since conversion from a plain
// literal stops at the first NUL. A \x escape takes in every hex digit after it, so text behind
// one must not begin with 0-9 or a-f.
const DecodeCase kDecode[] = {
    {"NUL",                       std::string(1, '\0'),     0, 1, 0x0000},
    {"ascii",                     "a",                      0, 1, 0x0061},
    {"highest one-byte",          "\x7F",                   0, 1, 0x007F},
    {"lowest two-byte",           "\xC2\x80",               0, 2, 0x0080},
    {"e acute",                   "\xC3\xA9",               0, 2, 0x00E9},
    {"highest two-byte",          "\xDF\xBF",               0, 2, 0x07FF},
    {"lowest three-byte",         "\xE0\xA0\x80",           0, 3, 0x0800},
    {"euro sign",                 "\xE2\x82\xAC",           0, 3, 0x20AC},
    {"below the surrogates",      "\xED\x9F\xBF",           0, 3, 0xD7FF},
    {"above the surrogates",      "\xEE\x80\x80",           0, 3, 0xE000},
    {"highest three-byte",        "\xEF\xBF\xBF",           0, 3, 0xFFFF},
    {"lowest four-byte",          "\xF0\x90\x80\x80",       0, 4, 0x10000},
    {"pile of poo",               "\xF0\x9F\x92\xA9",       0, 4, 0x1F4A9},
    {"highest code point",        "\xF4\x8F\xBF\xBF",       0, 4, 0x10FFFF},
    {"after ASCII",               "ab\xC3\xA9",             2, 2, 0x00E9},
    {"lone continuation",         "\x80",                   0, 0, 0},
    {"last continuation",         "\xBF",                   0, 0, 0},
    {"overlong NUL",              "\xC0\x80",               0, 0, 0},
    {"overlong slash",            "\xC0\xAF",               0, 0, 0},
    {"overlong, lead C1",         "\xC1\xBF",               0, 0, 0},
    {"overlong three-byte",       "\xE0\x80\xAF",           0, 0, 0},
    {"overlong U+07FF",           "\xE0\x9F\xBF",           0, 0, 0},
    {"overlong four-byte",        "\xF0\x80\x80\xAF",       0, 0, 0},
    {"overlong U+FFFF",           "\xF0\x8F\xBF\xBF",       0, 0, 0},
    {"first surrogate",           "\xED\xA0\x80",           0, 0, 0},
    {"last high surrogate",       "\xED\xAF\xBF",           0, 0, 0},
    {"first escape surrogate",    "\xED\xB2\x80",           0, 0, 0},
    {"last surrogate",            "\xED\xBF\xBF",           0, 0, 0},
    {"U+110000",                  "\xF4\x90\x80\x80",       0, 0, 0},
    {"lead F5",                   "\xF5\x80\x80\x80",       0, 0, 0},
    {"lead F8, five-byte form",   "\xF8\x88\x80\x80\x80",   0, 0, 0},
    {"lead FE",                   "\xFE",                   0, 0, 0},
    {"lead FF",                   "\xFF",                   0, 0, 0},
    {"two-byte cut off",          "\xC3",                   0, 0, 0},
    {"three-byte cut off",        "\xE2\x82",               0, 0, 0},
    {"four-byte cut off",         "\xF0\x9F\x92",           0, 0, 0},
    {"cut off at the end",        "ab\xE2\x82",             2, 0, 0},
    {"ASCII for a continuation",  "\xC3(",                  0, 0, 0},
    {"ASCII for the last",        "\xE2\x82z",              0, 0, 0},
    {"lead for a continuation",   "\xE2\xC2\x80",           0, 0, 0},
    {"NUL for a continuation",    std::string("\xF0\x9F\0\xA9", 4), 0, 0, 0},
};

TEST(Utf8, DecodesWellFormedSequencesOnly) {
  for (const DecodeCase& c : kDecode) {
    // Starts beyond the last code point, so a decoder that returns the right length but stores
    // nothing fails the comparison below.
    char32_t cp = 0xFFFFFFFF;
    EXPECT_EQ(support::decodeUtf8(c.bytes, c.at, &cp), c.length) << c.label;
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp) << c.label;
    }
  }
}

// Every sequence above cut off by the end of the view, with its next bytes
// still in memory after it.
TEST(Utf8, ASequenceCutOffByTheEndOfTheViewIsNone) {
  for (const DecodeCase& c : kDecode) {
    // Runs from one byte of the sequence to all but its last: the euro sign gives end 1 and 2,
    // "after ASCII" (at 2, length 2) gives end 3. Rows of length 0 or 1 have no cut to try.
    for (size_t end = c.at + 1; end < c.at + c.length; ++end) {
      char32_t cp;
      // The view must point into c.bytes itself. A copied prefix would end in a NUL, which is no
      // continuation byte, so a decoder that reads past the end would still answer 0 and go
      // unnoticed.
      EXPECT_EQ(support::decodeUtf8(std::string_view(c.bytes.data(), end), c.at, &cp), 0u)
          << c.label << ", cut after " << end - c.at;
      EXPECT_FALSE(support::isValidUtf8(std::string_view(c.bytes.data(), end))) << c.label;
    }
  }
}

// A string is valid exactly when its cases above decode whole.
TEST(Utf8, ValidStringsAreThoseThatDecodeWhole) {
  EXPECT_TRUE(support::isValidUtf8(""));
  EXPECT_TRUE(support::isValidUtf8("caf\xC3\xA9 \xF0\x9F\x92\xA9 \xE2\x82\xAC"));
  EXPECT_FALSE(support::isValidUtf8("caf\xC3\xA9\xFF"));
  for (const DecodeCase& c : kDecode) {
    // The comparison below sets the length of one sequence against the whole string, so it holds
    // for rows decoded from the start. For "after ASCII" it would compare 2 with 4 and expect a
    // valid string to be refused.
    if (c.at != 0) continue;
    EXPECT_EQ(support::isValidUtf8(c.bytes), c.length == c.bytes.size()) << c.label;
  }
}

// glibc's iconv as the oracle: its UTF-32 converter encodes every code point
// and refuses the surrogates, and its UTF-8 reader accepts only well-formed
// sequences.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // False when iconv refuses any of the input.
  bool convert(std::string in, std::string* out) {
    // Puts the converter back in its initial state, so an input refused in an earlier call has no
    // effect on this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Ample for the inputs here, of at most four bytes. A full buffer makes iconv fail, so an
    // input whose output passes 64 bytes would count as refused.
    char buffer[64];
    char* ip = in.data();
    size_t il = in.size();
    char* op = buffer;
    size_t ol = sizeof buffer;
    const bool done = iconv(cd_, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    out->assign(buffer, op);
    return done;
  }

 private:
  iconv_t cd_;
};

std::string Utf32Le(char32_t cp) {
  std::string s(4, '\0');
  // Lowest byte first, whatever the byte order of the host: 0x1F4A9 gives A9 F4 01 00.
  for (int k = 0; k < 4; ++k) s[k] = static_cast<char>((cp >> (8 * k)) & 0xFF);
  return s;
}

TEST(Utf8, EveryCodePointAsIconvEncodesIt) {
  Iconv encode("UTF-8", "UTF-32LE");
  if (!encode.ok()) GTEST_SKIP() << "iconv has no UTF-32LE to UTF-8 converter here";
  // Covers 0x110000 = 1,114,112 values. The checks are ASSERTs, so a broken encoder ends the test
  // at its first bad code point instead of printing a failure for every one.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    std::string expected;
    const bool encodable = encode.convert(Utf32Le(cp), &expected);
    ASSERT_EQ(encodable, cp < 0xD800 || cp > 0xDFFF) << std::hex << uint32_t(cp);
    if (!encodable) continue;
    std::string appended;
    support::appendUtf8(appended, cp);
    ASSERT_EQ(appended, expected) << std::hex << uint32_t(cp);
    char32_t decoded = 0;
    ASSERT_EQ(support::decodeUtf8(expected, 0, &decoded), expected.size())
        << std::hex << uint32_t(cp);
    ASSERT_EQ(decoded, cp);
  }
}

// Every one- and two-byte string, and the three- and four-byte strings
// with a lead of 0xC0 and above whose later bytes lie at the edges of the
// ranges that the leads allow.
TEST(Utf8, ValidityOfShortStringsAsIconvReadsThem) {
  Iconv decode("UTF-32LE", "UTF-8");
  if (!decode.ok()) GTEST_SKIP() << "iconv has no UTF-8 to UTF-32LE converter here";
  std::string unused;
  int mismatches = 0;
  auto check = [&](const std::string& s) {
    // The && raises the count on a difference alone. The cap silences the reports after ten but
    // not the counting, and the total is checked at the end.
    if (support::isValidUtf8(s) != decode.convert(s, &unused) && ++mismatches <= 10) {
      ADD_FAILURE() << "iconv differs on " << testing::PrintToString(s);
    }
  };
  // Values for the third and fourth bytes, whose allowed range is 80 to BF. The limits that depend
  // on the lead, such as A0 to BF after E0 or 80 to 8F after F4, fall on the second byte, which
  // runs through all 256 values.
  const char kEdges[] = {'\x00', '\x7F', '\x80', '\x8F', '\x90',
                         '\x9F', '\xA0', '\xBF', '\xC0', '\xFF'};
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, char(a)));
    for (int b = 0; b < 256; ++b) {
      check({char(a), char(b)});
      // A byte below C0 is complete or wrong by itself, so longer strings add nothing for it. That
      // leaves 64 leads for three bytes and 16 for four: 256 + 65,536 + 163,840 + 409,600 =
      // 639,232 strings.
      if (a < 0xC0) continue;
      for (char c : kEdges) {
        check({char(a), char(b), c});
        if (a < 0xF0) continue;
        for (char d : kEdges) check({char(a), char(b), c, d});
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// Bytes that are not UTF-8 travel as U+DC00 + byte and come back the same;
// with kReplace each such byte is U+FFFD. Expected units written out by hand.
struct EscapeCase {
  const char* label;
  std::string bytes;
  bool utf8;
  std::u16string escaped;
  std::u16string replaced;
};
// Each byte of a bad sequence is escaped on its own: FF becomes DC00 + FF = DCFF, and ED A0 80
// becomes three units, not one. Decoding then resumes, so the z behind a cut-off E2 82 stays a
// plain z.
const EscapeCase kEscapes[] = {
    {"UTF-8 as it is",    "caf\xC3\xA9", true, u"caf\u00E9", u"caf\u00E9"},
    {"outside the BMP",   "\xF0\x9F\x92\xA9", true, Units({0xD83D, 0xDCA9}),
     Units({0xD83D, 0xDCA9})},
    {"not UTF-8",         "bad\xFF", false, Units({'b', 'a', 'd', 0xDCFF}), u"bad\uFFFD"},
    {"lone continuation", "\x80", false, Units({0xDC80}), u"\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", false, Units({0xDCED, 0xDCA0, 0xDC80}),
     u"\uFFFD\uFFFD\uFFFD"},
    {"cut off, then ASCII", "\xE2\x82z", false, Units({0xDCE2, 0xDC82, 'z'}), u"\uFFFD\uFFFDz"},
    {"overlong",          "\xC0\xAF", false, Units({0xDCC0, 0xDCAF}), u"\uFFFD\uFFFD"},
    {"U+110000",          "\xF4\x90\x80\x80", false, Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80}),
     u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"escape between characters", "\xC3\xA9\xFF\xF0\x9F\x92\xA9", false,
     Units({0x00E9, 0xDCFF, 0xD83D, 0xDCA9}), Units({0x00E9, 0xFFFD, 0xD83D, 0xDCA9})},
};

// Both instantiations of utf16ToBytes, on the same units.
bool BackToBytes(const std::u16string& units, std::string* out, bool allowEscapes) {
  std::string viaUint16;
  // A real copy in the other unit type, since reading the char16_t array through a uint16_t
  // pointer would break the aliasing rules.
  const std::vector<uint16_t> wide(units.begin(), units.end());
  const bool a = support::utf16ToBytes(units.data(), units.size(), *out, allowEscapes);
  const bool b = support::utf16ToBytes(wide.data(), wide.size(), viaUint16, allowEscapes);
  EXPECT_EQ(a, b);
  if (a && b) {
    EXPECT_EQ(*out, viaUint16);
  }
  return a;
}

TEST(Utf8, TheByteEscapeRoundTrips) {
  for (const EscapeCase& c : kEscapes) {
    EXPECT_EQ(support::bytesToUtf16(c.bytes, InvalidBytes::kEscape), c.escaped) << c.label;
    EXPECT_EQ(support::bytesToUtf16(c.bytes, InvalidBytes::kReplace), c.replaced) << c.label;
    std::string back;
    EXPECT_TRUE(BackToBytes(c.escaped, &back, true)) << c.label;
    EXPECT_EQ(back, c.bytes) << c.label;
    // Without escapes only the strings that are UTF-8 convert.
    EXPECT_EQ(BackToBytes(c.escaped, &back, false), c.utf8) << c.label;
  }
}

TEST(Utf8, EverySingleHighByteRoundTrips) {
  // A byte of 80 or above is not well-formed alone, so all 128 take the escape: 80 gives DC80 and
  // FF gives DCFF.
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string bytes(1, static_cast<char>(b));
    const std::u16string units = support::bytesToUtf16(bytes, InvalidBytes::kEscape);
    ASSERT_EQ(units, Units({static_cast<char16_t>(0xDC00 + b)})) << b;
    std::string back;
    ASSERT_TRUE(BackToBytes(units, &back, true)) << b;
    ASSERT_EQ(back, bytes) << b;
    ASSERT_FALSE(BackToBytes(units, &back, false)) << b;
  }
}

// What utf16ToBytes makes of surrogates, with escapes allowed or not; an
// empty expectation where it refuses. Bytes from the Unicode Standard's
// table 3-7 as above.
struct SurrogateCase {
  const char* label;
  std::u16string units;
  bool withEscapes;
  bool withoutEscapes;
  std::string bytes;
};
// Pairing comes before escaping: DC80 alone stands for byte 80, but after D800 it completes
// 0x10000 + 0x80 = U+10080, F0 90 82 80. In the reversed pair DCA9 could pass as an escape, but
// the D83D after it has no partner, so the whole string is refused.
const SurrogateCase kSurrogates[] = {
    {"a pair",                       Units({0xD83D, 0xDCA9}), true, true, "\xF0\x9F\x92\xA9"},
    {"the highest pair",             Units({0xDBFF, 0xDFFF}), true, true, "\xF4\x8F\xBF\xBF"},
    {"a pair whose low half is in the escape range",
                                     Units({0xD800, 0xDC80}), true, true, "\xF0\x90\x82\x80"},
    {"the first escape",             Units({'a', 0xDC80}), true, false, "a\x80"},
    {"the last escape",              Units({0xDCFF}), true, false, "\xFF"},
    {"the first high surrogate",     Units({0xD800}), false, false, ""},
    {"the last high surrogate",      Units({0xDBFF}), false, false, ""},
    {"a high surrogate, then ASCII", Units({0xD83D, 'a'}), false, false, ""},
    {"a high surrogate at the end",  Units({'a', 0xD83D}), false, false, ""},
    {"two high surrogates",          Units({0xD83D, 0xD83D}), false, false, ""},
    {"the first low surrogate",      Units({0xDC00}), false, false, ""},
    {"just below the escapes",       Units({0xDC7F}), false, false, ""},
    {"just above the escapes",       Units({0xDD00}), false, false, ""},
    {"the last low surrogate",       Units({0xDFFF}), false, false, ""},
    {"a pair reversed",              Units({0xDCA9, 0xD83D}), false, false, ""},
};

TEST(Utf8, Utf16ToBytesRefusesLoneSurrogatesOtherThanTheEscapes) {
  for (const SurrogateCase& c : kSurrogates) {
    std::string out;
    EXPECT_EQ(BackToBytes(c.units, &out, true), c.withEscapes) << c.label;
    if (c.withEscapes) {
      EXPECT_EQ(out, c.bytes) << c.label;
    }
    // out still holds the first result here. Where both calls succeed, the second must replace it
    // and not append, or the comparison below would see the bytes twice.
    EXPECT_EQ(BackToBytes(c.units, &out, false), c.withoutEscapes) << c.label;
    if (c.withoutEscapes) {
      EXPECT_EQ(out, c.bytes) << c.label;
    }
  }
}

// A character that does not fit whole is left out with everything after it,
// and nothing is written beyond what is returned.
struct CapacityCase {
  const char* label;
  std::string bytes;
  // Counted in UTF-16 units, not bytes: the euro sign fills one, a character outside the BMP two.
  size_t capacity;
  std::u16string written;
};
// With room for 2, the "a" leaves one unit and the pair needs two, so one unit is written. With
// room for 1, the leading pair is dropped and so is the z after it, although the z alone would
// fit.
const CapacityCase kCapacities[] = {
    {"everything fits",         "abc", 3, u"abc"},
    {"room to spare",           "abc", 8, u"abc"},
    {"cut after two",           "abc", 2, u"ab"},
    {"no room",                 "abc", 0, u""},
    {"a pair exactly fits",     "a\xF0\x9F\x92\xA9z", 3, Units({'a', 0xD83D, 0xDCA9})},
    {"half a pair does not",    "a\xF0\x9F\x92\xA9z", 2, u"a"},
    {"nor what follows it",     "\xF0\x9F\x92\xA9z", 1, u""},
    {"an escape is one unit",   "\xFF\xFE", 1, Units({0xDCFF})},
    {"three bytes, one unit",   "\xE2\x82\xAC\xE2\x82\xAC", 1, u"\u20AC"},
};

TEST(Utf8, BytesToUtf16KeepsWithinItsCapacity) {
  constexpr char16_t kUntouched = 0xAAAA;
  for (const CapacityCase& c : kCapacities) {
    // Four guard units past the capacity reveal an overrun, and they give data() real storage when
    // the capacity is 0.
    std::vector<char16_t> out(c.capacity + 4, kUntouched);
    const size_t n = support::bytesToUtf16(c.bytes, out.data(), c.capacity, InvalidBytes::kEscape);
    EXPECT_EQ(std::u16string(out.data(), n), c.written) << c.label;
    // Starts at n, not at the capacity. For "half a pair does not", n is 1 of 6 units, and units 1
    // to 5 must be untouched, so a stray high surrogate at 1 is found.
    for (size_t k = n; k < out.size(); ++k) EXPECT_EQ(out[k], kUntouched) << c.label << " at " << k;
    // The uint16_t instantiation writes the same.
    std::vector<uint16_t> wide(c.capacity + 4, kUntouched);
    ASSERT_EQ(support::bytesToUtf16(c.bytes, wide.data(), c.capacity, InvalidBytes::kEscape), n)
        << c.label;
    // The guard units are compared as well, so an overrun by this instantiation shows up too.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), wide.begin())) << c.label;
  }
}

}  // namespace
