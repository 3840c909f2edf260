// Standard output in whole lines: lines are gathered in a buffer and
// written only at line ends, so a reader never sees part of a line, even
// when a write fails half-way (see flush).
#ifndef FILELIST_TOOL_OUTPUT_H
#define FILELIST_TOOL_OUTPUT_H

#include <string>

namespace filelist {

class LineWriter {
 public:
  explicit LineWriter(int fd, size_t flushAt = 1 << 16);

  // The buffer to append whole lines to; call commit after each line (or
  // several), which writes once enough is gathered.
  std::string* buffer() { return &buffer_; }
  void commit() {
    if (buffer_.size() >= flushAt_) flush();
  }

  // Writes what is gathered; a descriptor that is non-blocking is waited
  // on when it is full. After the first failure nothing more is written and
  // false is returned from then on. When a write stops part-way into a line
  // on a regular file (a full disk, a size limit), the file is cut back to
  // the end of the last whole line, but only where every byte cut is one
  // this writer added beyond the file's end as it found it: bytes of an
  // existing file written over (output through "1<>") are never removed.
  bool flush();

  bool failed() const { return errno_ != 0; }
  int error() const { return errno_; }  // errno of the failure, or 0

 private:
  int fd_;
  size_t flushAt_;
  std::string buffer_;
  int errno_ = 0;
  long long initialSize_ = -1;  // a regular file's size when the writer was made, else -1
};

}  // namespace filelist

#endif  // FILELIST_TOOL_OUTPUT_H
