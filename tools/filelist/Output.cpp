#include "Output.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace filelist {

bool LineWriter::Flush() {
  if (errno_ != 0) {
    buffer_.clear();
    return false;
  }
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    errno_ = n < 0 ? errno : EIO;
    break;
  }
  if (errno_ != 0 && done > 0) {
    // Bytes after the last newline written are part of a line; take them
    // back where the medium allows it.
    size_t keep = buffer_.rfind('\n', done - 1);
    size_t partial = keep == std::string::npos ? done : done - (keep + 1);
    struct stat st;
    if (partial > 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      off_t end = ::lseek(fd_, 0, SEEK_CUR);
      if (end >= static_cast<off_t>(partial)) {
        if (::ftruncate(fd_, end - static_cast<off_t>(partial)) == 0) {
          ::lseek(fd_, end - static_cast<off_t>(partial), SEEK_SET);
        }
      }
    }
  }
  buffer_.clear();
  return errno_ == 0;
}

}  // namespace filelist
