// The config page in the terminal: its states, the form filled from the
// loaded settings, the cache line, the buttons and the fields' keys.
#include "view_support.hpp"

namespace {

using namespace view_test;

struct Size {
  std::uint32_t cols, rows;
};
constexpr Size SIZES[] = {{100, 30}, {70, 25}};

// The intervals 15 and 45 differ from the placeholder texts 10 and 30, so a test can tell a real
// value from a placeholder. The evict buffer of 2.5 is the one size that needs decimals and shows
// as "2.50".
types::RemoteConfig settings() {
  types::RemoteConfig c;
  c.remote_sync_interval_secs = 15;
  c.local_sync_interval_secs = 45;
  c.cache_dir = "/var/cache/tarnwell";
  c.cache_target_gb = 8;
  c.cache_max_gb = 16;
  c.cache_evict_buffer_gb = 2.5;
  return c;
}

// The form is filled from the same settings that are marked as loaded, so it starts out unedited,
// and tests set `edited` themselves when they need it.
TarnviewApp config_app() {
  TarnviewApp a = bare_app();
  a.page = Page::Config;
  a.remote_config = Loadable<types::RemoteConfig>::Loaded{settings()};
  a.config_form = types::ConfigForm::from_config(settings());
  return a;
}

// With no config set, the page shows the loading text. A failed load shows its own error text and
// a retry button, which sends the general refresh message rather than one for the config alone.
TEST(ViewConfig, States) {
  for (Size s : SIZES) {
    TarnviewApp absent = bare_app();
    absent.page = Page::Config;
    Screen sa(std::move(absent), s.cols, s.rows);
    sa.show();
    EXPECT_TRUE(sa.has("loading config")) << sa.dump();

    TarnviewApp failed = bare_app();
    failed.page = Page::Config;
    failed.remote_config = Loadable<types::RemoteConfig>::Failed{"HTTP 401"};
    Screen sf(std::move(failed), s.cols, s.rows);
    sf.show();
    SCOPED_TRACE(sf.dump());
    EXPECT_TRUE(sf.has("Config unavailable"));
    EXPECT_TRUE(sf.has("HTTP 401"));
    EXPECT_EQ(sf.route_click(id("retry-config")), std::vector<Msg>{Msg::Refresh{}});
  }
}

TEST(ViewConfig, FormFromLoadedSettings) {
  for (Size s : SIZES) {
    Screen sc(config_app(), s.cols, 40);
    sc.show();
    SCOPED_TRACE(sc.dump());
    for (std::string_view t : {"sync intervals", "cache policy", "remote sync interval (secs)",
                               "local sync interval (secs)", "cache target (GB)", "cache max (GB)",
                               "evict buffer (GB)", "15", "45", "16", "2.50", "reset", "save"})
      EXPECT_TRUE(sc.has(t)) << t;
    // Without loaded statistics the cache size is "?".
    EXPECT_TRUE(sc.has("cache dir: /var/cache/tarnwell · currently using ?"));
  }
  TarnviewApp a = config_app();
  types::Stats st;
  // Three times 1024 squared, so the size reads exactly 3.0 MB with no rounding involved.
  st.cache_size_bytes = 3 * 1024 * 1024;
  a.stats = Loadable<types::Stats>::Loaded{st};
  Screen sc(std::move(a), 100, 40);
  sc.show();
  EXPECT_TRUE(sc.has("currently using 3.0 MB")) << sc.dump();
}

TEST(ViewConfig, PlaceholdersShowOnlyForEmptyFields) {
  TarnviewApp a = config_app();
  // The field is cleared directly rather than by key presses, so `edited` has to be set by hand on
  // the next line.
  a.config_form.remote_sync.clear();
  a.config_form.edited = true;
  Screen sc(std::move(a), 100, 40);
  sc.show();
  SCOPED_TRACE(sc.dump());
  const int r = sc.row_of("remote sync interval (secs)");
  // Stops the test when the label is not found, since a negative row cast to an unsigned index
  // would read far outside `lines`.
  ASSERT_GE(r, 0);
  // The value sits on the same row as its label, so searching that single line ties the 10 to this
  // field.
  EXPECT_NE(sc.lines[static_cast<std::size_t>(r)].find("10"), std::string::npos);
  const int l = sc.row_of("local sync interval (secs)");
  // The local field holds 45, so its placeholder 30 must not be drawn.
  EXPECT_EQ(sc.lines[static_cast<std::size_t>(l)].find("30"), std::string::npos);
}

// Save and reset are active together, when the form is edited and no save is running. A rejected
// save leaves both active, so the user can correct the value and try again.
TEST(ViewConfig, Buttons) {
  struct Case {
    const char* name;
    bool edited, saving;
    std::optional<std::string> error;
    bool active;
  };
  const Case cases[] = {
      {"untouched", false, false, std::nullopt, false},
      {"edited", true, false, std::nullopt, true},
      {"saving", true, true, std::nullopt, false},
      {"rejected", true, false, "remote sync interval (secs): not a whole number", true},
  };
  for (const Case& c : cases) {
    TarnviewApp a = config_app();
    a.config_form.edited = c.edited;
    a.config_form.saving = c.saving;
    a.config_form.save_error = c.error;
    Screen sc(std::move(a), 100, 40);
    sc.show();
    SCOPED_TRACE(std::string(c.name) + "\n" + sc.dump());
    EXPECT_EQ(sc.has("saving..."), c.saving);
    // An inactive save button has no clickable area at all, so it is checked by its rectangle.
    // Reset is checked by whether a click produces a message.
    EXPECT_EQ(sc.rect_of(id("cfg-save")).has_value(), c.active);
    EXPECT_EQ(sc.route_click(id("cfg-reset")).empty(), !c.active);
    if (c.active) {
      EXPECT_EQ(sc.route_click(id("cfg-save")), std::vector<Msg>{Msg::ConfigSave{}});
      EXPECT_EQ(sc.route_click(id("cfg-reset")), std::vector<Msg>{Msg::ConfigReset{}});
    }
    if (c.error) {
      EXPECT_TRUE(sc.has(*c.error));
      // The error must stand out in the theme's danger colour, taken from the same light or dark
      // setting the app was drawn with.
      EXPECT_TRUE(same(sc.color_of(*c.error), ui::runtime::Theme::for_light(sc.app().light).danger));
    }
  }
}

// Enter submits from a field although the form is unedited, while the save button would be
// inactive in that state. The ids are listed in the order of the form's field indexes, so position
// `i` is also the index the input message must carry.
TEST(ViewConfig, FieldsEditAndSubmit) {
  Screen sc(config_app(), 100, 40);
  sc.show();
  const char* const ids[] = {"cfg-remote", "cfg-local", "cfg-target", "cfg-max", "cfg-buffer"};
  for (std::uint8_t i = 0; i < 5; ++i) {
    // The click gives the field focus, and the frame has to be processed before the next key, or
    // the 7 would not reach this field.
    sc.frame(sc.click_on(id(ids[i])));
    auto msgs = sc.route(ch('7'));
    ASSERT_EQ(msgs.size(), 1u) << ids[i];
    // The type is checked first because `std::get` throws when the message holds another
    // alternative.
    ASSERT_TRUE(msgs[0].is<Msg::ConfigInput>());
    EXPECT_EQ(std::get<Msg::ConfigInput>(msgs[0].v).index, i);
    // Enter in a field saves even before any edit.
    EXPECT_EQ(sc.route(key(KeyCode::Enter)), std::vector<Msg>{Msg::ConfigSave{}});
  }
}

}  // namespace
