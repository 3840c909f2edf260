// The two routines through which every exception reaches script code. Both
// hand the exception to the host and return; the calling method then returns
// its neutral value.
#ifndef BINDING_EXCEPTIONS_H
#define BINDING_EXCEPTIONS_H

#include <cstdint>

// An exception of the named class (RuntimeException when the host cannot
// make one), its Message the ASCII text (nil when absent or empty) and its
// ErrorNumber 0.
void RaiseException(const char* className, const char* message);

// OutOfBoundsException worded for a value outside lowest .. limit - 1.
void RaiseOutOfBoundsException(int64_t value, int64_t lowest, int64_t limit,
                               const char* parameterName,
                               const char* methodName);

#endif  // BINDING_EXCEPTIONS_H
