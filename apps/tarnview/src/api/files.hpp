#pragma once
// Local files of the two uploads. Internal to the monitor client.
#include <cstdint>
#include <string>
#include <utility>

#include <tarn/result.hpp>

namespace api::files {

// An open file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  // Closes now; the error number of a failed close, else 0.
  int close() noexcept;
  void reset() noexcept { close(); }

 private:
  int fd_ = -1;
};

struct Source {
  Fd fd;
  std::uint64_t size = 0;
};

// Opens a local file to be sent or copied. Only a regular file is taken: it
// is opened without waiting (a FIFO would block until a writer came) and
// checked before anything else happens. Errors: "open {}: {}",
// "stat {}: {}", "open {}: not a regular file".
tarn::Result<Source, std::string> open_source(const std::string& path);

// Copies a local file into `folder` as `name`, never replacing anything: the
// destination is created exclusively, and removed again when the copy fails.
// The bytes copied, or "{name} already exists in this folder", an error of
// open_source, "create {}: {}" or "copy {}: {}".
tarn::Result<std::uint64_t, std::string> copy_into(const std::string& folder, const std::string& name,
                                                   const std::string& local_path);

}  // namespace api::files
