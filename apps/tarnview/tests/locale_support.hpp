#pragma once
// A locale with a decimal comma for the duration of a test: de_DE.UTF-8,
// compiled with localedef into a scratch folder that LOCPATH names (the
// system need not have it generated). Tests skip when it cannot be made.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace locale_test {

class CommaLocale {
 public:
  CommaLocale() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnview-locale-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir_ + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return;
    // Only a locale that really changes strtod shows anything.
    active_ = std::strtod("1.5", nullptr) == 1.0;
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::string dir_;
  bool active_ = false;
};

}  // namespace locale_test

// Skips the test when no comma locale could be made.
#define TARN_WITH_COMMA_LOCALE(name)                                                         \
  locale_test::CommaLocale name;                                                             \
  if (!name.active()) GTEST_SKIP() << "no locale with a decimal comma (localedef de_DE)"
