// A test-only bundle with one fault of each kind plugintool check reports: a crash, a leak, a double unlock, a hang, a name the host lacks, a class name with an escape sequence and a byte that is not UTF-8, the newer layout under every host; and a method that crashes and one that hangs, for call.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include <sdk/REALplugin.h>

namespace {

REALResolver gResolver = nullptr;

template <typename Fn>
Fn entry(const char* name) {
  return reinterpret_cast<Fn>(gResolver(name));
}

REALstring text(const char* s) {
  auto build = entry<REALBuildStringFn>("REALBuildString");
  return build != nullptr ? build(s, static_cast<int32_t>(std::strlen(s))) : nullptr;
}

// Uses REALConvertString without asking whether the host has it.
void CrasherConstructor(REALobject) {
  REALstring s = text("x");
  REALstring converted = entry<REALConvertStringFn>("REALConvertString")(s, kREALTextEncodingUTF16);
  if (auto unlock = entry<REALUnlockStringFn>("REALUnlockString")) {
    unlock(converted);
    unlock(s);
  }
}

// Keeps a string it never gives back.
void LeakerConstructor(REALobject) { text("kept"); }

// Gives one reference back twice.
void OverreleaserConstructor(REALobject) {
  REALstring s = text("once");
  if (auto unlock = entry<REALUnlockStringFn>("REALUnlockString")) {
    unlock(s);
    unlock(s);
  }
}

// Waits for ever when the host lacks REALLockObject.
void SleeperConstructor(REALobject) {
  if (entry<REALLockObjectFn>("REALLockObject") != nullptr) return;
  for (;;) pause();
}

void Nothing(REALobject) {}

// For call: a method that dies of SIGSEGV, and one that never returns.
void Crash(REALobject) { raise(SIGSEGV); }
void Hang(REALobject) {
  for (;;) pause();
}

#define METHOD(fn, decl) {reinterpret_cast<REALproc>(&fn), nullptr, decl, 0, nullptr, 0}

REALmethodDefinition gCrasher[] = {METHOD(CrasherConstructor, "Constructor"), METHOD(Crash, "Crash()")};
REALmethodDefinition gLeaker[] = {METHOD(LeakerConstructor, "Constructor")};
REALmethodDefinition gOverreleaser[] = {METHOD(OverreleaserConstructor, "Constructor")};
REALmethodDefinition gSleeper[] = {METHOD(SleeperConstructor, "Constructor"), METHOD(Hang, "Hang()")};
REALmethodDefinition gEscaper[] = {METHOD(Nothing, "Clear\x1b[2J()")};

struct MisbehavingClass {
  const char* name;
  REALmethodDefinition* methods;
  int32_t methodCount;
};

#define MISBEHAVING_CLASS(name, methods) {name, methods, sizeof methods / sizeof methods[0]}

const MisbehavingClass kClasses[] = {
    MISBEHAVING_CLASS("Crasher", gCrasher),
    MISBEHAVING_CLASS("Leaker", gLeaker),
    MISBEHAVING_CLASS("Overreleaser", gOverreleaser),
    MISBEHAVING_CLASS("Sleeper", gSleeper),
    MISBEHAVING_CLASS("Esc\x1b]0;title\x07\xff", gEscaper),
};

REALclassDefinition gClasses[sizeof kClasses / sizeof kClasses[0]];

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  gResolver = resolver;
  gResolver("REALGetStringContents");
  auto registerClass = entry<PluginRegisterClassFn>("PluginRegisterClass");
  if (registerClass == nullptr) return;
  for (size_t i = 0; i < sizeof kClasses / sizeof kClasses[0]; ++i) {
    REALclassDefinition& c = gClasses[i];
    std::memset(&c, 0, sizeof c);
    c.version = 10;
    c.name = kClasses[i].name;
    c.dataSize = 8;
    c.methods = kClasses[i].methods;
    c.methodCount = kClasses[i].methodCount;
    registerClass(&c);
  }
}
