#pragma once
// File-system helpers of the log writer.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include <tarn/result.hpp>

namespace loglib::files {

// The system's text for the last error (errno).
std::error_code last_error();

// A log file opened for appending, line-buffered through a 1024-byte buffer,
// so every complete line reaches the file as soon as it is written.
class LogFile {
 public:
  static tarn::Result<LogFile, std::error_code> open_append(const std::string& path);
  LogFile(LogFile&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
  LogFile& operator=(LogFile&& o) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // The file's size at the moment of the call, 0 when it cannot be read.
  std::uint64_t size() const;
  bool write_line(std::string_view line);
  std::error_code flush();

 private:
  explicit LogFile(std::FILE* f) : f_(f) {}
  std::FILE* f_;
};

// Creates `dir` and its missing ancestors with `mode` (before the umask);
// directories that exist are left as they are. An empty path is a no-op.
std::error_code create_dirs(const std::string& dir, mode_t mode);

// Renames `from` to `to` only when `to` does not exist (EEXIST otherwise).
std::error_code rename_noreplace(const std::string& from, const std::string& to);

// Writes the text to standard error as it is.
void write_stderr(std::string_view text);

}  // namespace loglib::files
