// Toasts: ids, expiry, dismissal and the cards.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/toast.hpp>

#include "tree.hpp"

namespace {

using namespace widgets_test;
using ui::element::Size;
using ui_components::toast::ToastKind;
using ui_components::toast::ToastMsg;
using ui_components::toast::Toasts;

// Follows toasts through their life: push() gives out ids and keeps the newest five, tick() sets
// and enforces the expiry, update() dismisses by id, and view() turns what is left into cards. The
// tests read the list through its ids, which rise from 1 in push order and so show at once which
// toasts are gone. Time comes only from the values given to tick(), so nothing here waits.
std::vector<std::uint64_t> ids(const Toasts& t) {
  std::vector<std::uint64_t> out;
  for (const auto& x : t.toasts) out.push_back(x.id);
  return out;
}

TEST(Toasts, AtMostFiveNewestKept) {
  Toasts t;
  for (int i = 0; i < 6; ++i) t.push(ToastKind::Info, "saved");
  EXPECT_EQ(ids(t), (std::vector<std::uint64_t>{2, 3, 4, 5, 6}));
  // The counter holds the last id given out, not the one to come.
  EXPECT_EQ(t.next_id, 6u);
}

TEST(Toasts, LiveFiveSecondsFromTheirFirstTick) {
  Toasts t;
  t.push(ToastKind::Success, "pinned");
  t.tick(10.5f);
  // push() knows no time, so the first tick after it starts the five seconds: 10.5 + 5 = 15.5.
  EXPECT_EQ(t.toasts[0].expires_at, 15.5f);
  t.push(ToastKind::Error, "failed");
  t.tick(15.4f);
  EXPECT_EQ(ids(t), (std::vector<std::uint64_t>{1, 2}));
  // A toast goes at the very moment it expires, not after it. The second one first saw a tick at
  // 15.4 and therefore stays until 20.4.
  t.tick(15.5f);
  EXPECT_EQ(ids(t), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(t.toasts[0].expires_at, 20.4f);

  t.update(ToastMsg{1});  // already expired: nothing changes
  EXPECT_EQ(ids(t), (std::vector<std::uint64_t>{2}));
  t.update(ToastMsg{2});
  EXPECT_TRUE(t.toasts.empty());
  // With no toasts view() returns an empty optional, so callers have to test it before they
  // dereference it.
  EXPECT_FALSE(t.view(theme()));
}

TEST(Toasts, CardsInTheCorner) {
  Toasts t;
  t.push(ToastKind::Error, "abc");
  t.push(ToastKind::Info, std::string(60, 'x'));
  t.push(ToastKind::Success, "é✓ü");  // characters, not bytes
  const auto v = t.view(theme());
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->attrs.ignore_layers);
  EXPECT_EQ(v->attrs.justify, ui::element::Justify::End);
  EXPECT_EQ(v->attrs.align, ui::element::Align::End);
  ASSERT_EQ(count(*v), 3u);
  // A card is its text plus 12 cells: 3 + 12 = 15 for "abc", and the same for "é✓ü", which has 3
  // characters in 7 bytes. The 60 letters would need 72 and are held at the limit of 56, which is
  // why the text has to wrap.
  const float widths[] = {15, 56, 15};
  for (std::size_t i = 0; i < 3; ++i) {
    const Element<ToastMsg>& card = at(*v, {i});
    const std::uint64_t id = t.toasts[i].id;
    EXPECT_EQ(card.attrs.width, Size::Fixed(widths[i])) << i;
    EXPECT_EQ(card.attrs.id, id_of("toast", id));
    EXPECT_EQ(card.attrs.animate, 0.2f);
    ASSERT_TRUE(card.attrs.rare().shadow);
    EXPECT_EQ(card.attrs.rare().shadow->color.a, theme().scrim.a * 0.4f);
    EXPECT_EQ(card.attrs.rare().shadow->offset, (ui::element::Vec2{0, 0.5f}));
    EXPECT_TRUE(std::get<ui::element::kind::Text>(at(card, {1}).kind).wrap);
    const Element<ToastMsg>& close = at(card, {2});
    EXPECT_EQ(close.attrs.id, id_of("toast-x", id));
    // The close button carries the toast's id rather than its position, so a click still means the
    // same toast after others have expired.
    EXPECT_EQ(close.handlers.on_click, ToastMsg{id});
  }
  EXPECT_EQ(at(*v, {0, 0}).attrs.color, theme().danger);
  EXPECT_EQ(at(*v, {1, 0}).attrs.color, theme().accent);
  EXPECT_EQ(at(*v, {2, 0}).attrs.color, theme().success);
}

}  // namespace
