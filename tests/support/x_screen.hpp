#pragma once
// What window tests on a real X server share: an Xvfb of the test's own, so
// that no window of a test running beside it covers this one, and the
// screen read back through xwd as 0x00RRGGBB pixels.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tarn::testing {

// A private X server for one test, started with -displayfd. It dies with
// the test process, and holds none of the test's output open (a test runner
// waits for the output to close).
class PrivateX {
 public:
  explicit PrivateX(const char* screen = "1280x1024x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-cc", "4", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    std::size_t n = 0;
    while (n < sizeof buf - 1) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;  // a server that does not start in time is not used
      const ssize_t r = read(fds[0], buf + n, sizeof buf - 1 - n);
      if (r <= 0) break;
      n += static_cast<std::size_t>(r);
      if (std::memchr(buf, '\n', n)) break;
    }
    close(fds[0]);
    if (n > 0 && buf[0] >= '0' && buf[0] <= '9') display_ = ":" + std::string(buf, std::strcspn(buf, "\n"));
  }
  ~PrivateX() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The root window's dump as xwd writes it.
inline std::vector<unsigned char> xwd_dump(const std::string& display) {
  std::vector<unsigned char> bytes;
  FILE* p = popen(("xwd -root -silent -display " + display).c_str(), "r");
  if (!p) return bytes;
  unsigned char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  pclose(p);
  return bytes;
}

// The root window as 0x00RRGGBB pixels.
struct Shot {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return px[std::size_t{y} * width + x]; }
  bool operator==(const Shot&) const = default;
};

// The pixels of an xwd dump of a TrueColor or DirectColor screen of depth
// 24; none for any other kind of dump.
inline std::optional<Shot> decode_xwd(const std::vector<unsigned char>& bytes) {
  auto field = [&](std::size_t i) -> std::uint32_t {  // the header is big-endian
    const std::size_t o = i * 4;
    if (o + 4 > bytes.size()) return 0;
    return std::uint32_t{bytes[o]} << 24 | std::uint32_t{bytes[o + 1]} << 16 | std::uint32_t{bytes[o + 2]} << 8 |
           bytes[o + 3];
  };
  const std::uint32_t header = field(0), format = field(2), width = field(4), height = field(5);
  // 32-bit words, or packed 24-bit pixels when xwd merges windows of several
  // visuals (it then describes the image as DirectColor).
  const std::uint32_t byte_order = field(7), bpp = field(11), line = field(12);
  const std::uint32_t red = field(14), green = field(15), blue = field(16), ncolors = field(19);
  const std::uint32_t step = bpp / 8;
  if (format != 2 || (step != 3 && step != 4) || line < width * step || red != 0xFF0000 || green != 0xFF00 ||
      blue != 0xFF)
    return std::nullopt;
  const std::size_t data = std::size_t{header} + std::size_t{ncolors} * 12;
  if (bytes.size() < data + std::size_t{line} * height) return std::nullopt;
  Shot s{width, height, std::vector<std::uint32_t>(std::size_t{width} * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* b = bytes.data() + data + std::size_t{y} * line + std::size_t{x} * step;
      const unsigned char* lsb = byte_order == 0 ? b : b + step - 1;
      const int dir = byte_order == 0 ? 1 : -1;
      const std::uint32_t v = std::uint32_t{lsb[0]} | std::uint32_t{lsb[dir]} << 8 | std::uint32_t{lsb[2 * dir]} << 16;
      s.px[std::size_t{y} * width + x] = v & 0xFFFFFF;
    }
  }
  return s;
}

inline std::optional<Shot> screenshot(const std::string& display) { return decode_xwd(xwd_dump(display)); }

}  // namespace tarn::testing
