// The message-free queries on an element.
#include <ui/element/element.hpp>

namespace ui::element {

// Chooses the payload by tag and returns a view that does not own its characters, so it must not
// outlive them; other kinds give an empty view.
std::string_view ElementBase::own_text() const noexcept {
  switch (tag()) {
    case kind::Tag::Text:
      return payload<kind::Text>().text;
    case kind::Tag::Button:
      return payload<kind::ButtonBase>().label;
    case kind::Tag::Checkbox:
      return payload<kind::CheckboxBase>().label;
    case kind::Tag::Input:
      return payload<kind::InputBase>().value;
    default:
      return {};
  }
}

}  // namespace ui::element
