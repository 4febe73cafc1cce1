#pragma once
// Shared pieces of the application's tests: HOME in a fresh folder, an
// application connected to a stand-in monitor, frames at a chosen time, and
// the requests the monitor saw.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/testing.hpp"
#include "api_support.hpp"
#include "app/app.hpp"

namespace app_test {

using api_test::json;
using api_test::Monitor;
using api_test::TempDir;
using app::Msg;
using app::TarnviewApp;

// HOME points at a fresh folder while this lives (accounts and logs go there).
class Home {
 public:
  Home() {
    if (const char* h = ::getenv("HOME")) old_ = h;
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  ~Home() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

// Frames at the application's current time (so neither the refresh nor the
// search debounce moves) until `done` holds; false after 20 s.
inline bool pump(TarnviewApp& a, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    a.tick(a.now);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Frames until no request is under way and no result waits: every request
// started, follow-ups included, has been answered and applied. Counting
// the client's workers makes this independent of how slowly a loaded
// machine runs them. False after 20 s.
inline bool settle(TarnviewApp& a) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    a.tick(a.now);
    // No worker left means every result is in the queue; an empty queue
    // then means all of them were applied (only this thread starts workers).
    if (api::testing::workers_running() == 0 && a.events_rx.size() == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "requests still under way after 20 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// "METHOD target" of every request, sorted (workers finish in any order).
inline std::vector<std::string> seen(Monitor& m) {
  std::vector<std::string> out;
  for (const json& r : m.requests())
    out.push_back(r.at("method").get<std::string>() + " " + r.at("target").get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The requests the first connection makes.
inline std::vector<std::string> first_requests() {
  return sorted({"GET /api/stats", "GET /api/transfers", "GET /api/activity?page=1&limit=50", "GET /api/config",
                 "GET /api/children?ino=1"});
}

// Whether every data set the first connection asks for has its result.
inline bool first_results_in(const TarnviewApp& a) {
  auto done = [](const auto& set) { return set && !set->is_loading(); };
  return done(a.stats) && done(a.transfers) && done(a.overview_activity) && done(a.remote_config) &&
         !a.browser.path.empty() && !a.browser.path.back().listing.is_loading();
}

// The texts of the toasts shown, oldest first.
inline std::vector<std::string> toast_texts(const TarnviewApp& a) {
  std::vector<std::string> out;
  for (const auto& t : a.toasts.toasts) out.push_back(t.text);
  return out;
}

inline std::string last_toast(const TarnviewApp& a) {
  return a.toasts.toasts.empty() ? std::string() : a.toasts.toasts.back().text;
}

// An application connected to a stand-in monitor, its first results in and
// the monitor's log emptied.
class Connected : public ::testing::Test {
 protected:
  explicit Connected(std::vector<std::string> monitor_args = {}) : monitor(std::move(monitor_args)) {}

  void SetUp() override {
    ASSERT_TRUE(monitor.ok()) << monitor.error();
    app_.emplace(false, app::SavedAccount::Skip);
    app_->connect(monitor.url(), std::nullopt);
    ASSERT_TRUE(pump(*app_, [&] { return first_results_in(*app_); }));
    monitor.clear();
  }

  TarnviewApp& a() { return *app_; }
  bool pump_until(const std::function<bool()>& done) { return pump(*app_, done); }
  void send(Msg m) { EXPECT_FALSE(app_->update(std::move(m))); }

  // Sends the message, then waits until the requests it started are answered.
  std::vector<std::string> requests_of(Msg m) {
    monitor.clear();
    send(std::move(m));
    settle(*app_);
    return seen(monitor);
  }

  // Selects the row with this name in the open folder's listing.
  void select(const std::string& name) {
    const auto* l = app_->browser.listing();
    ASSERT_NE(l, nullptr);
    for (std::size_t i = 0; i < l->size(); ++i) {
      if ((*l)[i].name == name) {
        app_->browser.selected = i;
        return;
      }
    }
    FAIL() << "no row " << name;
  }

  // Opens the folder with this name from the open one and waits for its listing.
  void open(const std::string& name) {
    select(name);
    send(Msg::OpenSelected{});
    ASSERT_TRUE(pump_until([&] { return app_->browser.listing() != nullptr; }));
  }

  Home home;
  Monitor monitor;
  std::optional<TarnviewApp> app_;
};

}  // namespace app_test
