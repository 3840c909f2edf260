// CFString creation, length and C-string conversion, and reference counts.
#include "PlatformHelpers.h"

#include <thread>

using namespace platform_test;

namespace {

// Builds CFStrings from UTF-16 units and checks their length, their conversion to C strings and
// their reference counts. make passes an explicit unit count, and the caller owns the one
// reference it gets back and ends it with CFRelease. A table drives the conversion test, while
// buffer sizes and threads have tests of their own.
CFStringRef make(const std::u16string& s) {
  return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(s.data()),
                                      CFIndex(s.size()));
}

struct ConvertCase {
  const char* label;
  std::u16string text;
  CFStringEncoding encoding;
  // False means the call must refuse the text; bytes is then not compared.
  bool converts;
  std::string bytes;
};
const ConvertCase kConversions[] = {
    {"ascii", u"abc", kCFStringEncodingUTF8, true, "abc"},
    {"accented", u"caf\u00E9", kCFStringEncodingUTF8, true, "caf\xC3\xA9"},
    {"pair", u"\U0001F4A9", kCFStringEncodingUTF8, true, "\xF0\x9F\x92\xA9"},
    {"replacement", u"a\uFFFD", kCFStringEncodingUTF8, true, "a\xEF\xBF\xBD"},
    {"lone surrogate", u"a\xDCFF", kCFStringEncodingUTF8, false, ""},
    {"ascii encoding", u"abc", kCFStringEncodingASCII, true, "abc"},
    {"not ascii", u"caf\u00E9", kCFStringEncodingASCII, false, ""},
    {"empty", u"", kCFStringEncodingUTF8, true, ""},
};

TEST(CFStringTest, ConvertsToCStrings) {
  for (const ConvertCase& c : kConversions) {
    SCOPED_TRACE(c.label);
    CFStringRef s = make(c.text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFStringGetLength(s), CFIndex(c.text.size()));
    char buffer[64];
    // The non-zero fill keeps a stray zero in the buffer from passing as the terminator, which
    // matters most for the empty text.
    std::memset(buffer, 'z', sizeof buffer);
    ASSERT_EQ(CFStringGetCString(s, buffer, sizeof buffer, c.encoding), c.converts);
    if (c.converts) {
      EXPECT_EQ(std::string(buffer), c.bytes);
    }
    CFRelease(s);
  }
}

TEST(CFStringTest, BufferMustHoldTheTerminator) {
  CFStringRef s = make(u"caf\u00E9");  // 5 bytes in UTF-8
  char buffer[8];
  // Five bytes of text need six with the terminator, so 5 must fail and 6 is the smallest size
  // that works.
  EXPECT_FALSE(CFStringGetCString(s, buffer, 5, kCFStringEncodingUTF8));
  EXPECT_TRUE(CFStringGetCString(s, buffer, 6, kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer, "caf\xC3\xA9");
  EXPECT_FALSE(CFStringGetCString(s, buffer, 0, kCFStringEncodingUTF8));
  CFRelease(s);
  EXPECT_EQ(CFStringCreateWithCharacters(kCFAllocatorDefault, nullptr, 3), nullptr);
}

TEST(CFStringTest, ReferenceCountsAcrossThreads) {
  CFStringRef s = make(u"shared");
  EXPECT_EQ(CFGetRetainCount(s), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([s] {
      // A thread retains before it releases, so the count stays at 1 or more and the string
      // outlives the loops. A lost update among the 800,000 pairs could leave another count.
      for (int i = 0; i < 100000; ++i) {
        CFRetain(s);
        CFRelease(s);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(CFGetRetainCount(s), 1);
  EXPECT_EQ(CFRetain(s), s);
  EXPECT_EQ(CFGetRetainCount(s), 2);
  CFRelease(s);
  CFRelease(s);  // freed: the sanitizer build checks it is freed once
}

}  // namespace
