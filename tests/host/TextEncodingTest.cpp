// REALConvertString between UTF-16, UTF-8, ASCII and Mac OS Roman, with the lone-surrogate byte escape.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <host/Host.h>

namespace {

constexpr uint32_t k16 = kREALTextEncodingUTF16, k8 = kREALTextEncodingUTF8, kAscii = kREALTextEncodingASCII,
                   kRoman = kREALTextEncodingMacRoman;

// UTF-16 code units as bytes in host order.
std::string u16(std::u16string units) {
  // Two bytes per unit, copied as they lie in memory, without a byte order mark.
  std::string bytes(units.size() * 2, '\0');
  std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}

struct ConvertCase {
  const char* label;
  std::string from;
  uint32_t fromEncoding;
  uint32_t toEncoding;
  std::optional<std::string> to;  // nullopt: the conversion fails (nil)
};

const ConvertCase kCases[] = {
    {"ASCII text UTF-16 to UTF-8", u16(u"name.txt"), k16, k8, "name.txt"},
    {"accented UTF-16 to UTF-8", u16(u"caf\u00E9"), k16, k8, "caf\xC3\xA9"},
    {"surrogate pair to four bytes", u16(u"\U0001F4A9"), k16, k8, "\xF0\x9F\x92\xA9"},
    {"empty", u16(u""), k16, k8, ""},
    {"U+007F is one byte, U+0080 two", u16(u"\u007F\u0080"), k16, k8, "\x7F\xC2\x80"},
    {"a NUL unit is a NUL byte", u16(std::u16string{u'a', 0, u'b'}), k16, k8, std::string("a\0b", 3)},
    {"long ASCII text", u16(std::u16string(300, u'x')), k16, k8, std::string(300, 'x')},
    {"long text ending in an accent", u16(std::u16string(300, u'x') + u"\u00E9"), k16, k8,
     std::string(300, 'x') + "\xC3\xA9"},
    {"escape U+DC80 is byte 0x80", u16(std::u16string{0xDC80}), k16, k8, "\x80"},
    {"escape U+DCFF inside a name", u16(std::u16string{u'b', u'a', u'd', 0xDCFF}), k16, k8, "bad\xFF"},
    {"high surrogate and U+DC80 are a pair, not an escape", u16(std::u16string{0xD800, 0xDC80}), k16, k8,
     "\xF0\x90\x82\x80"},
    {"lone U+DC7F fails", u16(std::u16string{u'a', 0xDC7F}), k16, k8, std::nullopt},
    {"lone U+DD00 fails", u16(std::u16string{0xDD00}), k16, k8, std::nullopt},
    {"lone high surrogate fails", u16(std::u16string{0xD83D, u'a'}), k16, k8, std::nullopt},
    {"high surrogate at the end fails", u16(std::u16string{u'a', 0xD800}), k16, k8, std::nullopt},
    {"odd byte count fails", std::string("abc"), k16, k8, std::nullopt},
    {"UTF-8 to UTF-16", "caf\xC3\xA9", k8, k16, u16(u"caf\u00E9")},
    {"UTF-8 outside the BMP to UTF-16", "\xF0\x9F\x92\xA9", k8, k16, u16(u"\U0001F4A9")},
    {"invalid UTF-8 to UTF-16 fails", "bad\xFF", k8, k16, std::nullopt},
    {"UTF-8 to ASCII", "plain", k8, kAscii, "plain"},
    {"UTF-8 beyond ASCII fails", "caf\xC3\xA9", k8, kAscii, std::nullopt},
    {"ASCII to UTF-8", "TEXT", kAscii, k8, "TEXT"},
    {"UTF-8 to Mac OS Roman", "caf\xC3\xA9", k8, kRoman, "caf\x8E"},
    {"Mac OS Roman to UTF-8", "\xA5\x8E", kRoman, k8, "\xE2\x80\xA2\xC3\xA9"},
    {"UTF-16 to Mac OS Roman", u16(u"\u00E9"), k16, kRoman, "\x8E"},
    {"Mac OS Roman to UTF-16", "\x8E", kRoman, k16, u16(u"\u00E9")},
    {"same encoding copies", "abc", k8, k8, "abc"},
    {"unknown target fails", "abc", k8, 0x1234, std::nullopt},
    {"unknown source fails", "abc", host::kEncodingNone, k8, std::nullopt},
};

TEST(TextEncoding, ConvertStringTable) {
  host::Host h;
  // The function is looked up by name, the way a plugin gets it.
  auto convert = reinterpret_cast<REALConvertStringFn>(h.resolve("REALConvertString"));
  ASSERT_NE(convert, nullptr);
  for (const ConvertCase& c : kCases) {
    SCOPED_TRACE(c.label);
    host::Value in = h.makeString(c.from, c.fromEncoding);
    // The value takes over the reference that the conversion returned, which is why the count at
    // the end can be zero.
    host::Value out = h.adopt(convert(in.string(), c.toEncoding));
    if (!c.to) {
      EXPECT_TRUE(out.isNil()) << out.describe();
      continue;
    }
    ASSERT_EQ(out.type(), host::Value::Type::String);
    // Even a conversion to the same encoding must return a new string and leave the source alone.
    EXPECT_NE(out.handle(), in.handle());
    EXPECT_EQ(out.bytes(), *c.to);
    EXPECT_EQ(out.encoding(), c.toEncoding);
    EXPECT_EQ(in.bytes(), c.from);
  }
  // Both values go at the end of each pass, so a handle left over here would come from a
  // conversion, failed ones included.
  EXPECT_EQ(h.liveHandles(), 0);
}

TEST(TextEncoding, BuiltStringsCarryBytesAndTheEncodingSet) {
  host::Host h;
  auto build = reinterpret_cast<REALBuildStringFn>(h.resolve("REALBuildString"));
  auto setEncoding = reinterpret_cast<REALSetStringEncodingFn>(h.resolve("REALSetStringEncoding"));
  // The length is given explicitly, so the zero byte in the middle counts as text and does not end
  // it.
  host::Value s = h.adopt(build("A\0B", 3));
  EXPECT_EQ(s.bytes(), std::string("A\0B", 3));
  EXPECT_EQ(s.encoding(), host::kEncodingNone);
  setEncoding(s.string(), kAscii);
  EXPECT_EQ(s.encoding(), kAscii);
  // A null pointer with length 0 is valid and gives an empty string, not nil.
  host::Value empty = h.adopt(build(nullptr, 0));
  ASSERT_EQ(empty.type(), host::Value::Type::String);
  EXPECT_EQ(empty.bytes(), "");
  // A negative length gives null and accounts for the single fault counted below.
  EXPECT_EQ(build("x", -1), nullptr);
  EXPECT_EQ(h.faults().size(), 1u);
}

}  // namespace
