// Line, word and pointer arithmetic on a text as characters.
#include <ui/runtime/editing.hpp>

#include <algorithm>

#include <utf8proc.h>

namespace ui::runtime::editing {

namespace {

bool is_space(char32_t ch) { return char_class(ch) == CharClass::Space; }
bool is_word(char32_t ch) { return char_class(ch) == CharClass::Word; }

}  // namespace

CharClass char_class(char32_t ch) {
  // Unicode files the underscore under connector punctuation, which would end up as Other below;
  // taking it first keeps a name like `a_b` one word.
  if (ch == U'_') return CharClass::Word;
  // The White_Space characters outside the separator categories.
  if ((ch >= 0x09 && ch <= 0x0D) || ch == 0x85) return CharClass::Space;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(ch))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return CharClass::Space;
    // Letters and the marks that combine with them (Devanagari vowel signs
    // and viramas, decomposed accents), so a word never splits inside a
    // written letter; then the numbers.
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return CharClass::Word;
    default:
      return CharClass::Other;
  }
}

// The search begins at i - 1, so a newline at i itself still belongs to the line it ends: in
// "ab\ncd", index 2 gives 0 and index 3 gives 3. Index 0 is handled apart because i - 1 would wrap
// around.
std::size_t line_start(Chars chars, std::size_t i) {
  i = std::min(i, chars.size());
  const std::size_t nl = i == 0 ? Chars::npos : chars.rfind(U'\n', i - 1);
  return nl == Chars::npos ? 0 : nl + 1;
}

std::size_t line_end(Chars chars, std::size_t i) {
  const std::size_t nl = chars.find(U'\n', std::min(i, chars.size()));
  return nl == Chars::npos ? chars.size() : nl;
}

LineCol line_col(Chars chars, std::size_t i) {
  i = std::min(i, chars.size());
  const Chars before = chars.substr(0, i);
  return {static_cast<std::size_t>(std::count(before.begin(), before.end(), U'\n')),
          i - line_start(chars, i)};
}

// Keeps the column where the target line is long enough and else stops at its end: in "abcd\nef",
// stepping down from 3 gives 7. On the first or last line the cursor comes back unchanged. The
// column is derived from `c` each time, so a pass through a short line loses the wider one.
std::size_t line_step(Chars chars, std::size_t c, int dir) {
  c = std::min(c, chars.size());
  const std::size_t col = c - line_start(chars, c);
  std::size_t target = 0;
  if (dir < 0) {
    const std::size_t start = line_start(chars, c);
    if (start == 0) return c;
    // start - 1 is the newline that ends the previous line, so its line start is the one wanted.
    target = line_start(chars, start - 1);
  } else {
    const std::size_t end = line_end(chars, c);
    if (end == chars.size()) return c;
    target = end + 1;
  }
  return std::min(line_end(chars, target), target + col);
}

// Goes back over spaces, then over one run of word characters or one run of other characters,
// never both: from the end of "foo++ " it stops at 3.
std::size_t word_start(Chars chars, std::size_t i) {
  i = std::min(i, chars.size());
  while (i > 0 && is_space(chars[i - 1])) --i;
  if (i == 0) return 0;
  if (is_word(chars[i - 1])) {
    while (i > 0 && is_word(chars[i - 1])) --i;
  } else {
    while (i > 0 && char_class(chars[i - 1]) == CharClass::Other) --i;
  }
  return i;
}

// The mirror of word_start: spaces first, then one run, so from 1 in "a  foo" it gives 6.
std::size_t word_end(Chars chars, std::size_t i) {
  const std::size_t n = chars.size();
  i = std::min(i, n);
  while (i < n && is_space(chars[i])) ++i;
  if (i == n) return n;
  if (is_word(chars[i])) {
    while (i < n && is_word(chars[i])) ++i;
  } else {
    while (i < n && char_class(chars[i]) == CharClass::Other) ++i;
  }
  return i;
}

std::size_t x_to_char(Chars chars, std::size_t s, FontId font, float x) {
  return x_to_char(chars, s, layout::text::measure_for(font), x);
}

std::size_t x_to_char(Chars chars, std::size_t s, const layout::text::Measure& m, float x) {
  const std::size_t n = chars.size();
  s = std::min(s, n);
  std::size_t i = 0;
  // With leading characters scrolled out, the ellipsis is measured in place of character `s`: a
  // click on it gives `s`, and measuring goes on at s + 1.
  if (s > 0) {
    const float ew = m.width(layout::text::ELLIPSIS);
    if (x < ew) return s;
    x -= ew;
    i = s + 1;
  }
  if (i >= n) return n;
  float e = 0;
  for (std::size_t k = i; k < n; ++k) {
    const float w = m.char_width(chars[k]);
    // The middle of a character decides between the positions before and after it: with widths of
    // 1, x = 0.4 gives 0 and x = 0.6 gives 1.
    if (x < e + w / 2) return k;
    e += w;
  }
  return n;
}

}  // namespace ui::runtime::editing
