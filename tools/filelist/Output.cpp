#include "Output.h"

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filelist {

LineWriter::LineWriter(int fd, size_t flushAt) : fd_(fd), flushAt_(flushAt) {
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) initialSize_ = st.st_size;
}

bool LineWriter::flush() {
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
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Non-blocking and full: wait until it takes more.
      pollfd p = {fd_, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&p, 1, -1);
      } while (ready < 0 && errno == EINTR);
      if (ready > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP))) continue;
      errno_ = ready < 0 ? errno : EIO;
      break;
    }
    errno_ = n < 0 ? errno : EIO;
    break;
  }
  if (errno_ != 0 && done > 0) {
    // Bytes after the last newline written are part of a line; take them
    // back where the medium allows it.
    size_t keep = buffer_.rfind('\n', done - 1);
    size_t partial = keep == std::string::npos ? done : done - (keep + 1);
    // Cut only where the partial line ends the file and lies wholly beyond
    // the file's end as the writer found it.
    struct stat st;
    if (partial > 0 && initialSize_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      off_t end = ::lseek(fd_, 0, SEEK_CUR);
      off_t cut = end - static_cast<off_t>(partial);
      if (end >= static_cast<off_t>(partial) && st.st_size == end && cut >= initialSize_) {
        if (::ftruncate(fd_, cut) == 0) ::lseek(fd_, cut, SEEK_SET);
      }
    }
  }
  buffer_.clear();
  return errno_ == 0;
}

}  // namespace filelist
