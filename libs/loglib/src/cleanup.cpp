/*
 * Deletes log files from one directory in two passes over a single listing, first by age and then
 * by total size. list_candidates reads paths, sizes and times once, and the list is then sorted
 * oldest first. The age pass drops entries from that list, so the size pass adds up and deletes
 * only from what remains. Failed age deletions go to the given sink, which the shorter overload
 * binds to standard error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <tarn/utf8.hpp>

#include "files.hpp"
#include "loglib/lib.hpp"
#include "writer.hpp"

namespace loglib {

namespace {

struct Candidate {
  std::string path;
  std::uint64_t size;
  timespec mtime;
};

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Names the library gives its files: daily and rotated files, and numbered
// copies such as "x.jsonl.1".
bool is_log_name(std::string_view name) {
  // The length test must come before substr: for a shorter name, size() - 6 would wrap round and
  // substr would throw.
  bool daily = name.find("-logs-") != std::string_view::npos && name.size() >= 6 &&
               name.substr(name.size() - 6) == ".jsonl";
  return daily || name.find(".jsonl.") != std::string_view::npos;
}

std::vector<Candidate> list_candidates(const std::string& dir) {
  std::vector<Candidate> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string path = it->path().string();
    const std::string name = it->path().filename().string();
    if (!tarn::utf8::valid(name) || !is_log_name(name)) continue;
    struct stat target;
    // stat follows links, so a link to a regular file passes while a directory with a matching
    // name is left out.
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
    // Size and time come from the entry itself, as listed.
    struct stat own;
    if (::lstat(path.c_str(), &own) != 0) continue;
    out.push_back({path, static_cast<std::uint64_t>(own.st_size), own.st_mtim});
  }
  return out;
}

// The age cutoff, or nothing when it would fall before representable time.
std::optional<timespec> cutoff_for(std::uint64_t max_age_days) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::uint64_t day = 86'400;
  using S = decltype(now.tv_sec);
  const auto lowest = std::numeric_limits<S>::min();
  // Dividing the maximum instead of multiplying the argument keeps the product below from
  // overflowing; too large an age means no cutoff and no age pass.
  if (max_age_days > static_cast<std::uint64_t>(std::numeric_limits<S>::max()) / day) return std::nullopt;
  const auto age = static_cast<S>(max_age_days * day);
  if (now.tv_sec < lowest + age) return std::nullopt;
  now.tv_sec -= age;
  return now;
}

}  // namespace

void cleanup_logs(const std::string& dir, std::uint64_t max_age_days, std::uint64_t max_total_size,
                  const ErrSink& err) {
  std::vector<Candidate> files = list_candidates(dir);
  std::stable_sort(files.begin(), files.end(),
                   [](const Candidate& a, const Candidate& b) { return earlier(a.mtime, b.mtime); });

  if (auto cutoff = cutoff_for(max_age_days)) {
    std::erase_if(files, [&](const Candidate& c) {
      if (!earlier(c.mtime, *cutoff)) return false;
      if (::unlink(c.path.c_str()) != 0)
        err(fmt::format("failed to delete old log file: {}\n", files::last_error().message()));
      // The entry leaves the list even when unlink failed, so the size pass neither counts it nor
      // tries it again.
      return true;
    });
  }

  std::uint64_t total = 0;
  for (const auto& c : files) total += c.size;
  for (const auto& c : files) {
    if (total <= max_total_size) break;
    // Only a successful deletion lowers the total. Sizes 400, 300 and 500 with a limit of 700 go
    // from 1200 to 800 to 500, and the newest file stays.
    if (::unlink(c.path.c_str()) == 0) total -= std::min(c.size, total);
  }
}

void cleanup_logs(const std::string& dir, std::uint64_t max_age_days, std::uint64_t max_total_size) {
  cleanup_logs(dir, max_age_days, max_total_size, files::write_stderr);
}

}  // namespace loglib
