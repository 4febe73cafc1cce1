/*
 * Checks element construction on its own, with no layout or drawing involved. The key tests
 * compare hashes with fixed digests and with each other; the builder tests chain setters, turn the
 * builder into an `Element<Msg>`, and read back its `kind` variant, `attrs` and `handlers`.
 * Reading a kind goes through `std::get`, which throws when the element holds another kind, so
 * each such read also checks the kind. No state passes from one test to the next.
 */
#include <ui/element/build.hpp>
#include <ui/element/key.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace ui::element;
using namespace ui::element::build;

namespace {

enum class Msg { A, B, C };

// The target message type for the mapping test. The defaulted comparison is what lets the
// assertions compare it directly, also against optional handlers and callable results.
struct Wrapped {
  Msg inner;
  bool operator==(const Wrapped&) const = default;
};

}  // namespace

// Golden digests from an independent SipHash-1-3 (a Python implementation
// checked against the reference SipHash-2-4 vector), over the byte streams
// written out by hand.
TEST(Key, ExplicitIdsAgainstAReferenceSipHash) {
  struct Case {
    const char* name;
    std::uint64_t got;
    std::uint64_t want;
  };
  // A literal and a `std::string` with the same characters must share a digest, since ids may be
  // given either way. The two pairs both join to "abc" yet need different digests, so the boundary
  // between parts has to enter the hash.
  const Case cases[] = {
      {"string", key::hash_key("files-scroll"), 0xe061448c42acc038ull},
      {"owned string", key::hash_key(std::string("files-scroll")), 0xe061448c42acc038ull},
      {"empty string", key::hash_key(""), 0x30406ea523c53defull},
      {"pair a, bc", key::hash_key(std::pair{"a", "bc"}), 0x6752b020134185f3ull},
      {"pair ab, c", key::hash_key(std::pair{"ab", "c"}), 0x483b522d8a90da0bull},
      {"string and u64", key::hash_key("entry", std::uint64_t{42}), 0xe1d61d99cc9daeffull},
      {"string and i64", key::hash_key(std::pair{"toast-x", std::int64_t{-1}}), 0x2da65228dcfd55a1ull},
      {"triple", key::hash_key(std::tuple{"a", "b", std::string("c")}), 0x97ca670e32a09e38ull},
      {"utf-8", key::hash_key("caf\xC3\xA9 \xE2\x98\x83"), 0x2ca0126e7633b9a9ull},
      {"longer than a word", key::hash_key(std::string(20, 'a')), 0x9c2217d9f40255dfull},
      {"nothing", key::Hasher().finish(), 0xd1fba762150c532cull},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // The parts of a tuple are fed in order, as separate arguments are.
  EXPECT_EQ(key::hash_key("entry", 42u), key::hash_key(std::tuple{"entry", std::uint64_t{42}}));
}

TEST(Key, StreamingMatchesOneWrite) {
  const std::string s = "0123456789abcdefghij";
  key::Hasher whole;
  whole.write(s.data(), s.size());
  // The cut runs from 0 to 20 inclusive, so either half may be empty, and the splits fall both on
  // and inside SipHash's 8-byte words. Bytes left over from the first write must therefore be
  // carried into the second.
  for (std::size_t cut = 0; cut <= s.size(); ++cut) {
    key::Hasher parts;
    parts.write(s.data(), cut);
    parts.write(s.data() + cut, s.size() - cut);
    EXPECT_EQ(parts.finish(), whole.finish()) << cut;
  }
}

TEST(Key, DerivedChildKeys) {
  // A child key depends on the parent's key and the child's index. Here `first` is itself used as
  // a parent, which pins a second level of the chain.
  const std::uint64_t first = key::child_key(key::ROOT, 0);
  EXPECT_EQ(first, 0x08328807B4EB6FEDull);
  EXPECT_EQ(key::child_key(key::ROOT, 1), 0x08328707B4EB6E3Aull);
  EXPECT_EQ(key::child_key(first, 0), 0xF0FEDE37E8E2A408ull);
}

TEST(Element, IdIsHashedWhenSetAndReplaced) {
  auto t = text<Msg>("x").id("login-url");
  EXPECT_EQ(t.element().attrs.id, key::hash_key("login-url"));
  t.id("page", "files");
  EXPECT_EQ(t.element().attrs.id, key::hash_key(std::pair{"page", "files"}));
  // An explicit id wins over the positional key passed in; without an id, as in the next check,
  // the passed 7 comes back unchanged.
  EXPECT_EQ(t.element().key_under(7), key::hash_key(std::pair{"page", "files"}));
  EXPECT_EQ(text<Msg>("y").element().key_under(7), 7u);
}

TEST(Builders, KindSpecificSettersIgnoreOtherKinds) {
  // Setters meant for other kinds can be chained on any of these builders. They must leave the
  // stored kind and its fields as they were.
  Element<Msg> b = button("Cancel", Msg::A).placeholder("p").mask(U'*').horizontal(true);
  const auto& bk = std::get<kind::Button<Msg>>(b.kind);
  EXPECT_EQ(bk.label, "Cancel");
  EXPECT_EQ(bk.msg, Msg::A);

  Element<Msg> in = text_input("abc", [](const std::string&) { return Msg::B; })
                        .placeholder("Password")
                        .mask(U'*')
                        .multiline(true)
                        .submit_on_enter(true);
  const auto& ik = std::get<kind::Input<Msg>>(in.kind);
  EXPECT_EQ(ik.value, "abc");
  EXPECT_EQ(ik.placeholder, "Password");
  EXPECT_EQ(ik.mask, U'*');
  EXPECT_TRUE(ik.multiline);
  EXPECT_TRUE(ik.submit_on_enter);
  // The callback is stored as given and run here for the first time; setting the other fields
  // after it must not lose it.
  EXPECT_EQ((*ik.on_input)("x"), Msg::B);

  Element<Msg> t = text<Msg>("t").placeholder("p");
  EXPECT_EQ(std::get<kind::Text>(t.kind).text, "t");

  Element<Msg> c = column<Msg>().horizontal(true).hide_bars(true);
  EXPECT_EQ(c.tag(), kind::Tag::Column);

  Element<Msg> s = scroll(column<Msg>()).horizontal(true).hide_bars(true);
  const auto& sk = std::get<kind::Scroll<Msg>>(s.kind);
  EXPECT_TRUE(sk.horizontal);
  EXPECT_TRUE(sk.hide_bars);
  // Asserted rather than expected, because the next line dereferences the child.
  ASSERT_NE(sk.child, nullptr);
  EXPECT_EQ(sk.child->tag(), kind::Tag::Column);
}

TEST(Builders, Constructors) {
  // Text and paragraph share one kind and differ in the `wrap` flag. Empty text is still a text
  // element, not an absent one.
  Element<Msg> empty = text<Msg>("");
  EXPECT_EQ(std::get<kind::Text>(empty.kind).text, "");
  EXPECT_FALSE(std::get<kind::Text>(empty.kind).wrap);
  Element<Msg> para = paragraph<Msg>("aaa bbb");
  EXPECT_TRUE(std::get<kind::Text>(para.kind).wrap);

  // The final L has no coordinates, so parsing fails. The icon then holds an empty path instead of
  // a null pointer, and keeps its stroke and its fixed size of 4 by 2 cells.
  Element<Msg> bad = icon<Msg>("M 1 2 L", 1.6f);
  const auto& ic = std::get<kind::Icon>(bad.kind);
  ASSERT_NE(ic.path, nullptr);
  EXPECT_TRUE(ic.path->cmds.empty());
  EXPECT_EQ(ic.stroke, 1.6f);
  EXPECT_EQ(bad.attrs.width, Size::Fixed(4));
  EXPECT_EQ(bad.attrs.height, Size::Fixed(2));
  Element<Msg> good = icon<Msg>("M 1 2 L 3 4", 0);
  EXPECT_EQ(std::get<kind::Icon>(good.kind).path->cmds.size(), 2u);
  // Equal path data is parsed once and shared.
  Element<Msg> again = icon<Msg>("M 1 2 L 3 4", 1);
  // This compares pointers, not contents. The strokes are 0 and 1, so the stroke belongs to each
  // element and not to the shared path.
  EXPECT_EQ(std::get<kind::Icon>(again.kind).path, std::get<kind::Icon>(good.kind).path);

  Element<Msg> cb = checkbox("Pin", Msg::C, true);
  EXPECT_TRUE(std::get<kind::Checkbox<Msg>>(cb.kind).checked);

  // Defaults of every field a constructor does not name.
  const Attrs& a = cb.attrs;
  EXPECT_FALSE(a.id);
  EXPECT_EQ(a.width, Size::Auto());
  EXPECT_EQ(a.padding, Padding{});
  EXPECT_EQ(a.justify, Justify::Start);
  EXPECT_EQ(a.align, Align::Stretch);
  EXPECT_FALSE(a.rare().border);
  // The checkbox's message lives in its kind, so it sets no handler bit.
  EXPECT_EQ(cb.handled().bits, 0);
}

TEST(Builders, ChildrenInOrderSkippingNone) {
  std::vector<Text<Msg>> three;
  three.push_back(text<Msg>("a"));
  three.push_back(text<Msg>("b"));
  three.push_back(text<Msg>("c"));
  std::vector<Text<Msg>> none;
  std::optional<Element<Msg>> absent;
  // Three children come from the first vector, none from the empty one, none from the empty
  // optional, then "d" and the spacer: 3 + 0 + 0 + 1 + 1 = 5. Skipped entries leave no gap in the
  // indices, so "d" is child 3.
  Element<Msg> r = row<Msg>()
                       .children(three)
                       .children(none)
                       .child(std::move(absent))
                       .child(std::optional<Element<Msg>>(text<Msg>("d")))
                       .child(spacer<Msg>());
  ASSERT_EQ(r.child_count(), 5u);
  EXPECT_EQ(r.child(0).own_text(), "a");
  EXPECT_EQ(r.child(2).own_text(), "c");
  EXPECT_EQ(r.child(3).own_text(), "d");
  EXPECT_EQ(r.child(4).tag(), kind::Tag::Spacer);

  // The & overloads for building in a loop.
  auto col = column<Msg>();
  // A named builder is changed in place. Each pass adds a child but overwrites the gap, which ends
  // at 1 and not 3.
  for (int i = 0; i < 3; ++i) col.child(text<Msg>(std::to_string(i))).gap(1);
  Element<Msg> c = std::move(col);
  EXPECT_EQ(c.child_count(), 3u);
  EXPECT_EQ(c.attrs.gap, 1);
}

TEST(Builders, KeyBindingsKeepOrder) {
  Element<Msg> e = row<Msg>()
                       .key(KeyCombo::Char(U'r'), Msg::A)
                       .key(KeyCombo::Char(U'r'), Msg::B)
                       .key(KeyCombo::Key(gfx::input::KeyCode::F, 5), Msg::C);
  const auto& keys = e.handlers.rare().keys;
  ASSERT_EQ(keys.size(), 3u);
  // Binding the same combination twice keeps both entries; the second neither replaces the first
  // nor moves ahead of it.
  EXPECT_EQ(keys[0].second, Msg::A);
  EXPECT_EQ(keys[1].second, Msg::B);
  EXPECT_TRUE(e.handled().has(Handler::Keys));
}

TEST(KeyComboTest, Equality) {
  using gfx::input::KeyCode;
  EXPECT_EQ(KeyCombo::Char(U'a'), KeyCombo::Char(U'a'));
  EXPECT_NE(KeyCombo::Char(U'a'), KeyCombo::Char(U'A'));
  EXPECT_NE(KeyCombo::Char(U'a'), KeyCombo::Ctrl(U'a'));
  // The number is ignored for keys such as Enter and compared for F, where it tells F1 from F2.
  EXPECT_EQ(KeyCombo::Key(KeyCode::Enter), KeyCombo::Key(KeyCode::Enter, 3));
  EXPECT_NE(KeyCombo::Key(KeyCode::F, 1), KeyCombo::Key(KeyCode::F, 2));
  EXPECT_NE(KeyCombo::Key(KeyCode::Left), KeyCombo::AltKey(KeyCode::Left));
}

TEST(Element, DefaultFontFillsOnlyMissingFonts) {
  Element<Msg> tree = column<Msg>()
                          .font(3)
                          .child(text<Msg>("a"))
                          .child(row<Msg>().font(5).child(text<Msg>("b")))
                          .child(scroll(text<Msg>("c")))
                          .default_font(2);
  // The default goes to each element that has no font of its own and is not inherited from the
  // parent: the text under the row with font 5 gets 2. The walk also enters a scroll view's single
  // child.
  EXPECT_EQ(tree.attrs.font, 3);
  EXPECT_EQ(tree.child(0).attrs.font, 2);
  EXPECT_EQ(tree.child(1).attrs.font, 5);
  EXPECT_EQ(tree.child(1).child(0).attrs.font, 2);
  EXPECT_EQ(tree.child(2).attrs.font, 2);
  EXPECT_EQ(tree.child(2).child(0).attrs.font, 2);
}

TEST(Element, MapConvertsEveryMessage) {
  int calls = 0;
  Element<Msg> tree =
      column<Msg>()
          .id("root")
          .gap(2)
          .on_click(Msg::A)
          .on_blur(Msg::B)
          .key(KeyCombo::Char(U'x'), Msg::C)
          .on_pointer([](const Pointer& p) -> std::optional<Msg> {
            if (p.phase == PointerPhase::Down) return Msg::B;
            return std::nullopt;
          })
          .child(button("ok", Msg::C))
          .child(text_input("v", [](const std::string& s) { return s.empty() ? Msg::A : Msg::B; }))
          .child(scroll(checkbox("c", Msg::A, true)));
  // Mapping consumes the tree. The five conversions are click, blur, key binding, button and
  // checkbox; the two callables are wrapped and convert their result when called. They therefore
  // still use this lambda, and its reference to `calls`, in the checks below, which is why the
  // count is checked first.
  Element<Wrapped> m = std::move(tree).map([&](Msg x) {
    ++calls;
    return Wrapped{x};
  });
  // Messages held by value are converted once, during the mapping.
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(m.attrs.id, key::hash_key("root"));
  EXPECT_EQ(m.attrs.gap, 2);
  EXPECT_EQ(m.handlers.on_click, Wrapped{Msg::A});
  EXPECT_EQ(m.handlers.rare().on_blur, Wrapped{Msg::B});
  EXPECT_FALSE(m.handlers.rare().on_focus);
  EXPECT_EQ(m.handlers.rare().keys.at(0).second, Wrapped{Msg::C});
  const auto& ptr = *m.handlers.rare().on_pointer;
  EXPECT_EQ(ptr(Pointer{{0, 0}, PointerPhase::Down}), Wrapped{Msg::B});
  EXPECT_EQ(ptr(Pointer{{0, 0}, PointerPhase::Move}), std::nullopt);
  EXPECT_EQ(std::get<kind::Button<Wrapped>>(m.children()->at(0).kind).msg, Wrapped{Msg::C});
  const auto& in = std::get<kind::Input<Wrapped>>(m.children()->at(1).kind);
  EXPECT_EQ(in.value, "v");
  EXPECT_EQ((*in.on_input)(""), Wrapped{Msg::A});
  EXPECT_EQ((*in.on_input)("z"), Wrapped{Msg::B});
  const auto& sc = std::get<kind::Scroll<Wrapped>>(m.children()->at(2).kind);
  const auto& cb = std::get<kind::Checkbox<Wrapped>>(sc.child->kind);
  EXPECT_TRUE(cb.checked);
  EXPECT_EQ(cb.msg, Wrapped{Msg::A});
}

TEST(BuildersDeathTest, ChildOnANonContainerIsFatal) {
  auto c = column<Msg>();
  // Swapping the kind behind the builder's back is the way to reach the fatal branch, as a column
  // builder otherwise holds a container. The death test runs the call in a child process and
  // matches its error output.
  c.element().kind = kind::Text{"not a container", false};
  EXPECT_DEATH(c.child(text<Msg>("x")),
               "internal error: entered unreachable code: only containers collect children");
}
