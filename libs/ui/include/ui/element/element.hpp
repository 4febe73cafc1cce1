#pragma once
// One node of the declarative UI tree, generic over the message type M of the
// code that builds it. A view returns a fresh tree every rebuild; layout and
// lowering read it and nothing of it outlives the frame. Elements are moved,
// never copied.
//
// The message-free part of an element (its attributes and the drawable part of
// its kind) lives in ElementBase, so that layout and drawing are ordinary
// functions in .cpp files; Element<M> adds the messages and callables, and
// answers the few questions about its kind and children that those functions
// ask through ElementBase.
//
// The fields live in `attrs`, `handlers` and `kind`; the setters that write
// them carry the fields' names (a C++ class cannot have a data member and a
// member function of one name).
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gfx/bitmap.hpp>
#include <gfx/font.hpp>
#include <gfx/geom.hpp>
#include <gfx/input.hpp>
#include <gfx/scene.hpp>
#include <ui/element/events.hpp>
#include <ui/element/key.hpp>

namespace ui::element {

using events::KeyCombo;
using events::Pointer;
using events::PointerPhase;
using events::ScrollEvent;
using events::ScrollViewport;
using gfx::bitmap::Bitmap;
using gfx::font::FontId;
using gfx::geom::Color;
using gfx::geom::Rect;
using gfx::geom::Vec2;
using gfx::input::InputEvent;
using gfx::scene::Scene;

// How much room an element asks of its parent along one axis.
struct Size {
  enum class Tag : std::uint8_t { Auto = 0, Fixed = 1, Fill = 2 };

  Tag tag = Tag::Auto;
  float value = 0;  // cells for Fixed, the weight for Fill

  static constexpr Size Auto() { return {}; }
  static constexpr Size Fixed(float cells) { return {Tag::Fixed, cells}; }
  static constexpr Size Fill(float weight) { return {Tag::Fill, weight}; }

  constexpr bool is_auto() const { return tag == Tag::Auto; }
  constexpr bool is_fixed() const { return tag == Tag::Fixed; }
  constexpr bool is_fill() const { return tag == Tag::Fill; }

  bool operator==(const Size&) const = default;
};

enum class Justify : std::uint8_t { Start = 0, Center = 1, End = 2 };
// Stretch: containers and scroll views fill the cross axis, other kinds sit at
// its start.
enum class Align : std::uint8_t { Stretch = 0, Center = 1, End = 2 };

struct Padding {
  float top = 0, right = 0, bottom = 0, left = 0;
  bool operator==(const Padding&) const = default;
};

// A drop shadow; its corners follow the element's radius.
struct Shadow {
  Color color;
  Vec2 offset;
  float blur = 0;
  bool operator==(const Shadow&) const = default;
};

// A scroll request of a scroll view, applied by layout while the element
// carries it.
struct ScrollTo {
  enum class Tag : std::uint8_t { Offset = 0, End = 1, Reveal = 2 };

  Tag tag = Tag::Offset;
  Vec2 offset;  // Offset: exactly this offset
  Rect reveal;  // Reveal: a rect in content coordinates to bring into view
  // Reveal: what the reveal is for (say, a hash of the selection and the
  // results). A reveal moves the view only in a build where its rect, its
  // revision or the content's size changed, so repeating it unchanged never
  // undoes the user's own scrolling.
  std::uint64_t revision = 0;

  static constexpr ScrollTo Offset(Vec2 o) { return {Tag::Offset, o, {}, 0}; }
  // The vertical offset to its largest value; the horizontal one stays.
  static constexpr ScrollTo End() { return {Tag::End, {}, {}, 0}; }
  static constexpr ScrollTo Reveal(Rect r, std::uint64_t revision = 0) {
    return {Tag::Reveal, {}, r, revision};
  }

  bool operator==(const ScrollTo&) const = default;
};

// One run of a Spans line; its flags are or-ed with the element's.
struct Span {
  std::string text;
  std::optional<Color> color;       // none: the element's colour
  std::optional<Color> background;  // fills the cells behind the run
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool dim = false;
};

// Shared, immutable callables: regions copy them and outlive the tree.
template <class R, class... A>
using Shared = std::shared_ptr<const std::function<R(A...)>>;

template <class R, class... A, class F>
Shared<R, A...> share(F&& f) {
  return std::make_shared<const std::function<R(A...)>>(std::forward<F>(f));
}

template <class M>
using OnKey = Shared<std::optional<M>, const InputEvent&>;
template <class M>
using OnFileDrop = Shared<std::optional<M>, const std::string&>;
template <class M>
using OnPointer = Shared<std::optional<M>, const Pointer&>;
template <class M>
using OnScroll = Shared<std::optional<M>, const ScrollEvent&>;
template <class M>
using OnViewport = Shared<std::optional<M>, const ScrollViewport&>;
// Called with the whole new text after each edit.
template <class M>
using OnInput = Shared<M, const std::string&>;

// A coloured run of an input's text, in character indices [start, end).
struct HighlightRun {
  std::size_t start = 0;
  std::size_t end = 0;
  Color color;
  bool operator==(const HighlightRun&) const = default;
};
using Highlight = Shared<std::vector<HighlightRun>, const std::string&>;
// Draws in square units (one unit is one cell high, two cells wide): the size
// is (width / 2, height) of the element, the time the frame's in seconds.
using Painter = Shared<void, Scene&, Vec2, float>;

// A record few values carry, kept out of line so that the value stays small
// (a long list builds hundreds of thousands of elements per frame). Reading an
// absent record gives an empty one; writing creates it.
template <class T>
class OutOfLine {
 public:
  const T& get() const {
    static const T none;
    return p_ ? *p_ : none;
  }
  T& mut() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  bool has() const { return p_ != nullptr; }

 private:
  std::unique_ptr<T> p_;
};

// Attributes few elements set.
struct RareAttrs {
  std::optional<std::uint64_t> focus_signal;
  std::optional<Color> border;
  std::optional<Shadow> shadow;
  std::optional<Vec2> appear_from;
  std::optional<ScrollTo> scroll_to;
};

// The message-free attributes of an element, with the defaults of a plain text.
struct Attrs {
  std::optional<std::uint64_t> id;
  Size width;
  Size height;
  Padding padding;
  float gap = 0;
  float radius = 0;
  std::optional<Color> color;
  std::optional<Color> background;
  std::optional<float> scale;
  std::optional<float> opacity;
  std::optional<float> animate;  // seconds
  std::optional<FontId> font;
  Justify justify = Justify::Start;
  Align align = Align::Stretch;
  bool bold = false;
  bool italic = false;
  bool dim = false;
  bool underline = false;
  bool autofocus = false;
  bool selected = false;
  bool disabled = false;
  bool focusable = false;
  bool ignore_layers = false;

  const RareAttrs& rare() const { return rare_.get(); }
  RareAttrs& rare_mut() { return rare_.mut(); }

  FontId font_or_cell() const { return font.value_or(0); }
  float scale_or_one() const { return scale.value_or(1.0f); }

 private:
  OutOfLine<RareAttrs> rare_;
};

// Handlers few elements set.
template <class M>
struct RareHandlers {
  std::vector<std::pair<KeyCombo, M>> keys;
  std::optional<M> on_right_click;
  std::optional<M> on_focus;
  std::optional<M> on_blur;
  std::optional<M> on_click_outside;
  OnKey<M> on_key;
  OnFileDrop<M> on_file_drop;
  OnPointer<M> on_pointer;
  OnScroll<M> on_scroll;
  OnViewport<M> on_viewport;
};

template <class M>
struct Handlers {
  std::optional<M> on_click;  // primary click, or Enter or Space while focused

  const RareHandlers<M>& rare() const { return rare_.get(); }
  RareHandlers<M>& rare_mut() { return rare_.mut(); }
  bool has_rare() const { return rare_.has(); }

 private:
  OutOfLine<RareHandlers<M>> rare_;
};

// Which message-typed fields an element has set, for the code that needs to
// know without the message type.
enum class Handler : std::uint16_t {
  Click = 1 << 0,
  RightClick = 1 << 1,
  Focus = 1 << 2,
  Blur = 1 << 3,
  ClickOutside = 1 << 4,
  Keys = 1 << 5,
  Key = 1 << 6,
  FileDrop = 1 << 7,
  PointerFn = 1 << 8,
  ScrollFn = 1 << 9,
  ViewportFn = 1 << 10,
};

struct Handled {
  std::uint16_t bits = 0;
  constexpr bool has(Handler h) const { return (bits & static_cast<std::uint16_t>(h)) != 0; }
  constexpr void set(Handler h) { bits |= static_cast<std::uint16_t>(h); }
};

template <class M>
class Element;

namespace kind {

// The variant index of each kind.
enum class Tag : std::uint8_t {
  Column = 0,
  Row = 1,
  Wrap = 2,
  Stack = 3,
  Text = 4,
  Spans = 5,
  Button = 6,
  Checkbox = 7,
  Input = 8,
  Scroll = 9,
  Spacer = 10,
  Canvas = 11,
  Image = 12,
  Icon = 13,
};

template <class M>
struct ChildList {
  std::vector<Element<M>> children;
};
// Top to bottom.
template <class M>
struct Column : ChildList<M> {};
// Left to right.
template <class M>
struct Row : ChildList<M> {};
// Left to right in lines that wrap at the available width.
template <class M>
struct Wrap : ChildList<M> {};
// Layered on one rect; each child after the first opens a higher input layer.
template <class M>
struct Stack : ChildList<M> {};

// false: split only at newlines; true: word-wrapped to the width given.
struct Text {
  static constexpr Tag TAG = Tag::Text;
  std::string text;
  bool wrap = false;
};

// One line of styled runs.
struct Spans {
  static constexpr Tag TAG = Tag::Spans;
  std::vector<Span> spans;
};

struct ButtonBase {
  static constexpr Tag TAG = Tag::Button;
  std::string label;
};
template <class M>
struct Button : ButtonBase {
  using Payload = ButtonBase;
  M msg;
};

// Drawn as "[x] " or "[ ] " before the label.
struct CheckboxBase {
  static constexpr Tag TAG = Tag::Checkbox;
  std::string label;
  bool checked = false;
};
template <class M>
struct Checkbox : CheckboxBase {
  using Payload = CheckboxBase;
  M msg;
};

struct InputBase {
  static constexpr Tag TAG = Tag::Input;
  std::string value;
  std::string placeholder;
  Highlight highlight;
  std::optional<char32_t> mask;  // drawn in place of every character
  bool multiline = false;
  bool submit_on_enter = false;
};
template <class M>
struct Input : InputBase {
  using Payload = InputBase;
  OnInput<M> on_input;
};

struct ScrollBase {
  static constexpr Tag TAG = Tag::Scroll;
  bool horizontal = false;
  bool hide_bars = false;
};
template <class M>
struct Scroll : ScrollBase {
  using Payload = ScrollBase;
  std::unique_ptr<Element<M>> child;
};

// Draws nothing.
struct Spacer {
  static constexpr Tag TAG = Tag::Spacer;
};

struct Canvas {
  static constexpr Tag TAG = Tag::Canvas;
  Painter painter;
};

// Drawn at 8 by 16 pixels per cell.
struct Image {
  static constexpr Tag TAG = Tag::Image;
  Bitmap bitmap;
};

// A path on a 24-unit grid, stroked (stroke > 0) or filled.
struct Icon {
  static constexpr Tag TAG = Tag::Icon;
  std::shared_ptr<const gfx::geom::Path> path;
  float stroke = 0;
};

}  // namespace kind

template <class M>
using KindVariant =
    std::variant<kind::Column<M>, kind::Row<M>, kind::Wrap<M>, kind::Stack<M>, kind::Text,
                 kind::Spans, kind::Button<M>, kind::Checkbox<M>, kind::Input<M>, kind::Scroll<M>,
                 kind::Spacer, kind::Canvas, kind::Image, kind::Icon>;

// The content of an element: one of the 14 kinds, in this order.
template <class M>
struct Kind : KindVariant<M> {
  using Variant = KindVariant<M>;
  using Variant::Variant;

  using Column = kind::Column<M>;
  using Row = kind::Row<M>;
  using Wrap = kind::Wrap<M>;
  using Stack = kind::Stack<M>;
  using Text = kind::Text;
  using Spans = kind::Spans;
  using Button = kind::Button<M>;
  using Checkbox = kind::Checkbox<M>;
  using Input = kind::Input<M>;
  using Scroll = kind::Scroll<M>;
  using Spacer = kind::Spacer;
  using Canvas = kind::Canvas;
  using Image = kind::Image;
  using Icon = kind::Icon;

  kind::Tag tag() const { return static_cast<kind::Tag>(this->index()); }

  static_assert(std::variant_size_v<Variant> == 14);
  static_assert(std::is_same_v<std::variant_alternative_t<0, Variant>, Column>);
  static_assert(std::is_same_v<std::variant_alternative_t<1, Variant>, Row>);
  static_assert(std::is_same_v<std::variant_alternative_t<2, Variant>, Wrap>);
  static_assert(std::is_same_v<std::variant_alternative_t<3, Variant>, Stack>);
  static_assert(std::variant_alternative_t<4, Variant>::TAG == kind::Tag::Text);
  static_assert(std::variant_alternative_t<5, Variant>::TAG == kind::Tag::Spans);
  static_assert(std::variant_alternative_t<6, Variant>::TAG == kind::Tag::Button);
  static_assert(std::variant_alternative_t<7, Variant>::TAG == kind::Tag::Checkbox);
  static_assert(std::variant_alternative_t<8, Variant>::TAG == kind::Tag::Input);
  static_assert(std::variant_alternative_t<9, Variant>::TAG == kind::Tag::Scroll);
  static_assert(std::variant_alternative_t<10, Variant>::TAG == kind::Tag::Spacer);
  static_assert(std::variant_alternative_t<11, Variant>::TAG == kind::Tag::Canvas);
  static_assert(std::variant_alternative_t<12, Variant>::TAG == kind::Tag::Image);
  static_assert(std::variant_alternative_t<13, Variant>::TAG == kind::Tag::Icon);
};

constexpr bool is_container(kind::Tag t) { return t <= kind::Tag::Stack; }

// The message-free view of an element, read by layout and lowering.
class ElementBase {
 public:
  Attrs attrs;

  virtual ~ElementBase() = default;

  virtual kind::Tag tag() const noexcept = 0;
  // The children of a container, or the one child of a scroll view.
  virtual std::size_t child_count() const noexcept = 0;
  virtual const ElementBase& child(std::size_t i) const noexcept = 0;
  virtual Handled handled() const noexcept = 0;

  // The drawable part of the kind; P must be the payload of tag().
  template <class P>
  const P& payload() const noexcept {
    assert(tag() == P::TAG);
    return *static_cast<const P*>(payload_ptr());
  }

  // The text of a Text, the label of a Button or Checkbox, the value of an
  // Input; empty for the other kinds.
  std::string_view own_text() const noexcept;
  // The key this element is known by when its parent passes `parent_key`.
  std::uint64_t key_under(std::uint64_t parent_key) const noexcept {
    return attrs.id.value_or(parent_key);
  }

 protected:
  ElementBase() = default;
  ElementBase(ElementBase&&) noexcept = default;
  ElementBase& operator=(ElementBase&&) noexcept = default;
  ElementBase(const ElementBase&) = delete;
  ElementBase& operator=(const ElementBase&) = delete;

  // Points at the alternative's message-free part (its Payload base, or the
  // alternative itself), null for containers.
  virtual const void* payload_ptr() const noexcept = 0;
};

namespace detail {
template <class M>
void fill_font(Element<M>& e, FontId font);
}  // namespace detail

// The setters every element and builder offers. Each writes one field and
// returns the value it was called on: the && overloads for chains on
// temporaries, the & overloads for builders kept in a variable (loops).
// Chains return rvalue references, so bind a chain's result by value
// (`auto b = row<M>().gap(1);`), never by reference.
template <class Self, class M>
class Setters {
  Self& self() { return static_cast<Self&>(*this); }
  Element<M>& el() { return self().element(); }

 public:
#define UI_SETTER(NAME, PARAMS, BODY)                                     \
  Self&& NAME PARAMS&& {                                                  \
    [[maybe_unused]] Element<M>& e = el();                                \
    BODY;                                                                 \
    return std::move(self());                                             \
  }                                                                       \
  Self& NAME PARAMS& {                                                    \
    [[maybe_unused]] Element<M>& e = el();                                \
    BODY;                                                                 \
    return self();                                                        \
  }
#define UI_SETTER_T(NAME, PARAMS, BODY)                                   \
  template <class F>                                                      \
  Self&& NAME PARAMS&& {                                                  \
    [[maybe_unused]] Element<M>& e = el();                                \
    BODY;                                                                 \
    return std::move(self());                                             \
  }                                                                       \
  template <class F>                                                      \
  Self& NAME PARAMS& {                                                    \
    [[maybe_unused]] Element<M>& e = el();                                \
    BODY;                                                                 \
    return self();                                                        \
  }

  // The id is the hash of the parts: id("files-scroll"), id("entry", ino).
  template <class... K>
  Self&& id(const K&... parts) && {
    el().attrs.id = key::hash_key(parts...);
    return std::move(self());
  }
  template <class... K>
  Self& id(const K&... parts) & {
    el().attrs.id = key::hash_key(parts...);
    return self();
  }

  UI_SETTER(key, (KeyCombo combo, M msg), e.handlers.rare_mut().keys.emplace_back(combo, std::move(msg)))
  UI_SETTER(focus_signal, (std::uint64_t n), e.attrs.rare_mut().focus_signal = n)
  UI_SETTER(on_click, (M msg), e.handlers.on_click = std::move(msg))
  UI_SETTER(on_right_click, (M msg), e.handlers.rare_mut().on_right_click = std::move(msg))
  UI_SETTER(on_focus, (M msg), e.handlers.rare_mut().on_focus = std::move(msg))
  UI_SETTER(on_blur, (M msg), e.handlers.rare_mut().on_blur = std::move(msg))
  UI_SETTER(on_click_outside, (M msg), e.handlers.rare_mut().on_click_outside = std::move(msg))
  UI_SETTER(width, (Size s), e.attrs.width = s)
  UI_SETTER(height, (Size s), e.attrs.height = s)
  UI_SETTER(padding, (float top, float right, float bottom, float left),
            e.attrs.padding = (Padding{top, right, bottom, left}))
  UI_SETTER(gap, (float cells), e.attrs.gap = cells)
  UI_SETTER(justify, (Justify j), e.attrs.justify = j)
  UI_SETTER(align, (Align a), e.attrs.align = a)
  UI_SETTER_T(on_key, (F f),
              e.handlers.rare_mut().on_key = (share<std::optional<M>, const InputEvent&>(std::move(f))))
  UI_SETTER_T(on_file_drop, (F f),
              e.handlers.rare_mut().on_file_drop =
                  (share<std::optional<M>, const std::string&>(std::move(f))))
  UI_SETTER_T(on_pointer, (F f),
              e.handlers.rare_mut().on_pointer = (share<std::optional<M>, const Pointer&>(std::move(f))))
  UI_SETTER_T(on_scroll, (F f),
              e.handlers.rare_mut().on_scroll =
                  (share<std::optional<M>, const ScrollEvent&>(std::move(f))))
  UI_SETTER_T(on_viewport, (F f),
              e.handlers.rare_mut().on_viewport =
                  (share<std::optional<M>, const ScrollViewport&>(std::move(f))))
  UI_SETTER(color, (Color c), e.attrs.color = c)
  UI_SETTER(background, (Color c), e.attrs.background = c)
  UI_SETTER(border, (Color c), e.attrs.rare_mut().border = c)
  UI_SETTER(shadow, (Shadow s), e.attrs.rare_mut().shadow = s)
  UI_SETTER(scale, (float factor), e.attrs.scale = factor)
  UI_SETTER(opacity, (float a), e.attrs.opacity = a)
  UI_SETTER(animate, (float seconds), e.attrs.animate = seconds)
  UI_SETTER(appear_from, (Vec2 offset), e.attrs.rare_mut().appear_from = offset)
  UI_SETTER(font, (FontId f), e.attrs.font = f)
  UI_SETTER(radius, (float cells), e.attrs.radius = cells)
  UI_SETTER(bold, (bool on = true), e.attrs.bold = on)
  UI_SETTER(italic, (bool on = true), e.attrs.italic = on)
  UI_SETTER(dim, (bool on = true), e.attrs.dim = on)
  UI_SETTER(underline, (bool on = true), e.attrs.underline = on)
  UI_SETTER(scroll_to, (ScrollTo to), e.attrs.rare_mut().scroll_to = to)
  UI_SETTER(autofocus, (bool on = true), e.attrs.autofocus = on)
  UI_SETTER(selected, (bool on = true), e.attrs.selected = on)
  UI_SETTER(disabled, (bool on = true), e.attrs.disabled = on)
  UI_SETTER(focusable, (bool on = true), e.attrs.focusable = on)
  UI_SETTER(ignore_layers, (bool on = true), e.attrs.ignore_layers = on)
  // Gives the font to every element of the subtree that has none.
  UI_SETTER(default_font, (FontId f), detail::fill_font(e, f))

  // Kind-specific: on any other kind these leave the value unchanged.
  UI_SETTER(placeholder, (std::string_view text),
            if (auto* in = std::get_if<kind::Input<M>>(&e.kind)) in->placeholder = std::string(text))
  UI_SETTER(mask, (char32_t ch), if (auto* in = std::get_if<kind::Input<M>>(&e.kind)) in->mask = ch)
  UI_SETTER(multiline, (bool on = true),
            if (auto* in = std::get_if<kind::Input<M>>(&e.kind)) in->multiline = on)
  UI_SETTER(submit_on_enter, (bool on = true),
            if (auto* in = std::get_if<kind::Input<M>>(&e.kind)) in->submit_on_enter = on)
  UI_SETTER_T(highlight, (F f),
              if (auto* in = std::get_if<kind::Input<M>>(&e.kind)) in->highlight =
                  (share<std::vector<HighlightRun>, const std::string&>(std::move(f))))
  UI_SETTER(horizontal, (bool on = true),
            if (auto* sc = std::get_if<kind::Scroll<M>>(&e.kind)) sc->horizontal = on)
  UI_SETTER(hide_bars, (bool on = true),
            if (auto* sc = std::get_if<kind::Scroll<M>>(&e.kind)) sc->hide_bars = on)

#undef UI_SETTER
#undef UI_SETTER_T
};

template <class M>
class Element final : public ElementBase, public Setters<Element<M>, M> {
 public:
  using Message = M;

  Kind<M> kind;
  Handlers<M> handlers;

  explicit Element(Kind<M> k) : kind(std::move(k)) {}
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept = default;

  Element& element() { return *this; }
  Element into_element() && { return std::move(*this); }
  std::optional<Element> into_child() && { return std::optional<Element>(std::move(*this)); }

  // The children of a container kind, or null.
  const std::vector<Element>* children() const noexcept {
    return std::visit(
        [](const auto& k) -> const std::vector<Element>* {
          if constexpr (std::is_base_of_v<kind::ChildList<M>, std::decay_t<decltype(k)>>) {
            return &k.children;
          } else {
            return nullptr;
          }
        },
        kind);
  }
  std::vector<Element>* children() noexcept {
    return const_cast<std::vector<Element>*>(std::as_const(*this).children());
  }

  // Converts the tree into one of messages f(M): f is wrapped once and shared
  // by every callable the conversion makes.
  template <class F>
  auto map(F f) && -> Element<std::invoke_result_t<F&, M>> {
    using B = std::invoke_result_t<F&, M>;
    return std::move(*this).map_rc(share<B, M>(std::move(f)));
  }
  template <class B>
  Element<B> map_rc(const Shared<B, M>& f) &&;

  kind::Tag tag() const noexcept override { return kind.tag(); }
  std::size_t child_count() const noexcept override {
    if (const auto* c = children()) return c->size();
    if (const auto* s = std::get_if<kind::Scroll<M>>(&kind)) return s->child ? 1 : 0;
    return 0;
  }
  const ElementBase& child(std::size_t i) const noexcept override {
    if (const auto* c = children()) return (*c)[i];
    return *std::get<kind::Scroll<M>>(kind).child;
  }
  Handled handled() const noexcept override {
    Handled h;
    if (handlers.on_click) h.set(Handler::Click);
    if (!handlers.has_rare()) return h;
    const RareHandlers<M>& r = handlers.rare();
    if (r.on_right_click) h.set(Handler::RightClick);
    if (r.on_focus) h.set(Handler::Focus);
    if (r.on_blur) h.set(Handler::Blur);
    if (r.on_click_outside) h.set(Handler::ClickOutside);
    if (!r.keys.empty()) h.set(Handler::Keys);
    if (r.on_key) h.set(Handler::Key);
    if (r.on_file_drop) h.set(Handler::FileDrop);
    if (r.on_pointer) h.set(Handler::PointerFn);
    if (r.on_scroll) h.set(Handler::ScrollFn);
    if (r.on_viewport) h.set(Handler::ViewportFn);
    return h;
  }

 protected:
  const void* payload_ptr() const noexcept override {
    return std::visit(
        [](const auto& k) -> const void* {
          using T = std::decay_t<decltype(k)>;
          if constexpr (std::is_base_of_v<kind::ChildList<M>, T>) {
            return nullptr;
          } else {
            if constexpr (requires { typename T::Payload; }) {
              return static_cast<const typename T::Payload*>(&k);
            } else {
              return &k;
            }
          }
        },
        kind);
  }
};

namespace detail {

template <class M>
void fill_font(Element<M>& e, FontId font) {
  if (!e.attrs.font) e.attrs.font = font;
  if (auto* c = e.children()) {
    for (Element<M>& child : *c) fill_font(child, font);
  } else if (auto* s = std::get_if<kind::Scroll<M>>(&e.kind); s && s->child) {
    fill_font(*s->child, font);
  }
}

// A callable that calls `old` and maps the message it returns.
template <class B, class M, class Arg>
Shared<std::optional<B>, Arg> map_handler(Shared<std::optional<M>, Arg> old,
                                          const Shared<B, M>& f) {
  if (!old) return nullptr;
  return share<std::optional<B>, Arg>([old = std::move(old), f](Arg a) -> std::optional<B> {
    std::optional<M> m = (*old)(a);
    if (!m) return std::nullopt;
    return (*f)(std::move(*m));
  });
}

template <class B, class M>
std::optional<B> map_msg(std::optional<M>&& m, const Shared<B, M>& f) {
  if (!m) return std::nullopt;
  return (*f)(std::move(*m));
}

template <class B, class M, class List>
List map_children(std::vector<Element<M>>&& from, const Shared<B, M>& f) {
  List out;
  out.children.reserve(from.size());
  for (Element<M>& c : from) out.children.push_back(std::move(c).map_rc(f));
  return out;
}

template <class B, class M>
Kind<B> map_kind(Kind<M>&& k, const Shared<B, M>& f) {
  return std::visit(
      [&](auto&& alt) -> Kind<B> {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, kind::Column<M>>) {
          return map_children<B, M, kind::Column<B>>(std::move(alt.children), f);
        } else if constexpr (std::is_same_v<T, kind::Row<M>>) {
          return map_children<B, M, kind::Row<B>>(std::move(alt.children), f);
        } else if constexpr (std::is_same_v<T, kind::Wrap<M>>) {
          return map_children<B, M, kind::Wrap<B>>(std::move(alt.children), f);
        } else if constexpr (std::is_same_v<T, kind::Stack<M>>) {
          return map_children<B, M, kind::Stack<B>>(std::move(alt.children), f);
        } else if constexpr (std::is_same_v<T, kind::Button<M>>) {
          return kind::Button<B>{{std::move(alt.label)}, (*f)(std::move(alt.msg))};
        } else if constexpr (std::is_same_v<T, kind::Checkbox<M>>) {
          return kind::Checkbox<B>{{std::move(alt.label), alt.checked}, (*f)(std::move(alt.msg))};
        } else if constexpr (std::is_same_v<T, kind::Input<M>>) {
          kind::Input<B> in{std::move(static_cast<kind::InputBase&>(alt)), nullptr};
          if (alt.on_input) {
            in.on_input = share<B, const std::string&>(
                [old = std::move(alt.on_input), f](const std::string& s) { return (*f)((*old)(s)); });
          }
          return in;
        } else if constexpr (std::is_same_v<T, kind::Scroll<M>>) {
          kind::Scroll<B> sc{static_cast<const kind::ScrollBase&>(alt), nullptr};
          if (alt.child) sc.child = std::make_unique<Element<B>>(std::move(*alt.child).map_rc(f));
          return sc;
        } else {
          return std::move(alt);
        }
      },
      std::move(static_cast<typename Kind<M>::Variant&>(k)));
}

}  // namespace detail

template <class M>
template <class B>
Element<B> Element<M>::map_rc(const Shared<B, M>& f) && {
  Element<B> out(detail::map_kind(std::move(kind), f));
  out.attrs = std::move(attrs);
  out.handlers.on_click = detail::map_msg(std::move(handlers.on_click), f);
  if (handlers.has_rare()) {
    RareHandlers<M>& from = handlers.rare_mut();
    RareHandlers<B>& to = out.handlers.rare_mut();
    to.keys.reserve(from.keys.size());
    for (auto& [combo, msg] : from.keys) to.keys.emplace_back(combo, (*f)(std::move(msg)));
    to.on_right_click = detail::map_msg(std::move(from.on_right_click), f);
    to.on_focus = detail::map_msg(std::move(from.on_focus), f);
    to.on_blur = detail::map_msg(std::move(from.on_blur), f);
    to.on_click_outside = detail::map_msg(std::move(from.on_click_outside), f);
    to.on_key = detail::map_handler(std::move(from.on_key), f);
    to.on_file_drop = detail::map_handler(std::move(from.on_file_drop), f);
    to.on_pointer = detail::map_handler(std::move(from.on_pointer), f);
    to.on_scroll = detail::map_handler(std::move(from.on_scroll), f);
    to.on_viewport = detail::map_handler(std::move(from.on_viewport), f);
  }
  return out;
}

}  // namespace ui::element
