/*
 * Builds the text a user sees for each kind of command-line failure and picks near names to
 * suggest. CommandError::message() visits the stored alternative with Message, whose overloads
 * assemble the text through the append helpers. For an unknown flag or subcommand, closest()
 * lower-cases the input and each candidate by code point, then compares them by substring and edit
 * distance. Flag suggestions go through find_suggestions(), which adds the dashes, while
 * subcommand suggestions use closest() directly.
 */
#include <command/error.hpp>

#include <algorithm>
#include <cstddef>
#include <string>

#include <fmt/core.h>
#include <tarn/utf8.hpp>
#include <utf8proc.h>

namespace command::error {
namespace {

// Both ends of a range are included, so a single code point is written as {x, x}.
bool in_ranges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

// The Cased property: the cased letter categories plus Other_Lowercase and
// Other_Uppercase.
bool is_cased(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      break;
  }
  // Characters that count as cased though their general category is none of the three above, such
  // as the Roman numerals at 0x2160 to 0x217F.
  return in_ranges(c, {{0xAA, 0xAA},         {0xBA, 0xBA},         {0x2B0, 0x2B8},
                       {0x2C0, 0x2C1},       {0x2E0, 0x2E4},       {0x345, 0x345},
                       {0x37A, 0x37A},       {0x10FC, 0x10FC},     {0x1D2C, 0x1D6A},
                       {0x1D78, 0x1D78},     {0x1D9B, 0x1DBF},     {0x2071, 0x2071},
                       {0x207F, 0x207F},     {0x2090, 0x209C},     {0x2160, 0x217F},
                       {0x24B6, 0x24E9},     {0x2C7C, 0x2C7D},     {0xA69C, 0xA69D},
                       {0xA770, 0xA770},     {0xA7F2, 0xA7F4},     {0xA7F8, 0xA7F9},
                       {0xAB5C, 0xAB5F},     {0xAB69, 0xAB69},     {0x10780, 0x10780},
                       {0x10783, 0x10785},   {0x10787, 0x107B0},   {0x107B2, 0x107BA},
                       {0x1E030, 0x1E06D},   {0x1F130, 0x1F149},   {0x1F150, 0x1F169},
                       {0x1F170, 0x1F189}});
}

// The Case_Ignorable property: marks, format characters, modifier letters
// and symbols, and the word-internal punctuation (apostrophes, periods,
// colons, middle dots).
bool is_case_ignorable(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  // Punctuation that the categories above do not cover. The apostrophe 0x27 is here so that it
  // does not end a word.
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x55F: case 0x5F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
    case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Whether, skipping case-ignorable characters, the next character is cased.
template <class It>
bool case_ignorable_then_cased(It it, It end) {
  while (it != end && is_case_ignorable(*it)) ++it;
  // The skip comes first, so a character that is both ignorable and cased, such as the modifier
  // letter 0x2B0, is passed over and never decides the answer.
  return it != end && is_cased(*it);
}

// Full lower-casing. utf8proc maps one code point to one; the full mapping
// differs for capital I with dot above (two code points) and for capital
// sigma, which is final sigma at the end of a word.
std::u32string to_lower(std::string_view text) {
  const std::u32string s = tarn::utf8::decode_all(text);
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c == 0x130) {
      // One character becomes two here, so the result can be longer than the input; the reserve
      // above is only a starting size.
      out += U"i\u0307";
    } else if (c == 0x3A3) {
      // The reverse iterator starts at s[i - 1] and walks back, the forward one starts at s[i +
      // 1]. In "ΟΔΟΣ" the sigma at 3 has a cased letter before it and none after, so it becomes
      // 0x3C2; a sigma standing alone has none before and becomes 0x3C3.
      const bool final = case_ignorable_then_cased(s.rbegin() + (s.size() - i), s.rend()) &&
                         !case_ignorable_then_cased(s.begin() + i + 1, s.end());
      out.push_back(final ? 0x3C2 : 0x3C3);
    } else {
      out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

// Edit distance in code points, keeping one row of the table: after round i, row[j] is the cost of
// turning the first i characters of a into the first j of b. A swap of neighbours costs two, so
// "hlep" to "help" gives 2.
std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous round's row[j - 1], which the loop has already overwritten by the time it
    // is needed.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({up + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The candidates close to `input`, in byte order, at most three.
std::vector<std::string> closest(std::string_view input, const std::vector<std::string>& candidates) {
  const std::u32string in = to_lower(input);
  std::vector<std::string> out;
  for (const auto& cand : candidates) {
    const std::u32string c = to_lower(cand);
    // Containment either way is enough at any length, and an empty input is contained in every
    // candidate. The distance limit does not scale with length: two names of at most two
    // characters are always close, as "ab" and "xy" differ by 2.
    const bool close = c.find(in) != std::u32string::npos || in.find(c) != std::u32string::npos ||
                       levenshtein(in, c) < 3;
    if (close) out.push_back(cand);
  }
  // Sorting before the cut means the three kept are the first in byte order, not the nearest. The
  // order uses the original spelling, so ASCII capitals come before small letters.
  std::stable_sort(out.begin(), out.end());
  if (out.size() > 3) out.resize(3);
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Each item brings its own line break in front, so the text ends without one, as message()
// promises; the title must carry its leading break itself.
void append_list(std::string& out, std::string_view title, std::string_view indent,
                 const std::vector<std::string>& items) {
  out += title;
  for (const auto& item : items) {
    out += '\n';
    out += indent;
    out += item;
  }
}

void append_suggestions(std::string& out, const std::vector<std::string>& suggestions) {
  if (!suggestions.empty()) out += fmt::format("\n  Did you mean: {}", join(suggestions, ", "));
}

// Needs an overload for every alternative of CommandError::Variant; std::visit does not compile if
// one is missing.
struct Message {
  std::string operator()(const CommandError::MissingRequiredFlag& e) const {
    return fmt::format(
        "Missing required flag '--{}' (or '-{}') for command '{}'\n  Description: {}\n"
        "  Usage: --{} <value>  or  -{} <value>",
        e.long_name, e.short_name, e.command, e.help, e.long_name, e.short_name);
  }
  std::string operator()(const CommandError::UnknownFlag& e) const {
    std::string out = fmt::format("Error: Unknown flag '{}' for command '{}'", e.flag, e.command);
    if (!e.available.empty()) {
      // The available names must come without dashes, because both this indent and
      // find_suggestions() put "--" in front.
      append_list(out, "\n  Available flags:", "    --", e.available);
      append_suggestions(out, find_suggestions(e.flag, e.available));
    }
    return out;
  }
  std::string operator()(const CommandError::MissingSubcommand& e) const {
    std::string out = fmt::format("Command '{}' requires a subcommand", e.command);
    if (!e.available.empty()) append_list(out, "\n  Available subcommands:", "    ", e.available);
    out += fmt::format("\n  Use '{} --help' for more information", e.command);
    return out;
  }
  std::string operator()(const CommandError::UnknownSubcommand& e) const {
    std::string out =
        fmt::format("Unknown subcommand '{}' for command '{}'", e.subcommand, e.command);
    if (!e.available.empty()) {
      append_list(out, "\n  Available subcommands:", "    ", e.available);
      append_suggestions(out, closest(e.subcommand, e.available));
    }
    return out;
  }
  std::string operator()(const CommandError::WrongPositionalCount& e) const {
    std::string out =
        fmt::format("Command '{}' expects {} positional argument(s), but {} were provided",
                    e.command, e.expected, e.provided);
    // The counts are unsigned, so the subtraction is done only when it cannot wrap: 3 expected and
    // 1 provided gives "Missing 2 argument(s)".
    if (e.provided < e.expected)
      out += fmt::format("\n  Missing {} argument(s)", e.expected - e.provided);
    else
      out += "\n  Too many arguments provided";
    return out;
  }
  std::string operator()(const CommandError::FlagParse& e) const {
    return fmt::format("Failed to parse flag '{}': {}", e.argument, e.message);
  }
  std::string operator()(const CommandError::Execution& e) const { return e.message; }
};

}  // namespace

std::string CommandError::message() const { return std::visit(Message{}, value_); }

std::vector<std::string> find_suggestions(std::string_view input,
                                          const std::vector<std::string>& candidates) {
  std::vector<std::string> out = closest(input, candidates);
  // Added after matching, since the dashes would otherwise count as two edits against each
  // candidate.
  for (auto& s : out) s.insert(0, "--");
  return out;
}

}  // namespace command::error
