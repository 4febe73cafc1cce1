#pragma once
// The parser of SVG path data (the notation of a path's "d" attribute).
// Path::svg runs it and wraps a failure as InvalidInput.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gfx/geom.hpp>
#include <tarn/result.hpp>

namespace gfx::svg {

class Parser {
 public:
  // Positions in messages count characters (Unicode scalar values) from 0.
  explicit Parser(std::string_view text);

  // The whole parse; consumes the parser.
  tarn::Result<geom::Path, std::string> parse() &&;
  // Skips separators and reads one number.
  tarn::Result<float, std::string> number();
  // Skips separators and reads one arc flag, "0" or "1", consumed alone.
  tarn::Result<bool, std::string> flag();

 private:
  void skip_separators();
  tarn::Result<geom::Vec2, std::string> pair();

  std::u32string chars_;
  std::size_t pos_ = 0;
};

}  // namespace gfx::svg
