#pragma once
// A small application for the end-to-end tests: an input, two buttons and a
// scrolled list, with a status line that shows the last message. Escape
// quits. The log is shared so that a test can read it while the runtime owns
// the application.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ui/app.hpp>
#include <ui/element/build.hpp>

namespace demo {

using namespace ui::element;
using namespace ui::element::build;
using Msg = std::string;

struct Log {
  std::vector<Msg> msgs;
  std::string name;  // the input's text
  int one = 0, two = 0;
  float width = 0, height = 0;  // of the last view
  std::function<void(float)> on_tick;  // a test's hook
  std::string last() const { return msgs.empty() ? std::string("none") : msgs.back(); }
};

class DemoApp final : public ui::app::App<Msg> {
 public:
  explicit DemoApp(std::shared_ptr<Log> log = std::make_shared<Log>()) : log_(std::move(log)) {}

  bool update(Msg m) override {
    if (m == "quit") return true;
    if (m.rfind("typed:", 0) == 0) log_->name = m.substr(6);
    if (m == "click:one") ++log_->one;
    if (m == "click:two") ++log_->two;
    log_->msgs.push_back(std::move(m));
    return false;
  }

  Element<Msg> view(const ui::runtime::Theme& theme, float w, float h) override {
    log_->width = w;
    log_->height = h;
    auto items = column<Msg>();
    for (int i = 0; i < 30; ++i) items.child(text<Msg>("item " + std::to_string(i)).height(Size::Fixed(1)));
    return column<Msg>()
        .padding(0, 1, 0, 1)
        .key(KeyCombo::Key(gfx::input::KeyCode::Escape), "quit")
        .child(text<Msg>("tarnview ui demo").bold().height(Size::Fixed(1)))
        .child(text<Msg>("last: " + log_->last()).color(theme.accent).height(Size::Fixed(1)))
        .child(inputs::text_input<Msg>(log_->name, [](const std::string& s) { return "typed:" + s; })
                   .id("name")
                   .placeholder("your name")
                   .width(Size::Fixed(24))
                   .height(Size::Fixed(1))
                   .on_focus("focus:name"))
        .child(row<Msg>()
                   .gap(1)
                   .height(Size::Fixed(1))
                   .child(button("One", Msg("click:one")).id("one").width(Size::Fixed(7)).height(Size::Fixed(1)))
                   .child(button("Two", Msg("click:two")).id("two").width(Size::Fixed(7)).height(Size::Fixed(1))))
        .child(text<Msg>("one " + std::to_string(log_->one) + " two " + std::to_string(log_->two))
                   .height(Size::Fixed(1)))
        .child(scroll(std::move(items))
                   .id("items")
                   .width(Size::Fixed(20))
                   .height(Size::Fixed(6))
                   .on_viewport([](const ScrollViewport& v) {
                     return std::optional<Msg>("viewport:" + std::to_string(int(v.offset.y + 0.5f)));
                   }));
  }

  bool tick(float t) override {
    if (log_->on_tick) log_->on_tick(t);
    return false;
  }

  const std::shared_ptr<Log>& log() const { return log_; }

 private:
  std::shared_ptr<Log> log_;
};

// Where things are, in cells: the input on row 2, the buttons on row 3
// (One at columns 1 to 7, Two at 9 to 15), the list on rows 5 to 10.
inline constexpr float INPUT_ROW = 2, BUTTON_ROW = 3, ONE_X = 3, TWO_X = 11, LIST_ROW = 7, LIST_X = 5;

}  // namespace demo
