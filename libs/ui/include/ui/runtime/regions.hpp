#pragma once
// The regions of the last build as routing, scrolling and the build pass's
// queries see them, without the message type: RegionList reads the
// message-free part of every region; Regions adds the few operations that
// touch messages and callables, each appending what it produces to the
// message list of the call. RegionsOf<M> is the one implementation, over a
// build's std::vector<Region<M>>, so that the routing code itself lives in
// .cpp files.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gfx/input.hpp>
#include <ui/element/element.hpp>
#include <ui/runtime/region.hpp>

namespace ui::runtime {

using element::Handler;
using element::Pointer;
using element::ScrollEvent;
using element::ScrollViewport;
using gfx::input::InputEvent;

// The message-free part of each region, in list order. Regions are read in
// place: a long list records hundreds of thousands of them.
class RegionList {
 public:
  template <class M>
  explicit RegionList(const std::vector<Region<M>>& regions)
      : first_(regions.empty() ? nullptr : static_cast<const RegionBase*>(regions.data())),
        stride_(sizeof(Region<M>)),
        count_(regions.size()) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const RegionBase& operator[](std::size_t i) const {
    return *reinterpret_cast<const RegionBase*>(reinterpret_cast<const unsigned char*>(first_) + i * stride_);
  }

 private:
  const RegionBase* first_;
  std::size_t stride_;  // Region<M> objects lie this far apart; their bases too
  std::size_t count_;
};

// The message-typed operations, by region index. Each appends the message it
// produces, if any, and says whether it did.
class Regions : public RegionList {
 public:
  using RegionList::RegionList;
  virtual ~Regions() = default;

  // Whether the region has the message or callable; Handler::Click is the
  // activate message.
  virtual bool has(std::size_t i, Handler h) const = 0;
  // Appends one of the messages: Click, RightClick, Focus, Blur or ClickOutside.
  virtual bool send(std::size_t i, Handler h) = 0;
  // Appends the message of the region's first binding equal to `combo`.
  virtual bool bound(std::size_t i, const KeyCombo& combo) = 0;
  virtual bool raw_key(std::size_t i, const InputEvent& event) = 0;
  virtual bool pointer(std::size_t i, const Pointer& p) = 0;
  virtual bool scroll(std::size_t i, const ScrollEvent& e) = 0;
  virtual bool file_drop(std::size_t i, const std::string& path) = 0;
  virtual bool viewport(std::size_t i, const ScrollViewport& v) = 0;
  // Calls the input's text callable, when it has one, with the whole text.
  virtual bool input(std::size_t i, const std::string& text) = 0;
};

template <class M>
class RegionsOf final : public Regions {
 public:
  RegionsOf(const std::vector<Region<M>>& regions, std::vector<M>& out)
      : Regions(regions), r_(regions), out_(out) {}

  bool has(std::size_t i, Handler h) const override {
    const Region<M>& r = r_[i];
    const RareRegionHandlers<M>& x = r.rare();
    switch (h) {
      case Handler::Click: return r.on_click.has_value();
      case Handler::RightClick: return x.on_right_click.has_value();
      case Handler::Focus: return x.on_focus.has_value();
      case Handler::Blur: return x.on_blur.has_value();
      case Handler::ClickOutside: return x.on_click_outside.has_value();
      case Handler::Keys: return !x.keys.empty();
      case Handler::Key: return x.on_key != nullptr;
      case Handler::FileDrop: return x.on_file_drop != nullptr;
      case Handler::PointerFn: return x.on_pointer != nullptr;
      case Handler::ScrollFn: return x.on_scroll != nullptr;
      case Handler::ViewportFn: return x.on_viewport != nullptr;
    }
    return false;
  }
  bool send(std::size_t i, Handler h) override {
    const Region<M>& r = r_[i];
    const RareRegionHandlers<M>& x = r.rare();
    const std::optional<M>* m = nullptr;
    switch (h) {
      case Handler::Click: m = &r.on_click; break;
      case Handler::RightClick: m = &x.on_right_click; break;
      case Handler::Focus: m = &x.on_focus; break;
      case Handler::Blur: m = &x.on_blur; break;
      case Handler::ClickOutside: m = &x.on_click_outside; break;
      default: return false;
    }
    if (!*m) return false;
    out_.push_back(**m);
    return true;
  }
  bool bound(std::size_t i, const KeyCombo& combo) override {
    for (const auto& [c, msg] : r_[i].rare().keys) {
      if (c == combo) {
        out_.push_back(msg);
        return true;
      }
    }
    return false;
  }
  bool raw_key(std::size_t i, const InputEvent& e) override { return call(r_[i].rare().on_key, e); }
  bool pointer(std::size_t i, const Pointer& p) override { return call(r_[i].rare().on_pointer, p); }
  bool scroll(std::size_t i, const ScrollEvent& e) override { return call(r_[i].rare().on_scroll, e); }
  bool file_drop(std::size_t i, const std::string& path) override {
    return call(r_[i].rare().on_file_drop, path);
  }
  bool viewport(std::size_t i, const ScrollViewport& v) override {
    return call(r_[i].rare().on_viewport, v);
  }
  bool input(std::size_t i, const std::string& text) override {
    const auto& f = r_[i].rare().on_input;
    if (!f) return false;
    out_.push_back((*f)(text));
    return true;
  }

 private:
  template <class F, class A>
  bool call(const F& f, const A& arg) {
    if (!f) return false;
    std::optional<M> m = (*f)(arg);
    if (!m) return false;
    out_.push_back(std::move(*m));
    return true;
  }

  const std::vector<Region<M>>& r_;
  std::vector<M>& out_;
};

}  // namespace ui::runtime
