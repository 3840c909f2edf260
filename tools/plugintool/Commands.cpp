// What the commands share: the host they run a bundle in.
#include "Commands.h"

namespace plugintool {

host::Options hostOptions(double version, bool strict) {
  host::Options options;
  options.version = version;
  options.privateCopy = false;
  options.trace = false;
  options.strict = strict;
  return options;
}

}  // namespace plugintool
