// Text of what a bundle registered, made safe to print: on a terminal line
// (control characters and bytes that are not UTF-8 escaped) and in JSON
// (bytes that are not UTF-8 as the lone surrogates \udc80..\udcff).
#ifndef PLUGINTOOL_TEXT_H
#define PLUGINTOOL_TEXT_H

#include <string>
#include <string_view>

#include <host/Host.h>

namespace plugintool {

// Well-formed UTF-8 as is, except control characters (C0, DEL, C1) and
// backslash; those and every byte that is not UTF-8 as \xNN or \\.
std::string shown(std::string_view bytes);
// A JSON string literal, quotes included.
std::string json(std::string_view bytes);
// A double as the shortest text that reads back the same; nan, inf, -inf.
std::string number(double v);
// n and the noun in the number n takes: "1 finding", "2 findings".
std::string counted(size_t n, std::string_view one, std::string_view many);
// A value for one line of output: 42, true, 1.5, "text", nil, a path, the
// hex of a memory block, an object's class and number.
std::string valueText(const host::Value& v);

}  // namespace plugintool

#endif  // PLUGINTOOL_TEXT_H
