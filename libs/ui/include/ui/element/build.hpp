#pragma once
// Element builders: a constructor per kind and chained setters, so that a
// whole subtree is one expression:
//
//   auto e = row<Msg>().gap(1).padding(0, 1, 0, 1)
//                .child(text<Msg>("name").bold())
//                .child(button("Open", Msg::Open));
//
// Each builder type holds exactly one Element<M> and says what kind it holds,
// so that only containers offer `child`. Constructors whose arguments carry no
// message take the message type explicitly (`column<Msg>()`).
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <ui/element/element.hpp>

namespace ui::element::build {

// The common shape of the nine builder types.
template <class Self, class M>
class Builder : public Setters<Self, M> {
 public:
  using Message = M;

  explicit Builder(Element<M> e) : el_(std::move(e)) {}

  Element<M>& element() { return el_; }
  const Element<M>& element() const { return el_; }

  Element<M> into_element() && { return std::move(el_); }
  std::optional<Element<M>> into_child() && { return std::optional<Element<M>>(std::move(el_)); }
  // A builder is accepted wherever an element is expected.
  operator Element<M>() && { return std::move(el_); }

 private:
  Element<M> el_;
};

// Everything that can become a child: an element, a builder, an optional of
// either (none adds nothing), or any type with an into_child() that yields an
// optional element.
template <class C, class M>
concept IntoChild =
    !std::is_lvalue_reference_v<C> &&
    (std::same_as<std::remove_cvref_t<C>, Element<M>> ||
     requires(std::remove_cvref_t<C>&& c) {
       { std::move(c).into_child() } -> std::same_as<std::optional<Element<M>>>;
     } ||
     requires(std::remove_cvref_t<C>& c) {
       requires std::same_as<std::remove_cvref_t<C>,
                             std::optional<typename std::remove_cvref_t<C>::value_type>>;
       { std::move(*c).into_child() } -> std::same_as<std::optional<Element<M>>>;
     });

namespace detail {

// "only containers collect children": a broken invariant, not a user error.
[[noreturn]] void not_a_container();

template <class M>
void append_child(Element<M>& parent, Element<M>&& child) {
  std::vector<Element<M>>* list = parent.children();
  if (!list) not_a_container();
  list->push_back(std::move(child));
}

template <class M, class C>
void push_child(Element<M>& parent, C&& c) {
  using T = std::remove_cvref_t<C>;
  if constexpr (std::same_as<T, Element<M>>) {
    append_child(parent, std::move(c));
  } else if constexpr (std::is_base_of_v<Builder<T, M>, T>) {
    append_child(parent, std::move(c.element()));
  } else if constexpr (requires { std::move(c).into_child(); }) {
    std::optional<Element<M>> e = std::move(c).into_child();
    if (e) append_child(parent, std::move(*e));
  } else {
    if (c) push_child(parent, std::move(*c));
  }
}

struct Deduce {};

}  // namespace detail

// Containers: Column, Row, Wrap (Container) and Stack.
template <class Self, class M>
class Parent : public Builder<Self, M> {
  Self& self() { return static_cast<Self&>(*this); }

 public:
  using Builder<Self, M>::Builder;

  template <class C>
    requires IntoChild<C, M>
  Self&& child(C&& c) && {
    detail::push_child(this->element(), std::forward<C>(c));
    return std::move(self());
  }
  template <class C>
    requires IntoChild<C, M>
  Self& child(C&& c) & {
    detail::push_child(this->element(), std::forward<C>(c));
    return self();
  }

  // Appends, in order, what every value of the sequence yields; the values
  // are moved out of it.
  template <class R>
  Self&& children(R&& seq) && {
    append_all(seq);
    return std::move(self());
  }
  template <class R>
  Self& children(R&& seq) & {
    append_all(seq);
    return self();
  }

 private:
  template <class R>
  void append_all(R& seq) {
    if constexpr (requires { seq.size(); }) {
      if (auto* list = this->element().children()) list->reserve(list->size() + seq.size());
    }
    for (auto&& v : seq) detail::push_child(this->element(), std::move(v));
  }
};

template <class M>
class Container final : public Parent<Container<M>, M> {
 public:
  using Parent<Container<M>, M>::Parent;
};
template <class M>
class Stack final : public Parent<Stack<M>, M> {
 public:
  using Parent<Stack<M>, M>::Parent;
};

#define UI_BUILDER(NAME)                                     \
  template <class M>                                         \
  class NAME final : public Builder<NAME<M>, M> {            \
   public:                                                   \
    using Builder<NAME<M>, M>::Builder;                      \
  };
UI_BUILDER(Text)
UI_BUILDER(Spacer)
UI_BUILDER(Canvas)
UI_BUILDER(Button)
UI_BUILDER(Input)
UI_BUILDER(Scroll)
UI_BUILDER(Icon)
#undef UI_BUILDER

// The message type of an element or builder.
template <class T>
using MessageOf = typename std::remove_cvref_t<T>::Message;

namespace containers {

template <class M>
Container<M> column() {
  return Container<M>(Element<M>(kind::Column<M>{}));
}
template <class M>
Container<M> row() {
  return Container<M>(Element<M>(kind::Row<M>{}));
}
template <class M>
Container<M> wrap() {
  return Container<M>(Element<M>(kind::Wrap<M>{}));
}
template <class M>
Stack<M> stack() {
  return Stack<M>(Element<M>(kind::Stack<M>{}));
}

// Owns the child (an element, or a builder, which gives up its element).
template <class C, class M = MessageOf<C>>
Scroll<M> scroll(C&& child) {
  static_assert(!std::is_lvalue_reference_v<C>, "scroll takes its child by value");
  kind::Scroll<M> s;
  s.child = std::make_unique<Element<M>>(Element<M>(std::move(child)));
  return Scroll<M>(Element<M>(std::move(s)));
}

template <class M>
Spacer<M> spacer() {
  return Spacer<M>(Element<M>(kind::Spacer{}));
}

}  // namespace containers

namespace widgets {

// Split only at newlines.
template <class M>
Text<M> text(std::string_view s) {
  return Text<M>(Element<M>(kind::Text{std::string(s), false}));
}
// Word-wrapped to the width it is given.
template <class M>
Text<M> paragraph(std::string s) {
  return Text<M>(Element<M>(kind::Text{std::move(s), true}));
}

template <class M>
Element<M> spans(std::vector<Span> runs) {
  return Element<M>(kind::Spans{std::move(runs)});
}

template <class M>
Button<M> button(std::string_view label, M msg) {
  return Button<M>(Element<M>(kind::Button<M>{{std::string(label)}, std::move(msg)}));
}

template <class M>
Element<M> checkbox(std::string_view label, M msg, bool checked) {
  return Element<M>(kind::Checkbox<M>{{std::string(label), checked}, std::move(msg)});
}

// The painter is called with (scene, size in square units, time in seconds).
template <class M, class F>
Canvas<M> canvas(F painter) {
  return Canvas<M>(Element<M>(kind::Canvas{share<void, Scene&, Vec2, float>(std::move(painter))}));
}

template <class M>
Element<M> image(Bitmap bitmap) {
  return Element<M>(kind::Image{std::move(bitmap)});
}

// The path parsed from SVG path data; empty when the data does not parse.
// Equal path data gives one shared path.
std::shared_ptr<const gfx::geom::Path> icon_path(std::string_view svg);

// 4 by 2 cells; invalid path data gives an icon that draws nothing.
template <class M>
Icon<M> icon(std::string_view svg, float stroke) {
  return Icon<M>(Element<M>(kind::Icon{icon_path(svg), stroke}))
      .width(Size::Fixed(4))
      .height(Size::Fixed(2));
}

}  // namespace widgets

namespace inputs {

// on_input turns the whole new text into a message; the message type follows
// from it unless given (`text_input<Msg>(value, f)`).
template <class M = detail::Deduce, class F>
auto text_input(std::string_view value, F on_input) {
  using R = std::conditional_t<std::is_same_v<M, detail::Deduce>,
                               std::invoke_result_t<F&, const std::string&>, M>;
  kind::Input<R> in;
  in.value = std::string(value);
  in.on_input = share<R, const std::string&>(std::move(on_input));
  return Input<R>(Element<R>(std::move(in)));
}

}  // namespace inputs

using namespace containers;
using namespace widgets;
using namespace inputs;

}  // namespace ui::element::build
