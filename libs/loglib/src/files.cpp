/*
 * Wraps the POSIX and stdio calls the log writer needs, so that failures come back as values.
 * LogFile owns one stdio stream and closes it on destruction or when another file is moved in. The
 * free functions create directories, rename without replacing and print to standard error. Error
 * codes are taken from errno straight after the failing call, before another call can change it.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace loglib::files {

std::error_code last_error() { return {errno, std::generic_category()}; }

tarn::Result<LogFile, std::error_code> LogFile::open_append(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return tarn::err(last_error());
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    // Saved before close, which may overwrite errno.
    auto e = last_error();
    ::close(fd);
    return tarn::err(e);
  }
  // setvbuf has to come before the first read or write on the stream.
  std::setvbuf(f, nullptr, _IOLBF, 1024);
  return LogFile(f);
}

LogFile& LogFile::operator=(LogFile&& o) noexcept {
  if (this != &o) {
    if (f_) std::fclose(f_);
    f_ = o.f_;
    o.f_ = nullptr;
  }
  return *this;
}

LogFile::~LogFile() {
  if (f_) std::fclose(f_);
}

std::uint64_t LogFile::size() const {
  struct stat st;
  if (::fstat(::fileno(f_), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool LogFile::write_line(std::string_view line) {
  bool ok = std::fwrite(line.data(), 1, line.size(), f_) == line.size() && std::fputc('\n', f_) != EOF;
  // The stream's error flag is sticky; clearing it keeps one failed write from marking later ones.
  if (!ok) std::clearerr(f_);
  return ok;
}

std::error_code LogFile::flush() {
  if (std::fflush(f_) == 0) return {};
  auto e = last_error();
  std::clearerr(f_);
  return e;
}

namespace {
bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_of(const std::string& p) {
  std::size_t end = p.size();
  while (end > 1 && p[end - 1] == '/') --end;  // "a/b/" names "a/b"
  // Searching from end - 1 skips trailing slashes: for "a/b/" end is 3, the slash found is at 1,
  // and the parent is "a". The path must not be empty, which create_dirs ensures.
  std::size_t slash = p.rfind('/', end - 1);
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return p.substr(0, slash);
}
}  // namespace

std::error_code create_dirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  auto e = last_error();
  if (e.value() == ENOENT) {
    std::string parent = parent_of(dir);
    // The parent of "/" is "/" itself, so this comparison stops the recursion there.
    if (parent.empty() || parent == dir) return e;
    if (auto pe = create_dirs(parent, mode)) return pe;
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    e = last_error();
  }
  // Someone else may have made it, or it was there all along.
  if (is_dir(dir)) return {};
  return e;
}

std::error_code rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  auto e = last_error();
  if (e.value() != EINVAL && e.value() != ENOSYS) return e;
  // A file system without no-replace renames: check first.
  struct stat st;
  // lstat rather than stat, so that a dangling link at the target also counts as existing.
  if (::lstat(to.c_str(), &st) == 0) return {EEXIST, std::generic_category()};
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return last_error();
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace loglib::files
