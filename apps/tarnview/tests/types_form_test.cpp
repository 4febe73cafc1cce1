/*
 * Checks the settings form from both ends: numbers parsed from typed text, and a loaded config
 * turned into field texts and back into the JSON body to be sent. Small builders make a config or
 * a form from the values under test, and each table row then runs through the same parser or
 * `to_body` call. A form built from a config also carries that config in `loaded`, which lets
 * `to_body` return exact values where the visible text was rounded. Forms built from bare strings
 * leave `loaded` at its default.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "locale_support.hpp"
#include "state/types/form.hpp"

namespace st = state::types;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the three sizes vary between tests. The intervals and paths are fixed, so later checks can
// rely on 10 and 30 seconds.
st::RemoteConfig config(double target, double max, double evict) {
  st::RemoteConfig c;
  c.remote_sync_interval_secs = 10;
  c.local_sync_interval_secs = 30;
  c.cache_dir = "/cache";
  c.mount_point = "/mnt";
  c.cache_target_gb = target;
  c.cache_max_gb = max;
  c.cache_evict_buffer_gb = evict;
  return c;
}

st::ConfigForm form(const char* remote, const char* local, const char* target, const char* max,
                    const char* evict) {
  st::ConfigForm f;
  f.remote_sync = remote;
  f.local_sync = local;
  f.cache_target = target;
  f.cache_max = max;
  f.evict_buffer = evict;
  return f;
}

// Folds both outcomes into one string, so a failed conversion shows its message in the comparison
// instead of reading an absent body. The replace handler keeps `dump` from throwing on invalid
// UTF-8.
std::string body_text(const st::ConfigForm& f) {
  auto r = f.to_body();
  if (!r) return "error: " + r.error();
  return r->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(TypesForm, ParseU64) {
  const struct {
    const char* in;
    std::optional<std::uint64_t> out;
  } cases[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"\u00a0\u300042\u2029", 42},
      {"-1", std::nullopt},
      {"4 2", std::nullopt},
      {"+", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1.0", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"++1", std::nullopt},
      {"１", std::nullopt},  // a full-width digit is not an ASCII digit
  };
  for (const auto& c : cases) {
    // A fresh list for each input, so an error from one row cannot satisfy or spoil the next.
    std::vector<std::string> errors;
    EXPECT_EQ(st::parse_u64(c.in, "remote sync interval", errors), c.out) << c.in;
    if (c.out) {
      EXPECT_TRUE(errors.empty()) << c.in;
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{"remote sync interval: not a whole number"}) << c.in;
    }
  }
}

// The same whole table holds in every locale.
void check_parse_f64() {
  // A result out of range is no error: 1e400 becomes infinity and 1e-400 becomes zero, with the
  // sign kept. The exponent alone does not decide it, since 0.00012e312 is the finite 1.2e308.
  // Values below the normal range, such as 4.5e-320, must survive too.
  const struct {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {"2.5", 2.5},       {" 1e3 ", 1000.0}, {".5", 0.5},        {"5.", 5.0},
      {"-0", -0.0},       {"+1E-2", 0.01},   {"inf", kInf},      {"-Infinity", -kInf},
      {"INF", kInf},      {"1e400", kInf},   {"1e-400", 0.0},    {"0.1", 0.1},
      {"1.5e400", kInf},  {"-.5e999", -kInf}, {"2.5e-400", 0.0}, {"-0.0001e-321", -0.0},
      {"0.00012e312", 1.2e308}, {"4.5e-320", 4.5e-320},
      {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
      {".", std::nullopt},   {"e5", std::nullopt},   {"1e", std::nullopt},  {"- 1", std::nullopt},
      {"infx", std::nullopt}, {"1_000", std::nullopt}, {"1 000", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    auto v = st::parse_f64(c.in, "cache max", errors);
    EXPECT_EQ(v, c.out) << c.in;
    if (c.out) {
      // -0.0 compares equal to 0.0, so the equality check alone would miss a lost sign.
      EXPECT_EQ(std::signbit(*v), std::signbit(*c.out)) << c.in;
      EXPECT_TRUE(errors.empty()) << c.in;
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{"cache max: not a number"}) << c.in;
    }
  }
  std::vector<std::string> errors;
  // NaN is unequal to itself and cannot sit in the table, which compares by equality.
  auto nan = st::parse_f64(" NaN ", "x", errors);
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(TypesForm, ParseF64) { check_parse_f64(); }

// strtod reads "1.5e400" as 1 where the decimal mark is a comma.
TEST(TypesForm, ParseF64UnderACommaLocale) {
  TARN_WITH_COMMA_LOCALE(locale);
  check_parse_f64();
  auto f = form("1", "1", "1", "1.5e400", "2.5e-400");
  // Read as 1, the max would equal the target and the body would be built. The error therefore
  // shows that the whole text was parsed to infinity. The evict buffer's 2.5e-400 becomes zero and
  // adds no error of its own.
  EXPECT_EQ(f.to_body().error(), "cache max: not a number");
}

TEST(TypesForm, FromConfig) {
  // Whole sizes print without decimals and others with two. The whole ones are limited to the
  // unsigned 64-bit range, so -3 gives "0" and 1e20 gives the largest integer, but -2.5 keeps its
  // sign.
  const struct {
    double v;
    const char* text;
  } sizes[] = {
      {10.0, "10"}, {2.5, "2.50"}, {0.333, "0.33"}, {0.0, "0"},     {-3.0, "0"},
      {-2.5, "-2.50"}, {1e20, "18446744073709551615"}, {kNaN, "NaN"}, {kInf, "inf"}, {-kInf, "-inf"},
  };
  for (const auto& s : sizes) EXPECT_EQ(st::size_text(s.v), s.text) << s.v;

  const auto c = config(10.0, 2.5, 0.333);
  const auto f = st::ConfigForm::from_config(c);
  EXPECT_EQ(f.remote_sync, "10");
  EXPECT_EQ(f.local_sync, "30");
  EXPECT_EQ(f.cache_target, "10");
  EXPECT_EQ(f.cache_max, "2.50");
  EXPECT_EQ(f.evict_buffer, "0.33");
  EXPECT_EQ(f.loaded, c);
  EXPECT_FALSE(f.save_error.has_value());
  EXPECT_FALSE(f.edited);
  EXPECT_FALSE(f.saving);
}

// The index order is remote sync, local sync, target, max, evict buffer. An index past the end
// gives null, and the pointer for a valid one refers to the form's own string, so writing through
// it changes the field.
TEST(TypesForm, FieldsByIndex) {
  auto f = form("a", "b", "c", "d", "e");
  const char* want[] = {"a", "b", "c", "d", "e"};
  for (std::size_t i = 0; i < st::ConfigForm::kFieldCount; ++i) EXPECT_EQ(*f.field(i), want[i]);
  EXPECT_EQ(f.field(5), nullptr);
  *f.field(3) = "x";
  EXPECT_EQ(f.cache_max, "x");
}

TEST(TypesForm, BodyText) {
  // Sizes are written as floating-point numbers, hence 1.0 for a typed "1", while intervals stay
  // integers. The keys come out in alphabetical order because the JSON library's default object
  // type sorts them.
  EXPECT_EQ(body_text(form("10", "30", "5", "10", "1")),
            "{\n"
            "  \"cache_evict_buffer_gb\": 1.0,\n"
            "  \"cache_max_gb\": 10.0,\n"
            "  \"cache_target_gb\": 5.0,\n"
            "  \"local_sync_interval_secs\": 30,\n"
            "  \"remote_sync_interval_secs\": 10\n"
            "}");
}

// Intervals are raised to at least 1 and negative sizes to 0. A max of 0 switches off the
// comparison with the target, so a target of 20 passes; -1 is raised to 0 and behaves the same.
// Parse errors are joined in field order, and an unreadable max is reported without a cross-field
// error.
TEST(TypesForm, ToBody) {
  const struct {
    st::ConfigForm f;
    const char* want;  // a body member's value, or the error text
    const char* member;
  } cases[] = {
      {form("10", "30", "20", "10", "1"), "error: cache target exceeds cache max", nullptr},
      {form("10", "30", "20", "0", "1"), "0.0", "cache_max_gb"},
      {form("10", "30", "20", "-1", "1"), "0.0", "cache_max_gb"},
      {form("0", "30", "1", "2", "1"), "1", "remote_sync_interval_secs"},
      {form("5", "0", "1", "2", "1"), "1", "local_sync_interval_secs"},
      {form("5", "1", "-3", "2", "1"), "0.0", "cache_target_gb"},
      {form("5", "1", "1", "2", "-0"), "0.0", "cache_evict_buffer_gb"},
      {form(" 5 ", "+1", " 1.5", "2 ", "1e-1"), "1.5", "cache_target_gb"},
      // Sizes that are not finite cannot be sent and fail like their parse.
      {form("5", "1", "nan", "2", "1"), "error: cache target: not a number", nullptr},
      {form("5", "1", "1", "inf", "1"), "error: cache max: not a number", nullptr},
      {form("5", "1", "inf", "1e999", "-inf"),
       "error: cache target: not a number; cache max: not a number; evict buffer: not a number", nullptr},
      {form("5", "1", "abc", "2", "x"), "error: cache target: not a number; evict buffer: not a number",
       nullptr},
      {form("-1", "x", "a", "b", "c"),
       "error: remote sync interval: not a whole number; local sync interval: not a whole number; "
       "cache target: not a number; cache max: not a number; evict buffer: not a number",
       nullptr},
      {form("1", "1", "30", "x", "1"), "error: cache max: not a number", nullptr},
  };
  for (const auto& c : cases) {
    auto r = c.f.to_body();
    // A null `member` marks a row that must fail.
    if (!c.member) {
      ASSERT_FALSE(r.ok()) << c.want;
      EXPECT_EQ("error: " + r.error(), c.want);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.want << " " << r.error();
    // Comparing the dumped text also checks the number type: an integer 0 would print as 0, not
    // 0.0.
    EXPECT_EQ((*r)[c.member].dump(), c.want) << c.member;
    EXPECT_EQ(r->size(), 5u);
  }
}

TEST(TypesForm, UntouchedSizesKeepTheirLoadedValues) {
  const auto c = config(0.333, 2.5, 0.125);
  auto f = st::ConfigForm::from_config(c);
  auto r = f.to_body();
  ASSERT_TRUE(r.ok());
  // The field shows "0.33", yet the body carries 0.333. Saving a form nobody edited must not round
  // the stored sizes to two decimals.
  EXPECT_EQ((*r)["cache_target_gb"].get<double>(), 0.333);
  EXPECT_EQ((*r)["cache_max_gb"].get<double>(), 2.5);
  EXPECT_EQ((*r)["cache_evict_buffer_gb"].get<double>(), 0.125);
  EXPECT_EQ((*r)["remote_sync_interval_secs"], 10);

  // An edited size is sent as typed.
  f.cache_target = "0.34";
  EXPECT_EQ((*f.to_body())["cache_target_gb"].get<double>(), 0.34);
  // Typed back to what the form showed, it is the loaded value again.
  f.cache_target = "0.33";
  EXPECT_EQ((*f.to_body())["cache_target_gb"].get<double>(), 0.333);
  // A refresh of `loaded` alone changes what an untouched text stands for.
  f.loaded = config(0.336, 2.5, 0.125);
  // 0.336 would be shown as "0.34", so the field's "0.33" no longer matches the loaded value and
  // is parsed as typed.
  EXPECT_EQ((*f.to_body())["cache_target_gb"].get<double>(), 0.33);

  // The cross-field test sees the values that would be sent.
  auto g = st::ConfigForm::from_config(config(10.004, 10.001, 0));
  // Both sizes show as "10.00", so comparing the parsed texts would find them equal. The error can
  // only come from the loaded 10.004 and 10.001.
  EXPECT_EQ(g.cache_target, g.cache_max);
  EXPECT_EQ(g.to_body().error(), "cache target exceeds cache max");

  // A whole size beyond the integer range keeps its value too.
  auto big = st::ConfigForm::from_config(config(1, 1e20, 0));
  // The field shows 18446744073709551615, the limit of the integer text. Parsing that would send
  // about 1.8e19 instead of 1e20.
  EXPECT_EQ((*big.to_body())["cache_max_gb"].get<double>(), 1e20);

  // A loaded value that is not finite still cannot be sent.
  auto bad = st::ConfigForm::from_config(config(kNaN, 2, 1));
  EXPECT_EQ(bad.cache_target, "NaN");
  EXPECT_EQ(bad.to_body().error(), "cache target: not a number");
}

}  // namespace
