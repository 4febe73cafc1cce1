// Start-up: the application object with and without a saved account, the
// login, the monitor from the command line or the environment, and the
// choice of backend.
#include <filesystem>
#include <fstream>
#include <map>

#include "app_support.hpp"
#include "launch.hpp"

namespace {

using namespace app_test;
using tarnview::Backend;
using V = std::vector<std::string>;

// Saves `accounts` with the first one active.
void save_accounts(const Home& home, const std::vector<api::accounts::Account>& accounts) {
  api::accounts::AccountsFile f;
  f.accounts = accounts;
  // An empty list leaves no account active; front() on an empty vector would be undefined
  // behaviour.
  if (!accounts.empty()) f.active = accounts.front().url;
  // The folder has to exist first: ofstream creates files but no directories, and a failed open
  // would pass silently here.
  std::filesystem::create_directories(home.path() + "/.tarnwell");
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before an application reads it.
  std::ofstream(home.path() + "/.tarnwell/accounts.json") << *api::accounts::render(f);
}

// Builds a lookup over a fixed map in place of the process environment. The lambda holds its own
// copy, so it stays valid after the argument is gone; a name that is not in the map gives nullopt.
tarnview::EnvFn env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Startup, WithoutASavedAccountTheLoginFormShows) {
  // Home must come before the application, which looks for saved accounts under HOME when it is
  // constructed.
  Home home;
  TarnviewApp a(true);
  EXPECT_TRUE(a.light);
  EXPECT_TRUE(a.show_stats);
  EXPECT_FALSE(a.api.has_value());
  ASSERT_TRUE(a.login.has_value());
  EXPECT_EQ(a.login->url, "http://localhost:18081");
  EXPECT_EQ(a.login->url.size(), 22u);
  EXPECT_TRUE(a.login->password.empty());
  EXPECT_EQ(a.login->status, state::LoginStatus());
  EXPECT_TRUE(a.ui_font.has_value());
  EXPECT_FALSE(a.stats.has_value());
  EXPECT_TRUE(a.browser.path.empty());
  // settle runs at least one frame, so this also covers what a tick does while there is no
  // connection.
  settle(a);
  EXPECT_EQ(a.events_rx.size(), 0u);
}

TEST(Startup, TheSavedAccountConnectsAtOnce) {
  Home home;
  Monitor monitor;
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  save_accounts(home, {{monitor.url(), ""}});
  TarnviewApp a(false);
  EXPECT_FALSE(a.login.has_value());
  ASSERT_TRUE(a.api.has_value());
  // The saved account leads to no credentials here; the header check at the end confirms the same
  // for what is really sent.
  EXPECT_FALSE(a.api->auth().has_value());
  // Every first data set counts as requested before its result comes.
  EXPECT_TRUE(a.stats && a.transfers && a.overview_activity && a.jobs_activity && a.remote_config);
  ASSERT_EQ(a.browser.path.size(), 1u);
  EXPECT_EQ(a.browser.path[0].name, "root");
  ASSERT_TRUE(pump(a, [&] { return first_results_in(a); }));
  // Five requests stand for six pending parts: both activity sets are already marked above, yet a
  // single activity request is expected.
  EXPECT_EQ(seen(monitor), first_requests());
  for (const json& r : monitor.requests()) EXPECT_FALSE(r.at("headers").contains("authorization"));
}

TEST(Startup, ConnectReplacesTheConnection) {
  Home home;
  Monitor first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  save_accounts(home, {{first.url(), "pw"}});
  TarnviewApp a(false);
  // No frame has run yet, so nothing from the first connection has been applied when the second
  // replaces it.
  a.connect(second.url(), std::string_view("secret"));
  EXPECT_EQ(a.api->base(), second.url());
  EXPECT_EQ(a.api->auth(), api::basic_auth("secret"));
  // Waits for the workers of both connections, since the count behind settle is not tied to one
  // monitor. Both logs are therefore complete when they are read.
  settle(a);
  // The settings of the first were already asked for: not again.
  EXPECT_EQ(seen(first), first_requests());
  // Four of the usual five: the first connection already marked remote_config as requested, so GET
  // /api/config is left out.
  EXPECT_EQ(seen(second), sorted({"GET /api/stats", "GET /api/transfers", "GET /api/activity?page=1&limit=50",
                                  "GET /api/children?ino=1"}));
}

TEST(Startup, SetApiKeepsSettingsAlreadyAnswered) {
  Home home;
  Monitor monitor;
  ASSERT_TRUE(monitor.ok());
  // Each round builds a new application but shares the monitor, which is why its log is cleared
  // before set_api.
  for (bool loaded : {true, false}) {
    TarnviewApp a = TarnviewApp::disconnected();
    if (loaded) {
      a.remote_config = state::Loadable<state::types::RemoteConfig>::Loaded{{}};
    } else {
      // A failure counts as an answer too, so a new connection does not ask for the settings
      // again.
      a.remote_config = state::Loadable<state::types::RemoteConfig>::Failed{"x"};
    }
    monitor.clear();
    a.set_api(api::Api(monitor.url(), std::nullopt, a.events_tx));
    settle(a);
    const V s = seen(monitor);
    EXPECT_EQ(std::count(s.begin(), s.end(), "GET /api/config"), 0) << loaded;
    // Five first requests less the one for the settings make 4, which shows that the rest were
    // still sent.
    EXPECT_EQ(s.size(), 4u);
  }
}

// Logging in saves the account as the active one; the next start connects
// to it without asking.
TEST(Startup, LoginSavesAndTheNextStartReloads) {
  Home home;
  Monitor monitor({"--password", "pw"});
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  TarnviewApp a(false);
  ASSERT_TRUE(a.login.has_value());
  a.update(Msg::LoginUrl{" \t "});
  a.update(Msg::LoginSubmit{});
  // The error is there before any frame runs: a blank address is refused inside update itself.
  EXPECT_EQ(*a.login->status.error(), "server URL is required");
  // Gives a request started by mistake time to reach the monitor, so that the empty log below
  // means something.
  settle(a);
  EXPECT_TRUE(monitor.requests().empty());

  // The added slash is dropped on the way: the toast and the reloaded base address below both
  // equal monitor.url().
  a.update(Msg::LoginUrl{monitor.url() + "/"});
  a.update(Msg::LoginPassword{"wrong"});
  a.update(Msg::LoginSubmit{});
  EXPECT_TRUE(a.login->status.is_connecting());
  a.update(Msg::LoginSubmit{});  // ignored while connecting
  ASSERT_TRUE(pump(a, [&] { return !a.login->status.is_connecting(); }));
  ASSERT_NE(a.login->status.error(), nullptr);
  EXPECT_EQ(*a.login->status.error(), "HTTP 401: invalid credentials");
  // Two submits but one request, which proves that the second had no effect.
  EXPECT_EQ(monitor.requests().size(), 1u);

  // Only the password is sent again; the form kept the address through the failed attempt.
  a.update(Msg::LoginPassword{"pw"});
  a.update(Msg::LoginSubmit{});
  // The form stays until the server accepts the login, so its absence marks success.
  ASSERT_TRUE(pump(a, [&] { return !a.login.has_value(); }));
  EXPECT_EQ(last_toast(a), "connected to " + monitor.url());
  ASSERT_TRUE(pump(a, [&] { return first_results_in(a); }));
  EXPECT_TRUE(a.stats->loaded());

  monitor.clear();
  TarnviewApp again(false);
  EXPECT_FALSE(again.login.has_value());
  ASSERT_TRUE(again.api.has_value());
  EXPECT_EQ(again.api->base(), monitor.url());
  // Address and password both come from the accounts file here, as this second application was
  // given neither.
  EXPECT_EQ(again.api->auth(), api::basic_auth("pw"));
  ASSERT_TRUE(pump(again, [&] { return first_results_in(again); }));
  EXPECT_TRUE(again.stats->loaded());
  EXPECT_EQ(seen(monitor), first_requests());
}

TEST(Launch, FlagsAndEnvironment) {
  struct Case {
    const char* what;
    // Maps a flag's name to its values in order; a flag given without a value has an empty list.
    command::FlagMap flags;
    std::map<std::string, std::string> env;
    tarnview::Launch want;
  };
  using L = tarnview::Launch;
  // Address and password are resolved separately: with url given as "a", "x" and both variables
  // set, the first flag value "a" wins while the password still comes from the environment as "q".
  // Without any address the password is dropped, even one from a flag.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, L{false, std::nullopt, std::nullopt, Backend::Auto}},
      {"flags", {{"url", {"a"}}, {"l", {"a"}}, {"pass", {"b"}}, {"p", {"b"}}, {"light", {}}, {"L", {}}},
       {},
       L{true, "a", "b", Backend::Auto}},
      {"the flag wins", {{"url", {"a", "x"}}}, {{"TARNWELL_URL", "e"}, {"TARNWELL_PASS", "q"}}, L{false, "a", "q", Backend::Auto}},
      {"a flag without a value", {{"url", {}}, {"pass", {}}}, {{"TARNWELL_URL", "e"}, {"TARNWELL_PASS", "q"}},
       L{false, "e", "q", Backend::Auto}},
      {"an empty address counts", {}, {{"TARNWELL_URL", ""}}, L{false, "", std::nullopt, Backend::Auto}},
      {"a password without an address", {{"pass", {"b"}}}, {{"TARNWELL_PASS", "q"}}, L{}},
      {"tui first", {{"tui", {}}, {"gpu", {}}}, {}, L{false, std::nullopt, std::nullopt, Backend::Terminal}},
      {"cpu before gpu", {{"cpu", {}}, {"gpu", {}}}, {}, L{false, std::nullopt, std::nullopt, Backend::Cpu}},
      {"gpu", {{"g", {}}, {"gpu", {}}}, {}, L{false, std::nullopt, std::nullopt, Backend::Gpu}},
  };
  for (const Case& c : cases) EXPECT_EQ(tarnview::plan_launch(c.flags, env_of(c.env)), c.want) << c.what;

  // Without HOME, paths become relative to the working directory.
  EXPECT_EQ(tarnview::home_dir(env_of({})), ".");
  EXPECT_EQ(tarnview::home_dir(env_of({{"HOME", ""}})), "");
  EXPECT_EQ(tarnview::log_path(""), "/.tarnwell/logs/tarnview.jsonl");
  EXPECT_EQ(tarnview::log_path("/home/u"), "/home/u/.tarnwell/logs/tarnview.jsonl");
}

// An address from the command line is the only monitor: the saved one is
// never asked.
TEST(Launch, ANamedMonitorIsTheOnlyOne) {
  Home home;
  // The saved monitor really runs, so a request sent to it by mistake would show in its log.
  Monitor saved, named;
  ASSERT_TRUE(saved.ok() && named.ok());
  save_accounts(home, {{saved.url(), ""}});
  // Stays empty if the callback is never called, so the later comparison also proves that it ran.
  std::optional<Backend> ran;
  const command::FlagMap flags{{"url", {named.url()}}, {"l", {named.url()}}, {"pass", {"b"}}, {"p", {"b"}},
                               {"tui", {}}, {"t", {}}, {"gpu", {}}, {"g", {}}};
  // The callback takes the place of the window or terminal: launch_with builds the application,
  // then hands it over with the chosen backend.
  auto r = tarnview::launch_with(flags, env_of({}), [&](Backend b, TarnviewApp&& a) -> tarn::Result<void, std::string> {
    ran = b;
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this lambda
    // has to return a Result.
    EXPECT_FALSE(a.login.has_value());
    EXPECT_EQ(a.api->base(), named.url());
    EXPECT_EQ(a.api->auth(), api::basic_auth("b"));
    EXPECT_FALSE(a.light);
    EXPECT_TRUE(pump(a, [&] { return first_results_in(a); }));
    settle(a);
    return {};
  });
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(ran, Backend::Terminal);
  EXPECT_EQ(seen(named), first_requests());
  EXPECT_TRUE(saved.requests().empty());
}

TEST(Launch, WithoutAnAddressTheSavedAccountConnects) {
  Home home;
  Monitor saved;
  ASSERT_TRUE(saved.ok());
  save_accounts(home, {{saved.url(), ""}});
  // The password variable comes without an address, so it is ignored and the saved account's own
  // credentials apply.
  auto r = tarnview::launch_with({{"light", {}}, {"L", {}}, {"cpu", {}}, {"c", {}}}, env_of({{"TARNWELL_PASS", "q"}}),
                                 [&](Backend b, TarnviewApp&& a) -> tarn::Result<void, std::string> {
                                   EXPECT_EQ(b, Backend::Cpu);
                                   EXPECT_TRUE(a.light);
                                   EXPECT_EQ(a.api->base(), saved.url());
                                   EXPECT_FALSE(a.api->auth().has_value());
                                   // The requests must be finished before the application goes
                                   // away, as the log is compared after the launch.
                                   settle(a);
                                   return tarn::err(std::string("window backend: no display"));
                                 });
  ASSERT_FALSE(r.ok());
  // launch_with passes the backend's error on unchanged.
  EXPECT_EQ(r.error(), "window backend: no display");
  EXPECT_EQ(seen(saved), first_requests());
}

}  // namespace
