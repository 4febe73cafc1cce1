/*
 * Parses SVG path data into a path of move, line, quadratic, cubic and close commands. The text is
 * decoded to characters once and a cursor runs over them; parse loops over commands, reading
 * arguments through number, pair and flag, which skip leading separators. Coordinates are made
 * absolute as they are read, arcs become cubics, and a small state carries the current point and
 * the last control points from one command to the next. The first error ends the parse and drops
 * the partial path; Path::svg turns its message into an InvalidInput error.
 */
#include <gfx/svg.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <tarn/fminmax.hpp>
#include <tarn/saturate.hpp>
#include <tarn/text.hpp>
#include <tarn/utf8.hpp>

namespace gfx::svg {

using geom::Path;
using geom::PathCmd;
using geom::Vec2;

namespace {

bool is_separator(char32_t c) { return c == ',' || tarn::text::is_whitespace(c); }

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Converts a gathered number: sign? (digits ("." digits*)? | "." digits)
// ([eE] sign? digits)?, to the nearest float; too large becomes infinite.
std::optional<float> to_float(const std::string& s) {
  std::size_t i = 0;
  const bool negative = i < s.size() && s[i] == '-';
  // std::from_chars takes no plus sign, so the sign is skipped here and put back on the result.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
      // Stops growing long before it can overflow, which leaves room to add the magnitude below;
      // further digits are still counted and consumed.
      if (exponent < LLONG_MAX / 20) exponent = exponent * 10 + (s[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  float value = 0;
  const char* first = s.data() + mantissa;
  const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Decimal magnitude of the leading significant digit decides between
    // overflow (infinite) and underflow (zero).
    long long magnitude = 0;
    // 12e40 has magnitude 2, and 2 + 40 is positive, so it becomes infinite. 0.001e-60 has its
    // first significant digit at index 4, so its magnitude is -(4 - 1 - 1) = -2, and -62 gives
    // zero.
    std::size_t k = mantissa;
    while (k < mantissa_end && (s[k] == '0' || s[k] == '.')) ++k;
    if (k < mantissa + int_digits) {
      magnitude = static_cast<long long>(mantissa + int_digits - k);
    } else {
      magnitude = -static_cast<long long>(k - mantissa - int_digits - 1);
    }
    value = magnitude + exponent > 0 ? INFINITY : 0.0f;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The state a command reads and leaves for the next one.
struct State {
  Path path;
  Vec2 cur;
  Vec2 start;
  // Absolute; meaningful only while cubic is set, that is right after a C or S.
  Vec2 last_c2;
  bool cubic = false;
  // Absolute; meaningful only while quad is set, right after a Q or T.
  Vec2 last_q;
  bool quad = false;
};

Vec2 reflect(Vec2 about, Vec2 p) { return {2 * about.x - p.x, 2 * about.y - p.y}; }

// Finds the centre and the start and end angles of the ellipse from its two end points, then adds
// one cubic per piece. It reads st.cur as the start and leaves it alone; the caller moves it.
void append_arc(State& st, float rx, float ry, float degrees, bool large_arc, bool sweep, Vec2 p) {
  const Vec2 p0 = st.cur;
  // A vanishing radius or equal end points would divide by zero further down, so they become a
  // line.
  if (std::fabs(rx) < 0.000001f || std::fabs(ry) < 0.000001f || (p.x == p0.x && p.y == p0.y)) {
    st.path.cmds.push_back(PathCmd::LineTo{p});
    return;
  }
  const float phi = degrees * 0.017453292f;
  const float sin_phi = std::sin(phi), cos_phi = std::cos(phi);
  rx = std::fabs(rx);
  ry = std::fabs(ry);

  // Half the chord, turned into the ellipse's own axes: with the midpoint as origin the ends are
  // (x1, y1) and (-x1, -y1).
  const float dx = (p0.x - p.x) / 2, dy = (p0.y - p.y) / 2;
  const float x1 = cos_phi * dx + sin_phi * dy;
  const float y1 = -sin_phi * dx + cos_phi * dy;

  // Above 1 the radii are too short to span the ends and both grow by the same factor. Radii of 1
  // with ends 4 apart give 4, so they double and the centre falls on the midpoint.
  const float lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    const float grow = std::sqrt(lambda);
    rx *= grow;
    ry *= grow;
  }

  const float rx2 = rx * rx, ry2 = ry * ry, x12 = x1 * x1, y12 = y1 * y1;
  const float num = rx2 * ry2 - rx2 * y12 - ry2 * x12;
  // After growing, num should be 0 but rounding may leave it slightly negative, which would make
  // the square root NaN.
  float coef = std::sqrt(tarn::fmax(num, 0.0f) / (rx2 * y12 + ry2 * x12));
  // Two ellipses fit the ends; the flags choose on which side of the chord the centre lies.
  if (large_arc == sweep) coef = -coef;
  const float cxp = coef * rx * y1 / ry;
  const float cyp = -coef * ry * x1 / rx;

  const float cx = cos_phi * cxp - sin_phi * cyp + (p0.x + p.x) / 2;
  const float cy = sin_phi * cxp + cos_phi * cyp + (p0.y + p.y) / 2;

  const float theta1 = std::atan2((y1 - cyp) / ry, (x1 - cxp) / rx);
  const float theta2 = std::atan2((-y1 - cyp) / ry, (-x1 - cxp) / rx);
  float delta = theta2 - theta1;
  // The plain difference of the angles may run the wrong way round; a full turn corrects it. From
  // 3 to -3 is -6, which becomes about 0.283 when sweep is set.
  if (sweep && delta < 0) {
    delta += 6.2831855f;
  } else if (!sweep && delta > 0) {
    delta -= 6.2831855f;
  }

  // Quarter turns at most per piece; a NaN sweep gives one piece.
  int n = tarn::sat_cast<int>(std::ceil(std::fabs(delta) / 1.5707964f));
  n = n < 1 ? 1 : (n > 4 ? 4 : n);
  const float step = delta / static_cast<float>(n);
  // Handle length, as a share of the derivative, that makes a cubic follow an arc of this angle:
  // about 0.5523 for a quarter turn. It takes the sign of step, so both directions work.
  const float k = 1.3333334f * std::tan(step / 4);

  auto point = [&](float t) {
    const float ct = std::cos(t), st_ = std::sin(t);
    return Vec2{cx + rx * cos_phi * ct - ry * sin_phi * st_,
                cy + rx * sin_phi * ct + ry * cos_phi * st_};
  };
  auto deriv = [&](float t) {
    const float ct = std::cos(t), st_ = std::sin(t);
    return Vec2{-rx * cos_phi * st_ - ry * sin_phi * ct, -rx * sin_phi * st_ + ry * cos_phi * ct};
  };
  float theta = theta1;
  for (int i = 0; i < n; ++i) {
    const float next = theta + step;
    const Vec2 e0 = point(theta), d0 = deriv(theta);
    const Vec2 e1 = point(next), d1 = deriv(next);
    st.path.cmds.push_back(PathCmd::CubicTo{
        {e0.x + k * d0.x, e0.y + k * d0.y}, {e1.x - k * d1.x, e1.y - k * d1.y}, e1});
    theta = next;
  }
}

}  // namespace

// Each byte of a malformed sequence is one character, as the rest of the
// library counts text.
Parser::Parser(std::string_view text) : chars_(tarn::utf8::decode_all(text, tarn::utf8::Invalid::Byte)) {}

void Parser::skip_separators() {
  while (pos_ < chars_.size() && is_separator(chars_[pos_])) ++pos_;
}

tarn::Result<float, std::string> Parser::number() {
  skip_separators();
  const std::size_t start = pos_;
  std::string gathered;
  if (pos_ < chars_.size() && (chars_[pos_] == '+' || chars_[pos_] == '-')) {
    gathered += static_cast<char>(chars_[pos_++]);
  }
  bool dot = false;
  while (pos_ < chars_.size()) {
    const char32_t c = chars_[pos_];
    // A second dot or a sign ends the number, so '1.5.5' reads as 1.5 and .5, and '10-5' as 10 and
    // -5.
    if (is_digit(c) || (c == '.' && !dot)) {
      dot = dot || c == '.';
      gathered += static_cast<char>(c);
      ++pos_;
    } else if (c == 'e' || c == 'E') {
      gathered += static_cast<char>(c);
      ++pos_;
      if (pos_ < chars_.size() && (chars_[pos_] == '+' || chars_[pos_] == '-')) {
        gathered += static_cast<char>(chars_[pos_++]);
      }
    } else {
      break;
    }
  }
  if (auto v = to_float(gathered)) return *v;
  return tarn::err(fmt::format("bad number at char {}: '{}'", start, gathered));
}

// Takes a single character, unlike number(), because flags may be written without separators: in
// '0150 20' the flags are 0 and 1 and the point is 50, 20.
tarn::Result<bool, std::string> Parser::flag() {
  skip_separators();
  if (pos_ >= chars_.size()) return tarn::err(std::string("expected arc flag, got end of input"));
  const char32_t c = chars_[pos_];
  if (c == '0' || c == '1') {
    ++pos_;
    return c == '1';
  }
  return tarn::err(fmt::format("expected arc flag, got '{}'", tarn::utf8::encode(c)));
}

tarn::Result<Vec2, std::string> Parser::pair() {
  auto x = number();
  if (!x) return tarn::err(std::move(x).error());
  auto y = number();
  if (!y) return tarn::err(std::move(y).error());
  return Vec2{*x, *y};
}

tarn::Result<Path, std::string> Parser::parse() && {
  State st;
  std::optional<char32_t> last;
#define TRY_INTO(var, expr)                              \
  auto var##_r = (expr);                                 \
  if (!var##_r) return tarn::err(std::move(var##_r).error()); \
  const auto var = *var##_r

  for (;;) {
    skip_separators();
    if (pos_ >= chars_.size()) return std::move(st.path);
    const char32_t next = chars_[pos_];
    char32_t cmd = 0;
    if (is_ascii_letter(next)) {
      cmd = next;
      ++pos_;
      last = cmd;
    } else if (!last) {
      return tarn::err(
          fmt::format("path data must start with a command, got '{}'", tarn::utf8::encode(next)));
    } else if (*last == 'Z' || *last == 'z') {
      // Z takes no arguments, so repeating it would never move the cursor and the loop would not
      // end.
      return tarn::err(
          fmt::format("unexpected '{}' after Z at char {}", tarn::utf8::encode(next), pos_));
    } else {
      cmd = *last;
    }

    const bool relative = cmd >= 'a' && cmd <= 'z';
    // Copied before st.cur moves, so all points of one command share it: from (10, 10), 'c 1 0 2 0
    // 3 0' gives (11, 10), (12, 10) and (13, 10).
    const Vec2 base = relative ? st.cur : Vec2{0, 0};
    auto at = [&](Vec2 v) { return Vec2{base.x + v.x, base.y + v.y}; };
    // Stored in the state at the end of the round, so any other command clears them and a
    // following S or T starts from the current point.
    bool cubic = false, quad = false;

    switch (cmd) {
      case 'M':
      case 'm': {
        TRY_INTO(v, pair());
        const Vec2 p = at(v);
        st.path.cmds.push_back(PathCmd::MoveTo{p});
        st.cur = st.start = p;
        // Further pairs after a move are lines: 'M 0 0 10 0 10 10' is one move and two lines.
        last = relative ? U'l' : U'L';
        break;
      }
      case 'L':
      case 'l': {
        TRY_INTO(v, pair());
        st.cur = at(v);
        st.path.cmds.push_back(PathCmd::LineTo{st.cur});
        break;
      }
      case 'H':
      case 'h': {
        TRY_INTO(x, number());
        st.cur = {relative ? st.cur.x + x : x, st.cur.y};
        st.path.cmds.push_back(PathCmd::LineTo{st.cur});
        break;
      }
      case 'V':
      case 'v': {
        TRY_INTO(y, number());
        st.cur = {st.cur.x, relative ? st.cur.y + y : y};
        st.path.cmds.push_back(PathCmd::LineTo{st.cur});
        break;
      }
      case 'C':
      case 'c': {
        TRY_INTO(c1, pair());
        TRY_INTO(c2, pair());
        TRY_INTO(v, pair());
        st.last_c2 = at(c2);
        st.cur = at(v);
        st.path.cmds.push_back(PathCmd::CubicTo{at(c1), st.last_c2, st.cur});
        cubic = true;
        break;
      }
      case 'S':
      case 's': {
        TRY_INTO(c2, pair());
        TRY_INTO(v, pair());
        // Has to be worked out before last_c2 and cur are overwritten.
        const Vec2 r = st.cubic ? reflect(st.cur, st.last_c2) : st.cur;
        st.last_c2 = at(c2);
        st.cur = at(v);
        st.path.cmds.push_back(PathCmd::CubicTo{r, st.last_c2, st.cur});
        cubic = true;
        break;
      }
      case 'Q':
      case 'q': {
        TRY_INTO(c, pair());
        TRY_INTO(v, pair());
        st.last_q = at(c);
        st.cur = at(v);
        st.path.cmds.push_back(PathCmd::QuadTo{st.last_q, st.cur});
        quad = true;
        break;
      }
      case 'T':
      case 't': {
        TRY_INTO(v, pair());
        // The implied control point is kept for the next T: after 'M0 0 Q5 5 10 0', 'T20 0' uses
        // (15, -5).
        st.last_q = st.quad ? reflect(st.cur, st.last_q) : st.cur;
        st.cur = at(v);
        st.path.cmds.push_back(PathCmd::QuadTo{st.last_q, st.cur});
        quad = true;
        break;
      }
      case 'A':
      case 'a': {
        TRY_INTO(rx, number());
        TRY_INTO(ry, number());
        TRY_INTO(angle, number());
        TRY_INTO(large_arc, flag());
        TRY_INTO(sweep, flag());
        TRY_INTO(v, pair());
        const Vec2 p = at(v);
        append_arc(st, rx, ry, angle, large_arc, sweep, p);
        // The parsed end, not the computed one, which may differ by rounding.
        st.cur = p;
        break;
      }
      case 'Z':
      case 'z':
        st.path.cmds.push_back(PathCmd::Close{});
        // A relative command after the close is measured from the start of the subpath.
        st.cur = st.start;
        break;
      default:
        return tarn::err(fmt::format("unsupported path command '{}'", tarn::utf8::encode(cmd)));
    }
    st.cubic = cubic;
    st.quad = quad;
  }
#undef TRY_INTO
}

}  // namespace gfx::svg

namespace gfx::geom {

error::Result<Path> Path::svg(std::string_view text) {
  auto r = svg::Parser(text).parse();
  if (!r) return tarn::err(error::Error::InvalidInput(std::move(r).error()));
  return std::move(r).value();
}

}  // namespace gfx::geom
