// A test-only bundle with one fault of each kind plugintool check reports: a crash, a leak, a double unlock, a hang, a name the host lacks, a class name with an escape sequence and a byte that is not UTF-8.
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

#define METHOD(fn, decl) {reinterpret_cast<REALproc>(&fn), nullptr, decl, 0, nullptr, 0}

REALmethodDefinition gCrasher[] = {METHOD(CrasherConstructor, "Constructor")};
REALmethodDefinition gLeaker[] = {METHOD(LeakerConstructor, "Constructor")};
REALmethodDefinition gOverreleaser[] = {METHOD(OverreleaserConstructor, "Constructor")};
REALmethodDefinition gSleeper[] = {METHOD(SleeperConstructor, "Constructor")};
REALmethodDefinition gEscaper[] = {METHOD(Nothing, "Clear\x1b[2J()")};

struct ClassSpec {
  const char* name;
  REALmethodDefinition* constructor;
};

const ClassSpec kSpecs[] = {
    {"Crasher", gCrasher}, {"Leaker", gLeaker}, {"Overreleaser", gOverreleaser}, {"Sleeper", gSleeper},
    {"Esc\x1b]0;title\x07\xff", gEscaper},
};

REALclassDefinition gClasses[sizeof kSpecs / sizeof kSpecs[0]];

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  gResolver = resolver;
  gResolver("REALGetStringContents");
  auto registerClass = entry<PluginRegisterClassFn>("PluginRegisterClass");
  if (registerClass == nullptr) return;
  for (size_t i = 0; i < sizeof kSpecs / sizeof kSpecs[0]; ++i) {
    REALclassDefinition& c = gClasses[i];
    std::memset(&c, 0, sizeof c);
    c.version = 10;
    c.name = kSpecs[i].name;
    c.dataSize = 8;
    c.methods = kSpecs[i].constructor;
    c.methodCount = 1;
    registerClass(&c);
  }
}
