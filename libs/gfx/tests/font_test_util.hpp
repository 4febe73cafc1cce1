#pragma once
// Helpers shared by the font tests: font files, temporary directories, fake
// programs on PATH and environment variables restored after each test.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../src/font/testing.hpp"

namespace font_test {

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string asset(const std::string& name) {
  return std::string(TARN_SOURCE_DIR) + "/assets/fonts/" + name;
}

inline std::vector<std::uint8_t> asset_bytes(const std::string& name) {
  return read_bytes(asset(name));
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A directory removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "font-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // An executable shell script.
  std::string script(const std::string& name, const std::string& body) const {
    const std::string p = file(name);
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable until destroyed.
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 |
         std::uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::int16_t v) {
  b.at(at) = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  b.at(at + 1) = static_cast<std::uint8_t>(v & 0xFF);
}

// Offset of a table of an sfnt file.
inline std::size_t table_offset(const std::vector<std::uint8_t>& b, const char* tag) {
  const std::size_t n = std::size_t{b.at(4)} << 8 | b.at(5);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t rec = 12 + 16 * i;
    if (std::equal(tag, tag + 4, b.begin() + static_cast<std::ptrdiff_t>(rec))) return be32(b, rec + 8);
  }
  throw std::runtime_error(std::string("no table ") + tag);
}

// A copy of a font whose line metrics (hhea and OS/2 typographic) are
// replaced by the given ascender and descender.
inline std::vector<std::uint8_t> with_line_metrics(std::vector<std::uint8_t> b, std::int16_t asc,
                                                   std::int16_t desc) {
  const std::size_t hhea = table_offset(b, "hhea");
  put16(b, hhea + 4, asc);
  put16(b, hhea + 6, desc);
  const std::size_t os2 = table_offset(b, "OS/2");
  put16(b, os2 + 68, asc);
  put16(b, os2 + 70, desc);
  return b;
}

inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A copy of a font whose character map is one format-13 subtable (Windows,
// full Unicode) mapping every character from `first` to `last` to `glyph`.
inline std::vector<std::uint8_t> with_range_cmap(std::vector<std::uint8_t> b, std::uint32_t first,
                                                 std::uint32_t last, std::uint32_t glyph) {
  const std::size_t at = table_offset(b, "cmap");
  const std::uint16_t head[] = {0, 1, 3, 10};
  for (std::size_t i = 0; i < 4; ++i) put16(b, at + 2 * i, static_cast<std::int16_t>(head[i]));
  put32(b, at + 8, 12);
  put16(b, at + 12, 13);
  put16(b, at + 14, 0);
  put32(b, at + 16, 28);  // length of the subtable
  put32(b, at + 20, 0);
  put32(b, at + 24, 1);   // one group
  put32(b, at + 28, first);
  put32(b, at + 32, last);
  put32(b, at + 36, glyph);
  return b;
}

// Resets every process-wide font registry around each test, so that cases
// pass alone and together.
struct ResetFonts {
  ResetFonts() { gfx::font::testing::reset_all(); }
  ~ResetFonts() { gfx::font::testing::reset_all(); }
};

}  // namespace font_test
