// Raising host exceptions: one object per call, its Message an ASCII host
// string, its ErrorNumber 0; every reference taken is dropped before return.
#include <binding/Exceptions.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <binding/HostInterface.h>

namespace {

// Turns a class name and a C string into a raised host exception. RaiseOutOfBoundsException only
// composes the wording; RaiseException does all the work with the host. Both do less rather than
// fail: a missing entry point costs the message, a property or the raise itself, and control still
// returns to the caller.
constexpr uint32_t kMessageEncoding = kREALTextEncodingASCII;
constexpr int32_t kErrorNumber = 0;

// Bytes the range message needs besides the method name: the longer text,
// a short parameter name and three 20-character numbers fit with room left.
constexpr size_t kRangeMessageSlack = 205;

}  // namespace

void RaiseException(const char* className, const char* message) {
  REALstring text = nullptr;
  const size_t length = message != nullptr ? std::strlen(message) : 0;
  // An absent or empty message leaves text nil, as does a length that build's int32_t parameter
  // could not carry.
  if (length > 0 && length <= INT32_MAX) {
    if (REALBuildStringFn build = gREALBuildString.Get()) {
      text = build(message, static_cast<int32_t>(length));
      if (text != nullptr) {
        if (REALSetStringEncodingFn setEncoding = gREALSetStringEncoding.Get()) {
          setEncoding(text, kMessageEncoding);
        }
      }
    }
  }

  REALobject exception = nullptr;
  if (PluginNewInstanceFn newInstance = gPluginNewInstance.Get()) {
    if (className != nullptr) exception = newInstance(className);
    // Also reached with a null className, so one fallback covers both cases.
    if (exception == nullptr) exception = newInstance("RuntimeException");
  }

  if (exception != nullptr) {
    if (REALSetPropValueStringFn setString = gREALSetPropValueString.Get()) {
      setString(exception, "Message", text);
    }
    if (REALSetPropValueIntFn setInt = gREALSetPropValueInt.Get()) {
      setInt(exception, "ErrorNumber", kErrorNumber);
    }
    if (RuntimeRaiseExceptionFn raise = gRuntimeRaiseException.Get()) {
      raise(exception);
    }
    if (REALUnlockObjectFn unlock = gREALUnlockObject.Get()) {
      unlock(exception);
    }
  }

  if (text != nullptr) {
    if (REALUnlockStringFn unlockString = gREALUnlockString.Get()) {
      unlockString(text);
    }
  }
}

void RaiseOutOfBoundsException(int64_t value, int64_t lowest, int64_t limit,
                               const char* parameterName, const char* methodName) {
  if (methodName == nullptr) methodName = "?";
  if (parameterName == nullptr) parameterName = "?";

  const size_t nameLength = std::strlen(methodName);
  char* buffer = nullptr;
  if (nameLength <= static_cast<size_t>(INT32_MAX) - kRangeMessageSlack) {
    buffer = static_cast<char*>(std::calloc(nameLength + kRangeMessageSlack, 1));
  }
  if (buffer == nullptr) {
    RaiseException("OutOfBoundsException", "Out of Bounds");
    return;
  }

  // A value not below lowest is worded as too big, so callers must have found it out of range
  // already. With lowest 0 and limit 10, value 12 gives "Range is 0 to 9, but value is 12".
  const char* format =
      value < lowest
          ? "Parameter %s to method %s is too small. Range is %lld to %lld, but value is %lld."
          : "Parameter %s to method %s is too big. Range is %lld to %lld, but value is %lld.";
  // limit - 1 wraps as two's complement would, so no limit overflows.
  const int64_t highest = static_cast<int64_t>(static_cast<uint64_t>(limit) - 1u);
  // The wording takes at most 65 characters, the numbers 60 and the terminator 1, which leaves 79
  // of the 205 extra bytes for parameterName; snprintf cuts off a longer one.
  std::snprintf(buffer, nameLength + kRangeMessageSlack, format, parameterName, methodName,
                static_cast<long long>(lowest), static_cast<long long>(highest),
                static_cast<long long>(value));
  RaiseException("OutOfBoundsException", buffer);
  std::free(buffer);
}
