// Uploads by copying into the mounted folder, and the name an upload gets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>
#include <tarn/utf8.hpp>

#include "api/api.hpp"
#include "api/files.hpp"
#include "api/text.hpp"

namespace api {

std::string upload_name(std::string_view local_path) {
  // The last component the way paths are read: empty and "." steps do not
  // count, and a path ending in ".." names no file.
  std::string_view last;
  std::size_t i = 0;
  while (i <= local_path.size()) {
    std::size_t j = local_path.find('/', i);
    if (j == std::string_view::npos) j = local_path.size();
    const std::string_view step = local_path.substr(i, j - i);
    if (!step.empty() && step != ".") last = step;
    i = j + 1;
  }
  if (last.empty() || last == "..") return "file";
  return tarn::utf8::sanitize(last);
}

namespace files {

namespace {

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

tarn::Result<std::uint64_t, std::string> copy_into(const std::string& folder, const std::string& name,
                                                   const std::string& local_path) {
  std::string dest = folder;
  if (!dest.empty() && dest.back() != '/') dest += '/';
  dest += name;

  struct stat st {};
  if (::stat(dest.c_str(), &st) == 0) return tarn::err(fmt::format("{} already exists in this folder", name));

  // Refuses what is not a regular file before anything is created.
  auto source = open_source(local_path);
  if (!source) return tarn::err(std::move(source).error());

  // Exclusive: a file that appeared since the check is never overwritten.
  Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.get() < 0) {
    const int e = errno;
    return tarn::err(fmt::format("create {}: {}", tarn::utf8::sanitize(dest), text::os_error(e)));
  }
  // A half-copied file would be synced as if it were the whole one.
  auto fail = [&](int e) -> tarn::Result<std::uint64_t, std::string> {
    out.reset();
    ::unlink(dest.c_str());
    return tarn::err(fmt::format("copy {}: {}", name, text::os_error(e)));
  };

  std::vector<char> buf(256 * 1024);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(source->fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    if (!write_all(out.get(), buf.data(), static_cast<std::size_t>(n))) return fail(errno);
    copied += static_cast<std::uint64_t>(n);
  }
  // The mount may report a failed write only when the file is closed.
  if (const int e = out.close(); e != 0) return fail(e);
  return copied;
}

}  // namespace files

}  // namespace api
