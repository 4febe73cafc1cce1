// The strict pull reader behind the record decoder. One forward pass over
// the text; failures are thrown as Failure and turned into one text by
// decode_text, so no partly decoded record ever escapes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tarn/decimal.hpp>
#include <tarn/utf8.hpp>

#include "state/types/json_decode.hpp"

namespace state::types::json {

namespace {

// 127 nested containers are accepted and the 128th fails. The limit bounds the recursion of any()
// and of nested records and lists.
constexpr int kMaxDepth = 127;

// How a byte inside a string is handled: 0 copied as is, 1 closing quote,
// 2 escape, 3 control character (refused), 4 start of a multi-byte character.
struct StrClass {
  unsigned char c[256];
};
// The quote and backslash are set after the loop because the loop has already classed them as
// plain bytes.
constexpr StrClass make_str_class() {
  StrClass t{};
  for (int i = 0; i < 256; ++i) {
    t.c[i] = i < 0x20 ? 3 : i >= 0x80 ? 4 : 0;
  }
  t.c[static_cast<unsigned char>('"')] = 1;
  t.c[static_cast<unsigned char>('\\')] = 2;
  return t;
}
constexpr StrClass kStr = make_str_class();

constexpr bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A lexed number: its text and, when it is an integer that fits 64 bits,
// its magnitude.
struct NumText {
  // `start` includes a minus sign and `end` is one past the last character. `mag` has a meaning
  // only while is_int holds: for 1.5 it is left at 1.
  std::size_t start, end;
  std::uint64_t mag;
  bool neg, is_int;  // is_int: no fraction, no exponent, magnitude fits u64
};

struct Num {
  enum Kind { U, I, F } kind;
  std::uint64_t u;
  std::int64_t i;
  double f;
};

// How a found string is described in "invalid type" messages: escaped and
// cut, since it names the value and need not repeat a megabyte of it. An
// unknown enumeration value, by contrast, is quoted as it came.
std::string shown(std::string_view v) {
  constexpr std::size_t kMax = 64;
  std::string out;
  std::size_t end = v.size();
  bool cut = false;
  if (end > kMax) {
    end = tarn::utf8::char_start(v, kMax);
    cut = true;
  }
  for (std::size_t i = 0; i < end; ++i) {
    char c = v[i];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  if (cut) out += "…";
  return out;
}

std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  // Keeps a float recognisable in a message: 5.0 formats as "5" and becomes "5.0". Text with a
  // point or an exponent, such as "1e+20", is left alone.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

std::string describe_num(const Num& n) {
  switch (n.kind) {
    case Num::U: return fmt::format("integer `{}`", n.u);
    case Num::I: return fmt::format("integer `{}`", n.i);
    case Num::F: break;
  }
  return fmt::format("floating point `{}`", float_text(n.f));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The working half of Reader, reaching its private state as a friend. Its functions share pos_,
// the count of bytes consumed, and report errors by throwing with such a count, which describe
// later turns into a line and column.
struct ReaderImpl {
  [[noreturn]] static void fail_at(std::string msg, std::size_t at) { throw Failure{std::move(msg), at}; }
  // An error found after consuming what pos_ counts.
  [[noreturn]] static void fail(const Reader& r, std::string msg) { fail_at(std::move(msg), r.pos_); }
  // An error about the byte at pos_, which counts as read.
  [[noreturn]] static void fail_peek(const Reader& r, std::string msg) {
    // Clamped because at the end of the text there is no byte left to count.
    fail_at(std::move(msg), std::min(r.pos_ + 1, r.s_.size()));
  }
  [[noreturn]] static void fail_eof(const Reader& r, const char* what) {
    fail_at(std::string("EOF while parsing ") + what, r.s_.size());
  }

  // Skips white space and moves pos_ past it, but leaves the byte it returns unconsumed. Going
  // through unsigned char keeps bytes from 0x80 up apart from -1, which means the end.
  static int peek(Reader& r) {
    const std::size_t n = r.s_.size();
    const char* s = r.s_.data();
    std::size_t i = r.pos_;
    while (i < n && is_ws(static_cast<unsigned char>(s[i]))) ++i;
    r.pos_ = i;
    return i < n ? static_cast<unsigned char>(s[i]) : -1;
  }

  static void enter(Reader& r) {
    // Call this while pos_ is still on the opening bracket, so that the error points at it. The
    // caller lowers depth_ again when the container closes; after a throw it stays raised, which
    // does no harm because decode_text drops the reader.
    if (++r.depth_ > kMaxDepth) fail_peek(r, "recursion limit exceeded");
  }

  // ---- literals ----

  static void literal(Reader& r, std::string_view word) {
    const std::size_t n = r.s_.size();
    // pos_ moves after the whole word has matched. What follows the word is left to the caller's
    // next peek, so "truex" passes here and fails there.
    for (std::size_t k = 0; k < word.size(); ++k) {
      std::size_t i = r.pos_ + k;
      if (i >= n) fail_eof(r, "a value");
      if (r.s_[i] != word[k]) fail_at("invalid literal", i + 1);
    }
    r.pos_ += word.size();
  }

  // ---- strings ----

  // Index just past the multi-byte character starting at i, or an error.
  static std::size_t utf8_char(const Reader& r, std::size_t i) {
    const tarn::utf8::Lead l = tarn::utf8::lead(static_cast<unsigned char>(r.s_[i]));
    if (l.len < 2) fail_at("invalid unicode code point", i + 1);
    // Checked before the bytes themselves, so a text cut inside a character is reported as ended,
    // not as invalid.
    if (i + l.len > r.s_.size()) fail_eof(r, "a string");
    const std::size_t ok = tarn::utf8::fitting(r.s_, i, l);
    // `ok` counts the bytes that fit, so the error lands on the first one that does not.
    if (ok < l.len) fail_at("invalid unicode code point", i + ok + 1);
    return i + l.len;
  }

  // `i` is the first hex digit, and pos_ is not touched. "00e9" gives 0xE9.
  static std::uint32_t hex4(const Reader& r, std::size_t i) {
    if (i + 4 > r.s_.size()) fail_eof(r, "a string");
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int h = hex_value(r.s_[i + k]);
      if (h < 0) fail_at("invalid escape", i + k + 1);
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return v;
  }

  // i at a backslash; appends the escaped character, returns the index after it.
  static std::size_t escape(const Reader& r, std::size_t i, std::string& out) {
    if (i + 1 >= r.s_.size()) fail_eof(r, "a string");
    switch (r.s_[i + 1]) {
      case '"': out += '"'; return i + 2;
      case '\\': out += '\\'; return i + 2;
      case '/': out += '/'; return i + 2;
      case 'b': out += '\b'; return i + 2;
      case 'f': out += '\f'; return i + 2;
      case 'n': out += '\n'; return i + 2;
      case 'r': out += '\r'; return i + 2;
      case 't': out += '\t'; return i + 2;
      case 'u': break;
      default: fail_at("invalid escape", i + 2);
    }
    std::uint32_t cp = hex4(r, i + 2);
    std::size_t next = i + 6;
    // A trailing half is legal only right after a leading one, and that case is consumed further
    // down.
    if (cp >= 0xDC00 && cp < 0xE000) fail_at("lone trailing surrogate in hex escape", next);
    if (cp >= 0xD800 && cp < 0xDC00) {
      // A text that simply ends here is cut, not a lone surrogate.
      if (next >= r.s_.size()) fail_eof(r, "a string");
      if (r.s_[next] != '\\') fail_at("lone leading surrogate in hex escape", next);
      if (next + 1 >= r.s_.size()) fail_eof(r, "a string");
      if (r.s_[next + 1] != 'u') fail_at("lone leading surrogate in hex escape", next);
      std::uint32_t low = hex4(r, next + 2);
      if (low < 0xDC00 || low >= 0xE000) fail_at("lone leading surrogate in hex escape", next + 6);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      next += 6;
    }
    tarn::utf8::append(out, cp);
    return next;
  }

  // pos_ at an opening quote. Returns the decoded text: a view into the
  // reply when it has no escapes, otherwise into `buf`.
  static std::string_view string(Reader& r, std::string& buf) {
    // The view lasts as long as `buf` is not written again, so callers that pass scratch_ must
    // finish with it before reading another string. pos_ stays on the opening quote until the
    // closing one is found, which is why errors here give their own index.
    const char* s = r.s_.data();
    const std::size_t n = r.s_.size();
    const std::size_t start = r.pos_ + 1;
    std::size_t i = start;
    std::size_t run = start;  // start of the bytes not yet copied to buf
    bool escaped = false;
    for (;;) {
      // Plain ASCII eight bytes at a time: no quote, backslash, control or high byte.
      while (i + 8 <= n) {
        std::uint64_t w;
        // memcpy allows a load from any address, aligned or not.
        std::memcpy(&w, s + i, 8);
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        std::uint64_t quote = w ^ (ones * '"');
        std::uint64_t bslash = w ^ (ones * '\\');
        // XOR turns a matching byte into zero, and (x - 1) & ~x sets the high bit of a zero byte.
        // Subtracting 0x20 does the same for control characters, and w itself brings in bytes from
        // 0x80 up. A borrow can flag a neighbour as well, but it starts at a byte that is flagged
        // itself, so no special byte is missed and the byte loop below finds the exact place.
        std::uint64_t bad = ((quote - ones) & ~quote) | ((bslash - ones) & ~bslash) | (w - ones * 0x20) | w;
        if (bad & highs) break;
        i += 8;
      }
      while (i < n && kStr.c[static_cast<unsigned char>(s[i])] == 0) ++i;
      if (i >= n) fail_eof(r, "a string");
      switch (kStr.c[static_cast<unsigned char>(s[i])]) {
        case 1:
          r.pos_ = i + 1;
          if (!escaped) return {s + start, i - start};
          buf.append(s + run, i - run);
          return buf;
        case 2:
          if (!escaped) {
            // Cleared at the first escape, since scratch_ may still hold an earlier string. A
            // string without escapes leaves `buf` as it was.
            buf.clear();
            escaped = true;
          }
          // Copies the plain bytes since the last escape in one go. For "ab\ncd" this adds "ab",
          // escape adds the newline, and the closing quote adds "cd".
          buf.append(s + run, i - run);
          i = escape(r, i, buf);
          run = i;
          break;
        case 3:
          fail_at("control character (\\u0000-\\u001F) found while parsing a string", i + 1);
        default:
          // The character is checked but not copied; it stays part of the current run.
          i = utf8_char(r, i);
      }
    }
  }

  // ---- numbers ----

  static NumText scan_number(Reader& r) {
    // pos_ must be on a minus sign or a digit, because the first byte is read without a bounds
    // check. Callers make sure of that with peek.
    const char* s = r.s_.data();
    const std::size_t n = r.s_.size();
    NumText t{r.pos_, 0, 0, false, true};
    std::size_t i = r.pos_;
    if (s[i] == '-') {
      t.neg = true;
      ++i;
    }
    if (i >= n) fail_eof(r, "a value");
    if (s[i] == '0') {
      ++i;
      // A leading zero must stand alone: "01" fails at its second digit, while "0.1" and "0" pass.
      if (i < n && is_digit(s[i])) fail_at("invalid number", i + 1);
    } else if (s[i] >= '1' && s[i] <= '9') {
      std::uint64_t m = 0;
      bool big = false;
      for (; i < n && is_digit(s[i]); ++i) {
        auto d = static_cast<std::uint64_t>(s[i] - '0');
        // Once the magnitude no longer fits, the remaining digits are still scanned so that `end`
        // is right, but they are not added.
        if (big || m > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          big = true;
        } else {
          m = m * 10 + d;
        }
      }
      t.mag = m;
      // 18446744073709551616, one more than 64 bits hold, is still a valid number and goes on as
      // floating point.
      if (big) t.is_int = false;
    } else {
      fail_at("invalid number", i + 1);
    }
    if (i < n && s[i] == '.') {
      ++i;
      if (i >= n) fail_eof(r, "a value");
      if (!is_digit(s[i])) fail_at("invalid number", i + 1);
      while (i < n && is_digit(s[i])) ++i;
      t.is_int = false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= n) fail_eof(r, "a value");
      if (!is_digit(s[i])) fail_at("invalid number", i + 1);
      while (i < n && is_digit(s[i])) ++i;
      t.is_int = false;
    }
    t.end = i;
    r.pos_ = i;
    return t;
  }

  static Num number(Reader& r) {
    NumText t = scan_number(r);
    constexpr std::uint64_t kMinMag = std::uint64_t{1} << 63;
    if (t.is_int) {
      // "-0" counts as unsigned zero, so unsigned fields accept it. "-0.0" is not an integer and
      // keeps its sign below.
      if (!t.neg || t.mag == 0) return {Num::U, t.mag, 0, 0};
      if (t.mag <= kMinMag) {
        // 2^63 has no positive int64 form, so it cannot be cast and then negated like the smaller
        // magnitudes. A negative integer beyond it falls through to floating point.
        std::int64_t v = t.mag == kMinMag ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(t.mag);
        return {Num::I, 0, v, 0};
      }
    }
    // The scan has checked the form. Underflow reads as zero or a
    // subnormal; only overflow is refused.
    const std::size_t digits = t.start + (t.neg ? 1 : 0);
    // The digits are read without their minus sign, which is put back on return.
    const double d = tarn::read_decimal<double>(r.s_.substr(digits, t.end - digits)).value_or(0.0);
    if (std::isinf(d)) fail(r, "number out of range");
    return {Num::F, 0, 0, t.neg ? -d : d};
  }

  // ---- describing a value of the wrong type ----

  [[noreturn]] static void invalid_type(Reader& r, std::string_view expecting) {
    // Scalars are consumed so that the error points past them, while lists and maps are refused at
    // their opening bracket. A malformed value reports its own fault first: "nope" where a boolean
    // is expected gives "invalid literal", not "invalid type".
    int c = peek(r);
    std::string found;
    switch (c) {
      case -1: fail_eof(r, "a value");
      case '"': {
        std::string buf;
        found = fmt::format("string \"{}\"", shown(string(r, buf)));
        break;
      }
      case 't': literal(r, "true"); found = "boolean `true`"; break;
      case 'f': literal(r, "false"); found = "boolean `false`"; break;
      case 'n': literal(r, "null"); found = "null"; break;
      case '[': fail_peek(r, fmt::format("invalid type: sequence, expected {}", expecting));
      case '{': fail_peek(r, fmt::format("invalid type: map, expected {}", expecting));
      default:
        if (c == '-' || is_digit(c)) {
          found = describe_num(number(r));
        } else {
          fail_peek(r, "expected value");
        }
    }
    fail(r, fmt::format("invalid type: {}, expected {}", found, expecting));
  }

  template <class I>
  static I integer(Reader& r, const char* type_name) {
    int c = peek(r);
    if (c != '-' && !is_digit(c)) invalid_type(r, type_name);
    Num n = number(r);
    using L = std::numeric_limits<I>;
    // A number of the wrong size and a number of the wrong form get different messages. For a u32,
    // -5 is an "invalid value" but 1.0 is an "invalid type", even though it is whole.
    switch (n.kind) {
      case Num::U:
        if (n.u <= static_cast<std::uint64_t>(L::max())) return static_cast<I>(n.u);
        break;
      case Num::I:
        if constexpr (L::is_signed) {
          if (n.i >= static_cast<std::int64_t>(L::min())) return static_cast<I>(n.i);
        }
        break;
      case Num::F:
        fail(r, fmt::format("invalid type: {}, expected {}", describe_num(n), type_name));
    }
    fail(r, fmt::format("invalid value: {}, expected {}", describe_num(n), type_name));
  }

  // ---- containers ----

  // Reads `"name":` and returns the name (decoded into buf when it has escapes).
  static std::string_view member_name(Reader& r, std::string& buf) {
    int c = peek(r);
    if (c != '"') {
      if (c == -1) fail_eof(r, "an object");
      fail_peek(r, "key must be a string");
    }
    std::string_view key = string(r, buf);
    c = peek(r);
    if (c != ':') {
      if (c == -1) fail_eof(r, "an object");
      fail_peek(r, "expected `:`");
    }
    ++r.pos_;
    return key;
  }

  // True while another member follows, its name in `key` and its colon read;
  // false after consuming the closing brace. The caller keeps the depth.
  static bool object_next(Reader& r, bool& first, std::string_view& key, std::string& buf) {
    int c = peek(r);
    // Accepts the brace of an empty object, or one that follows a member. A brace right after a
    // comma is caught further down instead.
    if (c == '}') {
      ++r.pos_;
      return false;
    }
    if (!first) {
      if (c != ',') {
        if (c == -1) fail_eof(r, "an object");
        fail_peek(r, "expected `,` or `}`");
      }
      ++r.pos_;
      if (peek(r) == '}') fail_peek(r, "trailing comma");
    }
    first = false;
    key = member_name(r, buf);
    return true;
  }

  // True while another element follows; false after consuming the closing
  // bracket. The caller keeps the depth.
  static bool list_next(Reader& r, bool& first) {
    int c = peek(r);
    if (c == ']') {
      ++r.pos_;
      return false;
    }
    // `first` belongs to the caller, who sets it to true after the opening bracket. It allows one
    // element without a comma before it.
    if (!first) {
      if (c != ',') {
        if (c == -1) fail_eof(r, "a list");
        fail_peek(r, "expected `,` or `]`");
      }
      ++r.pos_;
      if (peek(r) == ']') fail_peek(r, "trailing comma");
    } else if (c == -1) {
      fail_eof(r, "a list");
    }
    first = false;
    return true;
  }

  static void any(Reader& r, nlohmann::json& out) {
    int c = peek(r);
    switch (c) {
      case -1: fail_eof(r, "a value");
      case '{': {
        enter(r);
        ++r.pos_;
        out = nlohmann::json::object();
        bool first = true;
        std::string_view key;
        while (object_next(r, first, key, r.scratch_)) {
          // Repeated keys: the last value wins.
          nlohmann::json& slot = out[std::string(key)];
          // The name was copied into the object before this call, because nested objects decode
          // their own names into the same scratch_ and would overwrite the view.
          any(r, slot);
        }
        --r.depth_;
        return;
      }
      case '[': {
        enter(r);
        ++r.pos_;
        out = nlohmann::json::array();
        bool first = true;
        while (list_next(r, first)) {
          // Adds a placeholder and fills it where it lies. The nested call writes inside that
          // element alone, so the reference from back() stays valid.
          out.push_back(nullptr);
          any(r, out.back());
        }
        --r.depth_;
        return;
      }
      case '"': {
        std::string buf;
        out = std::string(string(r, buf));
        return;
      }
      case 't': literal(r, "true"); out = true; return;
      case 'f': literal(r, "false"); out = false; return;
      case 'n': literal(r, "null"); out = nullptr; return;
      default:
        if (c != '-' && !is_digit(c)) fail_peek(r, "expected value");
        Num n = number(r);
        switch (n.kind) {
          // Kept as an unsigned integer, so values above the int64 range lose no digits.
          case Num::U: out = n.u; return;
          case Num::I: out = n.i; return;
          case Num::F: out = n.f; return;
        }
    }
  }
};

using Impl = ReaderImpl;

void Reader::read(std::uint64_t& v) { v = Impl::integer<std::uint64_t>(*this, "u64"); }
void Reader::read(std::int64_t& v) { v = Impl::integer<std::int64_t>(*this, "i64"); }
void Reader::read(std::uint32_t& v) { v = Impl::integer<std::uint32_t>(*this, "u32"); }
void Reader::read(std::int32_t& v) { v = Impl::integer<std::int32_t>(*this, "i32"); }

void Reader::read(double& v) {
  int c = Impl::peek(*this);
  if (c != '-' && !is_digit(c)) Impl::invalid_type(*this, "f64");
  Num n = Impl::number(*this);
  switch (n.kind) {
    // Integer text is welcome in a double field, but above 2^53 it may round: 9007199254740993
    // becomes 9007199254740992.
    case Num::U: v = static_cast<double>(n.u); return;
    case Num::I: v = static_cast<double>(n.i); return;
    case Num::F: v = n.f; return;
  }
}

void Reader::read(bool& v) {
  int c = Impl::peek(*this);
  if (c == 't') {
    Impl::literal(*this, "true");
    v = true;
  } else if (c == 'f') {
    Impl::literal(*this, "false");
    v = false;
  } else {
    Impl::invalid_type(*this, "a boolean");
  }
}

void Reader::read(std::string& v) {
  if (Impl::peek(*this) != '"') Impl::invalid_type(*this, "a string");
  // Copies the characters, as the view may point into scratch_, which a later string can
  // overwrite.
  v.assign(Impl::string(*this, scratch_));
}

void Reader::read(OptionalJson& v) {
  if (take_null()) {
    v.reset();
    return;
  }
  // Built aside and moved in at the end, so a failure leaves `v` unchanged.
  nlohmann::json j;
  Impl::any(*this, j);
  v.emplace(std::move(j));
}

void Reader::read_any(nlohmann::json& v) { Impl::any(*this, v); }

bool Reader::take_null() {
  // The first letter decides. After an "n" the whole word must match, so "nope" throws rather than
  // returning false.
  if (Impl::peek(*this) != 'n') return false;
  Impl::literal(*this, "null");
  return true;
}

void Reader::begin_list() {
  if (Impl::peek(*this) != '[') Impl::invalid_type(*this, "a sequence");
  // The level opened here is closed by Reader::list_next when it meets the bracket, so a caller
  // must keep calling that until it returns false.
  Impl::enter(*this);
  ++pos_;
}

bool Reader::list_next(bool& first) {
  if (Impl::list_next(*this, first)) return true;
  --depth_;
  return false;
}

void Reader::read_record(const RecordDesc& d, void* record) {
  const std::size_t nf = d.fields.size();  // at most MAX_FIELDS
  int c = Impl::peek(*this);
  if (c == '{') {
    Impl::enter(*this);
    ++pos_;
    // Bit k stands for field k; the limit on the field count keeps the shifts in range.
    std::uint64_t met = 0;
    std::size_t hint = 0;  // members usually come in declaration order
    bool first = true;
    std::string_view key;
    while (Impl::object_next(*this, first, key, scratch_)) {
      std::size_t idx = nf;
      // After field k the next guess is k + 1, so members in declaration order need one comparison
      // each. Other orders fall back to the scan, and an unknown key leaves the guess where it
      // was.
      if (hint < nf && d.fields[hint].key == key) {
        idx = hint;
      } else {
        for (std::size_t k = 0; k < nf; ++k) {
          if (d.fields[k].key == key) {
            idx = k;
            break;
          }
        }
      }
      if (idx == nf) {
        // Unknown members are ignored, but their syntax is still checked.
        skip_value();
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << idx;
      // Refused before the second value is read, so it cannot overwrite the first.
      if (met & bit) Impl::fail(*this, fmt::format("duplicate field `{}`", d.fields[idx].key));
      met |= bit;
      hint = idx + 1;
      // `key` must not be used after this call: nested reads may reuse the buffer behind it.
      d.fields[idx].read(*this, record);
    }
    --depth_;
    for (std::size_t k = 0; k < nf; ++k) {
      // Absent fields under the other rules keep what the record held on entry, which is the
      // value-initialised state when decode_text created it.
      if (!(met & (std::uint64_t{1} << k)) && d.fields[k].rule == Rule::Required) {
        Impl::fail(*this, fmt::format("missing field `{}`", d.fields[k].key));
      }
    }
    return;
  }
  if (c == '[') {
    Impl::enter(*this);
    ++pos_;
    bool first = true;
    std::size_t k = 0;
    for (; k < nf; ++k) {
      // Calls the inner list_next, which leaves depth_ alone, so both endings below lower it
      // themselves.
      if (!Impl::list_next(*this, first)) break;
      d.fields[k].read(*this, record);
    }
    if (k < nf) {
      --depth_;
      // Looks at each field left, not just the next, because a field that must be present can
      // follow one that may be left out. With three fields and one element given, the message says
      // "invalid length 1".
      for (std::size_t j = k; j < nf; ++j) {
        if (d.fields[j].rule == Rule::Required || d.fields[j].rule == Rule::Optional) {
          Impl::fail(*this, fmt::format("invalid length {}, expected struct {} with {} elements", k,
                                        d.name, nf));
        }
      }
      return;
    }
    c = Impl::peek(*this);
    if (c == ']') {
      ++pos_;
      --depth_;
      return;
    }
    // All fields are filled, so a comma here means either an extra element or a trailing comma,
    // and both get this message.
    if (c == ',') Impl::fail_peek(*this, "trailing characters");
    if (c == -1) Impl::fail_eof(*this, "a list");
    Impl::fail_peek(*this, "expected `,` or `]`");
  }
  Impl::invalid_type(*this, fmt::format("struct {}", d.name));
}

std::size_t Reader::read_enum(std::span<const std::string_view> values) {
  auto match = [&](std::string_view v) -> std::size_t {
    for (std::size_t k = 0; k < values.size(); ++k) {
      // The position in the list is the result, and read_value casts it straight to the
      // enumeration. The listed names must therefore follow the enumerators' numeric values,
      // counting from 0.
      if (values[k] == v) return k;
    }
    std::string expected;
    if (values.size() == 1) {
      expected = fmt::format("`{}`", values[0]);
    } else if (values.size() == 2) {
      expected = fmt::format("`{}` or `{}`", values[0], values[1]);
    } else {
      expected = "one of ";
      for (std::size_t k = 0; k < values.size(); ++k) {
        if (k) expected += ", ";
        expected += fmt::format("`{}`", values[k]);
      }
    }
    Impl::fail(*this, fmt::format("unknown variant `{}`, expected {}", v, expected));
  };
  int c = Impl::peek(*this);
  if (c == '"') return match(Impl::string(*this, scratch_));
  if (c == '{') {
    // The one-member form {"value": null}.
    Impl::enter(*this);
    ++pos_;
    // The name is matched before its value is looked at, so an unknown name is reported even when
    // the value is wrong too.
    std::size_t k = match(Impl::member_name(*this, scratch_));
    if (!take_null()) Impl::invalid_type(*this, "unit");
    c = Impl::peek(*this);
    if (c != '}') {
      if (c == -1) Impl::fail_eof(*this, "an object");
      Impl::fail_peek(*this, "expected `}`");
    }
    ++pos_;
    --depth_;
    return k;
  }
  if (c == -1) Impl::fail_eof(*this, "a value");
  Impl::fail_peek(*this, "expected value");
}

void Reader::skip_value() {
  // Open levels as bits (1 = object), on the heap: the depth is unbounded.
  std::vector<bool> open;
  std::string buf;
  std::string_view key;
  for (;;) {
    // One value starts here.
    bool first = false;
    int c = Impl::peek(*this);
    switch (c) {
      case -1: Impl::fail_eof(*this, "a value");
      case '{':
      case '[':
        ++pos_;
        open.push_back(c == '{');
        // Lets the loop below accept an immediate closing bracket, or a first element with no
        // comma before it.
        first = true;
        break;
      case '"': Impl::string(*this, buf); break;
      case 't': Impl::literal(*this, "true"); break;
      case 'f': Impl::literal(*this, "false"); break;
      case 'n': Impl::literal(*this, "null"); break;
      default:
        if (c != '-' && !is_digit(c)) Impl::fail_peek(*this, "expected value");
        // Checks the form without converting, so 1e999 passes in a skipped member though a double
        // field would refuse it.
        Impl::scan_number(*this);
    }
    // Close levels until one goes on with another value.
    for (;;) {
      if (open.empty()) return;
      // For an object this also consumes the next name and colon, so the outer loop resumes
      // exactly at a value.
      const bool more = open.back() ? Impl::object_next(*this, first, key, buf) : Impl::list_next(*this, first);
      if (more) break;
      open.pop_back();
      // The enclosing container has now had an element, so a comma must come before its next one.
      // In {"a":[],"b":1} closing the list leads to the comma before "b".
      first = false;
    }
  }
}

void Reader::finish() {
  if (Impl::peek(*this) != -1) Impl::fail_peek(*this, "trailing characters");
}

std::string Reader::describe(const Failure& f) const {
  std::size_t at = std::min(f.at, s_.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (s_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", f.message, line, at - line_start);
}

}  // namespace state::types::json
