/*
 * Closes descriptors and opens local files for reading, pairing the descriptor with the size fstat
 * reported; Fd closes it on every early return.
 */
#include "api/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <tarn/utf8.hpp>

#include "api/text.hpp"

namespace api::files {

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  // The member is cleared first, so a second close returns 0 and cannot hit a reused number.
  const int r = ::close(std::exchange(fd_, -1));
  return r == 0 || errno == EINTR ? 0 : errno;
}

tarn::Result<Source, std::string> open_source(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved at once, because building the message may change errno.
    const int e = errno;
    return tarn::err(fmt::format("open {}: {}", tarn::utf8::sanitize(path), text::os_error(e)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int e = errno;
    return tarn::err(fmt::format("stat {}: {}", tarn::utf8::sanitize(path), text::os_error(e)));
  }
  if (!S_ISREG(st.st_mode)) return tarn::err(fmt::format("open {}: not a regular file", tarn::utf8::sanitize(path)));
  // Reads of a regular file wait for the disk as usual.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return Source{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace api::files
