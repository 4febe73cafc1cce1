#pragma once
// Reading built element trees in tests: children by path, texts, kinds,
// key bindings and laid-out rects.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <ui/element/element.hpp>
#include <ui/layout/layout.hpp>
#include <ui/runtime/theme.hpp>

namespace widgets_test {

using ui::element::Element;
using ui::element::kind::Tag;

inline const ui::runtime::Theme& theme() { return ui::runtime::Theme::dark(); }

// The element at a path of child indices (a scroll view's child is index 0).
template <class M>
const Element<M>& at(const Element<M>& e, std::initializer_list<std::size_t> path) {
  const Element<M>* cur = &e;
  for (std::size_t i : path) {
    if (auto* s = std::get_if<ui::element::kind::Scroll<M>>(&cur->kind)) {
      EXPECT_EQ(i, 0u);
      cur = s->child.get();
      continue;
    }
    const auto* kids = cur->children();
    if (!kids || i >= kids->size()) {
      ADD_FAILURE() << "no child " << i;
      return e;
    }
    cur = &(*kids)[i];
  }
  return *cur;
}

template <class M>
std::size_t count(const Element<M>& e) {
  return e.child_count();
}

template <class M>
std::string_view text(const Element<M>& e) {
  return e.own_text();
}

template <class M>
std::vector<std::pair<ui::element::KeyCombo, M>> keys(const Element<M>& e) {
  return e.handlers.rare().keys;
}

template <class M>
std::optional<M> click_outside(const Element<M>& e) {
  return e.handlers.rare().on_click_outside;
}

inline ui::element::KeyCombo key(gfx::input::KeyCode code) { return ui::element::KeyCombo::Key(code); }

template <class... K>
std::optional<std::uint64_t> id_of(const K&... parts) {
  return ui::element::key::hash_key(parts...);
}

// Every text of the subtree, in tree order.
template <class M>
void collect_texts(const Element<M>& e, std::vector<std::string>& out) {
  if (e.tag() == Tag::Text || e.tag() == Tag::Button) out.emplace_back(e.own_text());
  for (std::size_t i = 0; i < e.child_count(); ++i) {
    collect_texts(static_cast<const Element<M>&>(e.child(i)), out);
  }
}
template <class M>
std::vector<std::string> texts(const Element<M>& e) {
  std::vector<std::string> out;
  collect_texts(e, out);
  return out;
}

// The layout of the tree in a view of w by h cells.
inline ui::layout::LNode lay_out(const ui::element::ElementBase& e, float w, float h) {
  return ui::layout::arrange(e, {0, 0, w, h}, nullptr, false);
}

inline const ui::layout::LNode& node_at(const ui::layout::LNode& n,
                                        std::initializer_list<std::size_t> path) {
  const ui::layout::LNode* cur = &n;
  for (std::size_t i : path) cur = &cur->children.at(i);
  return *cur;
}

}  // namespace widgets_test
