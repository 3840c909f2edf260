// Forwards to FileSystemReads.h, for the includers outside tools/filelist
// that still name this header.
#include "FileSystemReads.h"
