// The terminal input decoder. Bytes may arrive in any pieces, so the input
// fed whole, byte by byte and in pieces of 2 to 9 bytes (the first byte picks
// the size) must give the same events. Pasted text is valid UTF-8 and
// characters are Unicode scalar values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include <gfx/tui/term.hpp>
#include <tarn/utf8.hpp>

namespace term = gfx::tui::term;

namespace {

struct Run {
  std::vector<term::Event> events;
  bool holding = false;
  bool in_paste = false;
};

Run decode(std::string_view bytes, std::size_t piece) {
  term::Decoder d;
  Run r;
  for (std::size_t i = 0; i < bytes.size(); i += piece) d.feed(bytes.substr(i, piece), r.events);
  r.holding = d.holding();
  r.in_paste = d.in_paste();
  d.expire(r.events);
  return r;
}

void check(const term::Event& e) {
  if (const auto* p = std::get_if<term::Paste>(&e)) {
    if (!tarn::utf8::valid(p->text)) std::abort();
  } else if (const auto* k = std::get_if<term::KeyEvent>(&e)) {
    if (k->ch > 0x10FFFF || (k->ch >= 0xD800 && k->ch <= 0xDFFF)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Run whole = decode(bytes, bytes.size() + 1);
  for (const auto& e : whole.events) check(e);
  for (std::size_t piece : {std::size_t{1}, std::size_t{2} + data[0] % 8u}) {
    const Run split = decode(bytes, piece);
    if (split.events != whole.events || split.holding != whole.holding ||
        split.in_paste != whole.in_paste) {
      std::abort();
    }
  }
  return 0;
}
