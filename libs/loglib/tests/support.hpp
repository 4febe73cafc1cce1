#pragma once
// Helpers shared by the logging tests: a scratch directory, files with chosen
// times and contents, and a writer environment with a settable clock.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "loglib/lib.hpp"
#include "writer.hpp"

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "loglib-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets a file's modification time relative to now (negative: in the past).
inline void set_mtime(const std::string& path, long seconds_from_now) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds_from_now));
}

inline int mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A local date and time as the writer's clock reports it.
inline std::tm local(int year, int month, int day, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return tm;
}

// A writer environment whose clock the test sets and whose standard error it
// reads.
class FakeEnv {
 public:
  FakeEnv() {
    env_.local_now = [this] {
      std::lock_guard lock(mu_);
      return now_;
    };
    env_.program = "/opt/tarn/bin/tarnview.bin";
    env_.err = [this](std::string_view s) {
      std::lock_guard lock(mu_);
      err_ += s;
    };
  }
  void set_now(const std::tm& t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  std::string err() {
    std::lock_guard lock(mu_);
    return err_;
  }
  const loglib::WriterEnv& env() const { return env_; }

 private:
  std::mutex mu_;
  std::tm now_ = local(2025, 3, 7, 14, 5, 9);
  std::string err_;
  loglib::WriterEnv env_;
};
