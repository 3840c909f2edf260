// Handles through the entry points: reference counts, faults, memory blocks, instances, missing entry points, hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include <host/Host.h>

namespace {

using host::HandleKind;
using host::Value;

// Drives the host through the same function pointers a plugin would use, then compares what the
// host recorded: reference counts, live handles, faults, trace and call counts. Each test has its
// own host_, so expected totals count from zero. A handle returned by an entry point carries one
// reference, which the test either gives back through an unlock call or hands to a Value with
// adopt; the tests of live handles rely on that balance.
class HandlesTest : public ::testing::Test {
 protected:
  // Looks up an entry point and casts it to Fn, which must match the real signature because the
  // cast checks nothing. EXPECT is used since the ASSERT macros return without a value and so
  // cannot stand in a function that returns one.
  template <typename Fn>
  Fn get(const char* name) {
    auto fn = reinterpret_cast<Fn>(host_.resolve(name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }
  host::Host host_;
};

TEST_F(HandlesTest, ResolverKnowsEveryEntryPointAndNoOther) {
  const char* const kNames[] = {
      "RegisterPluginVersion", "REALGetRBVersion", "PluginRegisterClass", "PluginNewInstance",
      "REALSetPropValueInt", "REALSetPropValueDouble", "REALSetPropValueString", "RuntimeRaiseException",
      "REALBuildString", "REALSetStringEncoding", "REALConvertString", "REALUnlockString", "REALLockObject",
      "REALUnlockObject", "REALFSRefFromFolderItem", "REALFolderItemFromParentFSRef", "FolderItemFromFSSpec",
      "newMemoryBlock", "memoryBlockGetPtr",
  };
  for (const char* name : kNames) EXPECT_NE(host_.resolve(name), nullptr) << name;
  EXPECT_EQ(host_.resolve("REALGetStringContents"), nullptr);
  // Names are matched with regard to case.
  EXPECT_EQ(host_.resolve("realbuildstring"), nullptr);
  host_.setMissing("REALBuildString", true);
  EXPECT_EQ(host_.resolve("REALBuildString"), nullptr);
  host_.setMissing("REALBuildString", false);
  EXPECT_NE(host_.resolve("REALBuildString"), nullptr);
  // Lookups are counted even when they answer null: one in the loop, one while the name was
  // missing, one after it came back.
  EXPECT_EQ(host_.lookupCount("REALBuildString"), 3);
}

TEST_F(HandlesTest, MissingEntryPointsComeFromTheOptions) {
  host::Options options;
  options.missing = {"newMemoryBlock"};
  host::Host other(options);
  EXPECT_EQ(other.resolve("newMemoryBlock"), nullptr);
  EXPECT_NE(other.resolve("memoryBlockGetPtr"), nullptr);
}

// Follows one string from 1 to 2 references and down to none, then does the same bookkeeping for
// the other kinds. The casts to REALobject are deliberate: the generic lock and unlock work on
// handles of each kind.
TEST_F(HandlesTest, LockAndUnlockCountReferencesOnEveryKind) {
  auto build = get<REALBuildStringFn>("REALBuildString");
  auto lock = get<REALLockObjectFn>("REALLockObject");
  auto unlock = get<REALUnlockObjectFn>("REALUnlockObject");
  auto unlockString = get<REALUnlockStringFn>("REALUnlockString");
  auto newBlock = get<newMemoryBlockFn>("newMemoryBlock");
  auto newInstance = get<PluginNewInstanceFn>("PluginNewInstance");

  REALstring s = build("ab", 2);
  EXPECT_EQ(host_.liveHandles(HandleKind::String), 1);
  lock(reinterpret_cast<REALobject>(s));
  EXPECT_EQ(host_.referenceCount(s), 2);
  // The string-specific unlock and the generic one lower the same count, so 2 becomes 1 here and
  // the string stays live until the call below.
  unlockString(s);
  EXPECT_EQ(host_.liveHandles(HandleKind::String), 1);
  unlock(reinterpret_cast<REALobject>(s));
  EXPECT_EQ(host_.liveHandles(HandleKind::String), 0);

  REALmemoryBlock m = newBlock(8);
  REALobject d = newInstance("Date");
  Value item = host_.makeFolderItem("/x");
  EXPECT_EQ(host_.liveHandles(HandleKind::MemoryBlock), 1);
  EXPECT_EQ(host_.liveHandles(HandleKind::Object), 1);
  EXPECT_EQ(host_.liveHandles(HandleKind::FolderItem), 1);
  lock(reinterpret_cast<REALobject>(item.folderItem()));
  EXPECT_EQ(host_.referenceCount(item.handle()), 2);
  unlock(reinterpret_cast<REALobject>(item.folderItem()));
  unlock(reinterpret_cast<REALobject>(m));
  unlock(d);
  // The block and the Date are gone, and the one handle left is the folder item, still owned by
  // its Value.
  EXPECT_EQ(host_.liveHandles(), 1);
  // Assigning an empty Value drops the reference the old one held, which was the last.
  item = Value();
  EXPECT_EQ(host_.liveHandles(), 0);
  EXPECT_TRUE(host_.faults().empty());
}

// Makes four misuses, each of which must add exactly one fault, in the order of the calls. The
// host reports them and carries on, so a test can go on to inspect the state.
TEST_F(HandlesTest, MisuseOfHandlesIsReportedAsFaults) {
  auto build = get<REALBuildStringFn>("REALBuildString");
  auto unlock = get<REALUnlockObjectFn>("REALUnlockObject");
  auto unlockString = get<REALUnlockStringFn>("REALUnlockString");
  auto lock = get<REALLockObjectFn>("REALLockObject");

  REALstring s = build("x", 1);
  unlockString(s);
  unlockString(s);  // freed: reported, memory still the host's
  lock(reinterpret_cast<REALobject>(s));
  int stranger = 0;
  // The address of a local variable was never a handle, so it must be reported as unknown rather
  // than as already freed.
  unlock(reinterpret_cast<REALobject>(&stranger));
  Value item = host_.makeFolderItem("/y");
  unlockString(reinterpret_cast<REALstring>(item.folderItem()));  // not a string: not dropped
  // The refused unlock must leave the count at 1, because item still owns that reference and gives
  // it up when it goes out of scope.
  EXPECT_EQ(host_.referenceCount(item.handle()), 1);

  const auto& f = host_.faults();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_NE(f[0].find("REALUnlockString"), std::string::npos) << f[0];
  EXPECT_NE(f[0].find("already freed"), std::string::npos) << f[0];
  EXPECT_NE(f[1].find("REALLockObject"), std::string::npos) << f[1];
  EXPECT_NE(f[1].find("already freed"), std::string::npos) << f[1];
  EXPECT_NE(f[2].find("unknown handle"), std::string::npos) << f[2];
  EXPECT_NE(f[3].find("is not a string"), std::string::npos) << f[3];
}

// A bounded quarantine gives the oldest freed handles back: the registry
// then no longer knows them, while the newest freed one is still detected.
TEST(HandlesQuarantineTest, KeepsOnlyTheNewestFreedHandles) {
  host::Options options;
  // Room for two freed handles: after the three frees below, made[1] and made[2] remain and
  // made[0] has been pushed out.
  options.quarantine = 2;
  host::Host host(options);
  auto build = reinterpret_cast<REALBuildStringFn>(host.resolve("REALBuildString"));
  auto unlockString = reinterpret_cast<REALUnlockStringFn>(host.resolve("REALUnlockString"));
  ASSERT_NE(build, nullptr);
  ASSERT_NE(unlockString, nullptr);
  REALstring made[3];
  for (REALstring& s : made) {
    s = build("x", 1);
    ASSERT_EQ(host.referenceCount(s), 1);
  }
  for (REALstring s : made) unlockString(s);
  EXPECT_EQ(host.liveHandles(HandleKind::String), 0);

  unlockString(made[2]);  // still in quarantine
  ASSERT_EQ(host.faults().size(), 1u);
  EXPECT_NE(host.faults()[0].find("already freed"), std::string::npos) << host.faults()[0];
  // made[0] left the quarantine; its memory may be reused, so it is not touched.
  EXPECT_EQ(host.referenceCount(made[0]), -1);
}

// A handle that left the quarantine is unknown; strings and folder items
// made after others left start as new ones: their own bytes, path and
// encoding, one reference, a new number.
TEST(HandlesQuarantineTest, HandlesMadeAfterOthersLeftStartNew) {
  host::Options options;
  options.quarantine = 2;
  host::Host host(options);
  auto build = reinterpret_cast<REALBuildStringFn>(host.resolve("REALBuildString"));
  auto setEncoding = reinterpret_cast<REALSetStringEncodingFn>(host.resolve("REALSetStringEncoding"));
  auto unlockString = reinterpret_cast<REALUnlockStringFn>(host.resolve("REALUnlockString"));
  ASSERT_NE(build, nullptr);
  ASSERT_NE(setEncoding, nullptr);
  ASSERT_NE(unlockString, nullptr);
  // One that left is unknown, as one never made, until its memory is used.
  REALstring first = build("a", 1);
  unlockString(first);
  // Each pass makes and frees a string, and two of them fill the quarantine of 2, so first is
  // pushed out.
  for (int i = 0; i < 2; ++i) unlockString(build("b", 1));
  // -1 is the answer for a handle the registry does not know, distinct from any real count.
  EXPECT_EQ(host.referenceCount(first), -1);
  unlockString(first);
  ASSERT_EQ(host.faults().size(), 1u);
  EXPECT_NE(host.faults()[0].find("REALUnlockString: unknown handle"), std::string::npos) << host.faults()[0];
  // Dropped so that the check for no faults at the end speaks for the loop alone.
  host.clearFaults();

  std::set<std::string> numbers;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // Lengths run 0, 9, 18, 27, 36 and repeat, while the letter changes on each pass. At i = 6 the
    // text is nine times 'g', so bytes or a length left over from an earlier string would show.
    std::string text(static_cast<size_t>(i % 5) * 9, static_cast<char>('a' + i));
    REALstring s = build(text.data(), static_cast<int32_t>(text.size()));
    // Must be read right after build, while that call is still the last in the trace.
    const std::string made = host.trace().back().result;  // string#N("...")
    // Cutting at the parenthesis leaves string#N without the contents, and insert reports false if
    // that number was seen before.
    EXPECT_TRUE(numbers.insert(made.substr(0, made.find('('))).second) << made;
    // One reference came from build and the second belongs to v.
    Value v = host.retain(s);
    EXPECT_EQ(host.referenceCount(s), 2);
    EXPECT_EQ(v.bytes(), text);
    EXPECT_EQ(v.encoding(), host::kEncodingNone);
    // Marks the string so that, if a later one took over its state, the check for kEncodingNone
    // above would fail on a following pass.
    setEncoding(s, kREALTextEncodingUTF8);
    // Gives back the reference from build; v drops the other at the end of the pass, which frees
    // the string and moves the quarantine on.
    unlockString(s);

    Value item = host.makeFolderItem("/tmp/item-" + std::to_string(i));
    EXPECT_EQ(host.referenceCount(item.handle()), 1);
    EXPECT_EQ(item.path(), "/tmp/item-" + std::to_string(i));
  }
  EXPECT_EQ(host.liveHandles(), 0);
  EXPECT_TRUE(host.faults().empty());
}

// Copying a Value takes another reference, while moving passes on the one it has: the count stays
// 2 with a and c as owners, and b becomes nil.
TEST_F(HandlesTest, ValuesOwnOneReference) {
  {
    Value a = host_.makeString("abc");
    Value b = a;
    EXPECT_EQ(host_.referenceCount(a.handle()), 2);
    Value c = std::move(b);
    EXPECT_EQ(host_.referenceCount(a.handle()), 2);
    EXPECT_TRUE(b.isNil());
    EXPECT_EQ(c.bytes(), "abc");
    // Strings made through the host are marked UTF-8, unlike those from REALBuildString, which
    // start with no encoding.
    EXPECT_EQ(c.encoding(), kREALTextEncodingUTF8);
  }
  EXPECT_EQ(host_.liveHandles(), 0);
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(HandlesTest, MemoryBlocksAreZeroFilledAndFailOnRequest) {
  auto newBlock = get<newMemoryBlockFn>("newMemoryBlock");
  auto getPtr = get<memoryBlockGetPtrFn>("memoryBlockGetPtr");
  // The failure is set for that exact size: 512 gives null while 511 below succeeds.
  host_.failMemoryBlocksOfSize(512);
  EXPECT_EQ(newBlock(512), nullptr);
  EXPECT_EQ(newBlock(-1), nullptr);
  Value block = host_.adopt(newBlock(511));
  ASSERT_EQ(block.type(), Value::Type::MemoryBlock);
  EXPECT_EQ(block.bytes(), std::string(511, '\0'));
  std::memcpy(getPtr(block.memoryBlock()), "hi", 2);
  // The explicit length of 3 keeps the NUL in the expected string, which shows that the byte after
  // the copied two is still zero.
  EXPECT_EQ(block.bytes().substr(0, 3), std::string("hi\0", 3));
  Value empty = host_.adopt(newBlock(0));
  // A block of size 0 is a real block with a pointer that is not null, so null can stand for
  // failure.
  EXPECT_NE(getPtr(empty.memoryBlock()), nullptr);
  host_.clearMemoryBlockFailures();
  Value again = host_.adopt(newBlock(512));
  EXPECT_EQ(again.bytes().size(), 512u);
}

// An unknown name, a null name and a class marked uninstantiable all give null and leave no handle
// behind. The adopted instances are freed at the end of each pass, hence no live handles at the
// end.
TEST_F(HandlesTest, InstancesByClassName) {
  auto newInstance = get<PluginNewInstanceFn>("PluginNewInstance");
  for (const char* cls : {"Date", "RuntimeException", "OutOfBoundsException", "NilObjectException",
                          "OutOfMemoryException"}) {
    Value v = host_.adopt(newInstance(cls));
    EXPECT_EQ(v.className(), cls);
  }
  EXPECT_EQ(newInstance("NoSuchClass"), nullptr);
  EXPECT_EQ(newInstance(nullptr), nullptr);
  host_.setUninstantiable("NilObjectException");
  EXPECT_EQ(newInstance("NilObjectException"), nullptr);
  EXPECT_EQ(host_.liveHandles(), 0);
}

TEST_F(HandlesTest, ExceptionPropertiesSetByName) {
  auto newInstance = get<PluginNewInstanceFn>("PluginNewInstance");
  auto setString = get<REALSetPropValueStringFn>("REALSetPropValueString");
  auto setInt = get<REALSetPropValueIntFn>("REALSetPropValueInt");
  auto build = get<REALBuildStringFn>("REALBuildString");
  auto unlockString = get<REALUnlockStringFn>("REALUnlockString");
  Value e = host_.adopt(newInstance("OutOfMemoryException"));
  EXPECT_TRUE(host_.getProperty(e, "Message").value.isNil());
  REALstring msg = build("boom", 4);
  setString(e.object(), "Message", msg);
  // The property keeps a reference of its own beside the caller's, so the caller still has to
  // unlock msg.
  EXPECT_EQ(host_.referenceCount(msg), 2);
  unlockString(msg);
  setInt(e.object(), "ErrorNumber", 7);
  EXPECT_EQ(host_.getProperty(e, "Message").value.bytes(), "boom");
  EXPECT_EQ(host_.getProperty(e, "ErrorNumber").value.asInteger(), 7);
  // Setting null empties the property and releases the string it held. As the caller's reference
  // is already gone, no string stays live.
  setString(e.object(), "Message", nullptr);
  EXPECT_TRUE(host_.getProperty(e, "Message").value.isNil());
  EXPECT_EQ(host_.liveHandles(HandleKind::String), 0);
  EXPECT_TRUE(host_.faults().empty());
  // Done after the check for no faults, since a property the class lacks is itself reported as
  // one.
  setInt(e.object(), "NoSuch", 1);
  ASSERT_EQ(host_.faults().size(), 1u);
  EXPECT_NE(host_.faults()[0].find("REALSetPropValueInt"), std::string::npos);
  EXPECT_NE(host_.faults()[0].find("NoSuch"), std::string::npos);
}

TEST_F(HandlesTest, RaisingOutsideAMethodCallIsAFault) {
  auto newInstance = get<PluginNewInstanceFn>("PluginNewInstance");
  auto raise = get<RuntimeRaiseExceptionFn>("RuntimeRaiseException");
  Value e = host_.adopt(newInstance("RuntimeException"));
  raise(e.object());
  ASSERT_EQ(host_.faults().size(), 1u);
  EXPECT_NE(host_.faults()[0].find("outside a method call"), std::string::npos);
  // The refused raise neither takes nor drops a reference; e remains the sole owner.
  EXPECT_EQ(host_.referenceCount(e.handle()), 1);
}

// The before hook sees the count including the call about to run, so the first call shows as 1.
// Arguments arrive as text, with strings in quotes.
TEST_F(HandlesTest, HooksSeeEachCallWithItsCountAndArguments) {
  auto build = get<REALBuildStringFn>("REALBuildString");
  auto unlockString = get<REALUnlockStringFn>("REALUnlockString");
  std::vector<std::string> seen;
  host_.before("REALBuildString", [&](const host::EntryCall& c) {
    seen.push_back("before " + std::to_string(c.count) + " " + c.args.at(0) + " " + c.args.at(1));
  });
  host_.after("REALBuildString", [&](const host::EntryCall& c) {
    // Runs when the second string exists but its caller has not unlocked it yet. The first was
    // freed before this call, so one string is live.
    if (c.count == 2) seen.push_back("after 2nd, live strings " + std::to_string(host_.liveHandles(HandleKind::String)));
  });
  for (const char* text : {"a", "bc", "def"}) unlockString(build(text, static_cast<int32_t>(std::strlen(text))));
  std::vector<std::string> want = {"before 1 \"a\" 1", "before 2 \"bc\" 2", "after 2nd, live strings 1",
                                   "before 3 \"def\" 3"};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(host_.callCount("REALBuildString"), 3);
  EXPECT_EQ(host_.callCount("REALUnlockString"), 3);

  const auto& trace = host_.trace();
  // Three builds and three unlocks, alternating, so builds sit at even indexes and entry 5 is the
  // third unlock.
  ASSERT_EQ(trace.size(), 6u);
  EXPECT_EQ(trace[0].name, "REALBuildString");
  EXPECT_EQ(trace[0].args, (std::vector<std::string>{"\"a\"", "1"}));
  EXPECT_FALSE(trace[0].result.empty());
  EXPECT_EQ(trace[1].name, "REALUnlockString");
  EXPECT_EQ(trace[5].count, 3);
  host_.clearTrace();
  // Turning the trace off stops the recording but not the counting: the build below still raises
  // the count to 4.
  host_.setTracing(false);
  unlockString(build("x", 1));
  EXPECT_TRUE(host_.trace().empty());
  EXPECT_EQ(host_.callCount("REALBuildString"), 4);
}

// Every call is counted, whether a trace or a hook watches it or not; the
// trace's count of a call is the count after it.
TEST_F(HandlesTest, CountsEveryCallWatchedOrNot) {
  auto build = get<REALBuildStringFn>("REALBuildString");
  auto unlockString = get<REALUnlockStringFn>("REALUnlockString");
  struct Watch {
    const char* label;
    bool tracing;
    const char* hooked;  // the entry point a hook is set on, or null
  };
  const Watch kWatches[] = {
      {"traced", true, nullptr},
      {"nothing watches", false, nullptr},
      {"a hook on another entry point", false, "REALLockObject"},
      {"a hook on it", false, "REALBuildString"},
      {"traced and hooked", true, "REALBuildString"},
  };
  // Runs on across the cases, because clearing hooks and trace does not reset the host's counts.
  int calls = 0;
  for (const Watch& w : kWatches) {
    SCOPED_TRACE(w.label);
    // Needed on each pass as well because the hook captures hookSaw by reference, and that
    // variable ends with the pass.
    host_.clearHooks();
    host_.clearTrace();
    host_.setTracing(w.tracing);
    int hookSaw = 0;
    if (w.hooked != nullptr) host_.before(w.hooked, [&](const host::EntryCall& c) { hookSaw = c.count; });
    unlockString(build("x", 1));
    ++calls;
    EXPECT_EQ(host_.callCount("REALBuildString"), calls);
    EXPECT_EQ(host_.callCount("REALUnlockString"), calls);
    // The hook records a count only when it sits on REALBuildString. One on REALLockObject is
    // never run, as nothing here calls it, so hookSaw stays 0.
    EXPECT_EQ(hookSaw, w.hooked != nullptr && std::strcmp(w.hooked, "REALBuildString") == 0 ? calls : 0);
    if (w.tracing) {
      ASSERT_EQ(host_.trace().size(), 2u);
      EXPECT_EQ(host_.trace()[0].count, calls);
      EXPECT_EQ(host_.trace()[1].count, calls);
    } else {
      EXPECT_TRUE(host_.trace().empty());
    }
  }
  EXPECT_EQ(host_.callCount("REALLockObject"), 0);
  // Asking for the count of a name the host does not have gives 0.
  EXPECT_EQ(host_.callCount("realbuildstring"), 0);
  EXPECT_EQ(host_.callCount("REALGetStringContents"), 0);
}

TEST_F(HandlesTest, VersionIsAnyDouble) {
  auto version = get<REALGetRBVersionFn>("REALGetRBVersion");
  // The value is passed through unchanged, with no range check, so exact comparison of doubles is
  // right here.
  for (double v : {2013.03, 0.0, -1.0, 1e300}) {
    host_.setVersion(v);
    EXPECT_EQ(version(), v);
  }
  // NaN compares unequal even to itself, so it needs isnan instead of joining the loop.
  host_.setVersion(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(version()));
}

}  // namespace
