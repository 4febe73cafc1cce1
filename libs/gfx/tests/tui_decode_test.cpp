// The terminal input decoder: byte strings, in any pieces, to events.
#include <gfx/tui/term.hpp>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tarn/utf8.hpp>

namespace gfx::tui::term {

// Readable failures.
void PrintTo(const Event& e, std::ostream* os) {
  // GoogleTest finds this function through the namespace of the event types, so it has to stay in
  // that namespace. Enums and small integers are cast to int because scoped enums do not print and
  // byte-sized integers would print as characters. Hex mode sticks to the stream and is switched
  // back right after the character. Paste text is cut to 40 bytes to keep failures of the long
  // paste test short.
  if (const auto* k = std::get_if<KeyEvent>(&e)) {
    *os << "key(" << int(k->code) << " ch=" << std::hex << std::uint32_t(k->ch) << std::dec
        << " f=" << int(k->f_num) << " mods=" << int(k->mods) << " kind=" << int(k->kind) << ")";
  } else if (const auto* m = std::get_if<MouseEvent>(&e)) {
    *os << "mouse(" << int(m->kind) << " b=" << int(m->button) << " " << m->col << "," << m->row
        << " mods=" << int(m->mods) << ")";
  } else if (const auto* p = std::get_if<Paste>(&e)) {
    *os << "paste(" << p->text.size() << " bytes: " << p->text.substr(0, 40) << ")";
  } else {
    *os << "event#" << e.index();
  }
}

}  // namespace gfx::tui::term

using namespace gfx::tui::term;

namespace {

// Builds a named key and leaves the other fields at their defaults. Events are compared whole, so
// the decoder must leave those fields alone as well. In the byte strings the modifier parameter is
// one more than the sum of shift 1, alt 2 and control 4: `1;5C` is 5 - 1 = 4, control, and `1;8B`
// is 7, all three.
Event K(Key code, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) {
  KeyEvent k;
  k.code = code;
  k.mods = mods;
  k.kind = kind;
  return k;
}
// Builds a character key, relying on the default `code` of KeyEvent. Control bytes are expected as
// a letter with CONTROL, so \x01 is 'a' and \x1a is 'z', except for those that have a named key,
// such as tab and enter.
Event C(char32_t ch, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) {
  KeyEvent k;
  k.ch = ch;
  k.mods = mods;
  k.kind = kind;
  return k;
}
// Function keys share one code and differ by `f_num`.
Event F(std::uint8_t n, std::uint8_t mods = 0) {
  KeyEvent k;
  k.code = Key::F;
  k.f_num = n;
  k.mods = mods;
  return k;
}
// Columns and rows count from 0 while the terminal counts from 1, so `10;5` becomes 9, 4. Values
// too large for 16 bits are capped: 70000 gives 65535. In the SGR rows the button number also
// carries modifiers, 4 for shift, 8 for alt and 16 for control, which makes 69 a scroll down (65)
// with shift.
Event M(MouseKind kind, Button b, std::uint16_t col, std::uint16_t row, std::uint8_t mods = 0) {
  return MouseEvent{kind, b, col, row, mods};
}
Event P(std::string text) { return Paste{std::move(text)}; }

// The replacement character for bytes that are not valid UTF-8. A sequence that was valid so far
// but is cut short yields one, as with \xe6\xbc at quiet. Where the second byte is already
// impossible, as in \xe0\x80\x80, each byte yields its own.
constexpr char32_t FFFD = 0xFFFD;
constexpr auto Press = KeyKind::Press;
// Sent as a second number after the modifiers, separated by a colon: `5:2` is control with repeat,
// `1:3` is a release without modifiers. Without it the event is a press.
constexpr auto Repeat = KeyKind::Repeat;
constexpr auto Release = KeyKind::Release;
using MK = MouseKind;
using B = Button;

struct Case {
  const char* name;
  std::vector<std::string> chunks;  // fed one after the other
  bool expire;                      // the input goes quiet at the end
  std::vector<Event> want;
};

// Uses one decoder for all chunks, so a sequence cut between two of them is carried over, and a
// new one for each call, so no state leaks between cases.
std::vector<Event> decode(const std::vector<std::string>& chunks, bool expire) {
  Decoder d;
  std::vector<Event> out;
  for (const auto& c : chunks) d.feed(c, out);
  // Settles input that could still have grown. A lone ESC becomes the Escape key and `ESC [`
  // becomes Alt with '[', but a sequence that already has parameters is dropped. An open paste is
  // left waiting and yields nothing.
  if (expire) d.expire(out);
  return out;
}

// Holds no state; it only ties the table's row type to the parameterized test.
class Decode : public ::testing::TestWithParam<Case> {};

// Runs each row twice, so every sequence in the table is also tested with a cut at each possible
// place.
TEST_P(Decode, Events) {
  const Case& c = GetParam();
  EXPECT_EQ(decode(c.chunks, c.expire), c.want);
  // Byte by byte gives the same events.
  std::vector<std::string> bytes;
  // Building each string from a count and a char keeps the NUL byte of the `null` row, which a C
  // string would lose.
  for (const auto& chunk : c.chunks)
    for (char b : chunk) bytes.emplace_back(1, b);
  EXPECT_EQ(decode(bytes, c.expire), c.want) << "byte by byte";
}

// A hex escape in a literal takes in all hex digits that follow, so `"\x1b" "a"` is written as two
// literals; joined, the letter would become part of the escape. Rows that drop a sequence often
// end with a plain letter, which shows that decoding resumes right after it and that none of its
// bytes leak out as keys.
const Case CASES[] = {
    // Characters
    {"ascii", {"aA ~"}, false, {C('a'), C('A'), C(' '), C('~')}},
    {"utf8", {"é漢😀"}, false, {C(U'é'), C(U'漢'), C(U'😀')}},
    {"utf8_split", {"\xe6", "\xbc", "\xa2"}, false, {C(U'漢')}},
    {"invalid_lead", {"\xff\x80z"}, false, {C(FFFD), C(FFFD), C('z')}},
    {"truncated_then_ascii", {"\xc3("}, false, {C(FFFD), C('(')}},
    {"overlong", {"\xe0\x80\x80"}, false, {C(FFFD), C(FFFD), C(FFFD)}},
    {"surrogate", {"\xed\xa0\x80"}, false, {C(FFFD), C(FFFD), C(FFFD)}},
    {"above_max", {"\xf4\x90\x80\x80"}, false, {C(FFFD), C(FFFD), C(FFFD), C(FFFD)}},
    {"truncated_at_quiet", {"\xe6\xbc"}, true, {C(FFFD)}},
    {"partial_char_waits", {"\xe6\xbc"}, false, {}},
    // C0 controls
    {"ctrl_letters", {"\x01\x03\x1a"}, false, {C('a', CONTROL), C('c', CONTROL), C('z', CONTROL)}},
    {"ctrl_punct", {"\x1c\x1d\x1e\x1f"}, false,
     {C('\\', CONTROL), C(']', CONTROL), C('^', CONTROL), C('_', CONTROL)}},
    {"enter_tab_backspace", {"\r\n\t\x7f\x08"}, false,
     {K(Key::Enter), K(Key::Enter), K(Key::Tab), K(Key::Backspace), K(Key::Backspace)}},
    {"null", {std::string(1, '\0')}, false, {K(Key::Null)}},
    // ESC: alone, or Alt with the next key
    {"lone_esc_waits", {"\x1b"}, false, {}},
    {"lone_esc", {"\x1b"}, true, {K(Key::Escape)}},
    {"esc_esc", {"\x1b\x1b"}, true, {K(Key::Escape), K(Key::Escape)}},
    {"alt_letter", {"\x1b" "a"}, false, {C('a', ALT)}},
    {"alt_ctrl", {"\x1b\x01"}, false, {C('a', ALT | CONTROL)}},
    {"alt_backspace", {"\x1b\x7f"}, false, {K(Key::Backspace, ALT)}},
    {"alt_utf8", {"\x1b" "é"}, false, {C(U'é', ALT)}},
    {"alt_bracket_at_quiet", {"\x1b["}, true, {C('[', ALT)}},
    {"alt_O_at_quiet", {"\x1bO"}, true, {C('O', ALT)}},
    {"partial_csi_dropped_at_quiet", {"\x1b[1;"}, true, {}},
    {"esc_split_across_reads", {"\x1b", "[", "A"}, false, {K(Key::Up)}},
    // CSI and SS3 keys with modifiers
    {"arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, false, {K(Key::Up), K(Key::Down), K(Key::Right), K(Key::Left)}},
    {"home_end", {"\x1b[H\x1b[F"}, false, {K(Key::Home), K(Key::End)}},
    {"modified_arrows", {"\x1b[1;5C\x1b[1;2D\x1b[1;3H\x1b[1;8B"}, false,
     {K(Key::Right, CONTROL), K(Key::Left, SHIFT), K(Key::Home, ALT),
      K(Key::Down, SHIFT | ALT | CONTROL)}},
    {"ss3", {"\x1bOA\x1bOD\x1bOH\x1bOF\x1bOP\x1bOS"}, false,
     {K(Key::Up), K(Key::Left), K(Key::Home), K(Key::End), F(1), F(4)}},
    {"ss3_unknown_dropped", {"\x1bOx" "a"}, false, {C('a')}},
    {"ss3_modifiers", {"\x1bO5A\x1bO2P\x1bO1;3S"}, false, {K(Key::Up, CONTROL), F(1, SHIFT), F(4, ALT)}},
    {"ss3_partial_dropped_at_quiet", {"\x1bO5"}, true, {}},
    {"linux_console_function_keys", {"\x1b[[A\x1b[[E\x1b[[Zq"}, false, {F(1), F(5), C('q')}},
    {"tilde_keys", {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~"}, false,
     {K(Key::Home), K(Key::Insert), K(Key::Delete), K(Key::End), K(Key::PageUp), K(Key::PageDown),
      K(Key::Home), K(Key::End)}},
    {"function_keys", {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~\x1b[34~"}, false,
     {F(1), F(5), F(6), F(10), F(11), F(12), F(20)}},
    {"modified_function_keys", {"\x1b[17;2~\x1b[1;2P\x1b[3;5~"}, false,
     {F(6, SHIFT), F(1, SHIFT), K(Key::Delete, CONTROL)}},
    {"back_tab", {"\x1b[Z"}, false, {K(Key::BackTab, SHIFT)}},
    // The keyboard-enhancement form
    {"csi_u_chars", {"\x1b[97u\x1b[99;5u\x1b[97;2u"}, false, {C('a'), C('c', CONTROL), C('A', SHIFT)}},
    {"csi_u_kinds", {"\x1b[97;5:2u\x1b[97;1:3u\x1b[97;1:1u"}, false,
     {C('a', CONTROL, Repeat), C('a', 0, Release), C('a', 0, Press)}},
    {"csi_u_named", {"\x1b[27u\x1b[13;5u\x1b[9;2u\x1b[127u"}, false,
     {K(Key::Escape), K(Key::Enter, CONTROL), K(Key::Tab, SHIFT), K(Key::Backspace)}},
    {"csi_u_functional", {"\x1b[57364u\x1b[57399u\x1b[57414u\x1b[57417u\x1b[57428u\x1b[57441u\x1b[57358u"}, false,
     {F(13), C('0'), K(Key::Enter), K(Key::Left), K(Key::Media), K(Key::Modifier), K(Key::CapsLock)}},
    {"csi_u_invalid_dropped", {"\x1b[55296u\x1b[1114112u\x1b[3u"}, false, {}},
    {"enhanced_legacy_kinds", {"\x1b[1;5:3A\x1b[3;1:2~"}, false,
     {K(Key::Up, CONTROL, Release), K(Key::Delete, 0, Repeat)}},
    {"modify_other_keys", {"\x1b[27;5;97~"}, false, {C('a', CONTROL)}},
    // Mouse
    {"sgr_buttons", {"\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<2;1;1M\x1b[<1;3;3M\x1b[<2;1;1m"}, false,
     {M(MK::Down, B::Left, 9, 4), M(MK::Up, B::Left, 9, 4), M(MK::Down, B::Right, 0, 0),
      M(MK::Down, B::Middle, 2, 2), M(MK::Up, B::Right, 0, 0)}},
    {"sgr_drag_move", {"\x1b[<32;4;4M\x1b[<34;4;4M\x1b[<35;7;8M"}, false,
     {M(MK::Drag, B::Left, 3, 3), M(MK::Drag, B::Right, 3, 3), M(MK::Move, B::Left, 6, 7)}},
    {"sgr_wheel", {"\x1b[<64;2;2M\x1b[<65;2;2M\x1b[<69;2;2M\x1b[<66;1;1M\x1b[<67;1;1M"}, false,
     {M(MK::ScrollUp, B::Left, 1, 1), M(MK::ScrollDown, B::Left, 1, 1),
      M(MK::ScrollDown, B::Left, 1, 1, SHIFT), M(MK::ScrollLeft, B::Left, 0, 0),
      M(MK::ScrollRight, B::Left, 0, 0)}},
    {"sgr_modifiers", {"\x1b[<16;1;1M\x1b[<8;1;1M\x1b[<4;1;1M"}, false,
     {M(MK::Down, B::Left, 0, 0, CONTROL), M(MK::Down, B::Left, 0, 0, ALT),
      M(MK::Down, B::Left, 0, 0, SHIFT)}},
    {"sgr_extra_buttons_dropped", {"\x1b[<128;1;1M\x1b[<129;1;1m"}, false, {}},
    {"sgr_large_coords", {"\x1b[<0;300;70000M"}, false, {M(MK::Down, B::Left, 299, 65535)}},
    {"urxvt", {"\x1b[32;10;5M\x1b[35;2;2M"}, false, {M(MK::Down, B::Left, 9, 4), M(MK::Up, B::Left, 1, 1)}},
    {"x10", {"\x1b[M !!\x1b[M#!!"}, false, {M(MK::Down, B::Left, 0, 0), M(MK::Up, B::Left, 0, 0)}},
    // Focus
    {"focus", {"\x1b[I\x1b[O"}, false, {FocusGained{}, FocusLost{}}},
    // Bracketed paste
    {"paste", {"\x1b[200~hello\x1b[201~"}, false, {P("hello")}},
    {"paste_split", {"\x1b[20", "0~he", "llo\x1b[2", "01~x"}, false, {P("hello"), C('x')}},
    {"paste_keeps_escapes_and_controls", {"\x1b[200~a\x1b[2b\x03\x1b\x1b[201~"}, false, {P("a\x1b[2b\x03\x1b")}},
    {"paste_invalid_utf8", {"\x1b[200~\xff\xc3\xa9\x1b[201~"}, false, {P("\xEF\xBF\xBD\xC3\xA9")}},
    {"paste_ignores_quiet", {"\x1b[200~ab"}, true, {}},
    {"paste_end_alone_ignored", {"\x1b[201~q"}, false, {C('q')}},
    // Query answers
    {"query_answers", {"\x1b[?1u\x1b[?62;22c"}, false, {KeyboardFlags{1}, DeviceAttributes{}}},
    // Unknown or broken sequences are dropped
    {"unknown_csi", {"\x1b[99X\x1b[1$x" "a"}, false, {C('a')}},
    {"overlong_csi", {"\x1b[" + std::string(100, '1') + "A" "b"}, false, {C('b')}},
    {"broken_csi", {"\x1b[1\x01"}, false, {C('a', CONTROL)}},
    {"mixed", {"ab\x1b[Ac"}, false, {C('a'), C('b'), K(Key::Up), C('c')}},
};

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Decode, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows the two state queries through one paste, fed in three parts.
TEST(Decoder, HoldingAndPasteStates) {
  Decoder d;
  std::vector<Event> out;
  EXPECT_FALSE(d.holding());
  // A single ESC may be a key or the start of a sequence, so the decoder has to hold it.
  d.feed("\x1b", out);
  EXPECT_TRUE(d.holding());
  // The opening marker is now complete: no bytes are pending, yet the paste is open. The two
  // states are separate, and a caller cannot infer one from the other.
  d.feed("[200~", out);
  EXPECT_FALSE(d.holding());
  EXPECT_TRUE(d.in_paste());
  d.feed("x\x1b[201~", out);
  EXPECT_FALSE(d.in_paste());
  // One event from three feeds: the text is delivered once the closing marker arrives, and the
  // markers leave no events behind.
  EXPECT_EQ(out, std::vector<Event>{P("x")});
}

// The limit counts characters, not bytes. The units take one, two and four bytes in UTF-8, so a
// limit in bytes would fail for the wider ones.
TEST(Decoder, LongPasteIsCutToItsFirstCharacters) {
  for (const std::string unit : {"a", "é", "😀"}) {
    // The opening marker is 6 bytes long, which leaves 4090 in the first read. That is not a
    // multiple of 4, so the four-byte unit is split across reads and has to be joined again.
    std::string big = "\x1b[200~";
    // Has to reach at least PASTE_MAX_CHARS; if that limit is raised above this number, the counts
    // below no longer match.
    for (int i = 0; i < 2'000'000; ++i) big += unit;
    big += "\x1b[201~z";
    Decoder d;
    std::vector<Event> out;
    // In reads of 4096 bytes, like the terminal layer.
    for (std::size_t i = 0; i < big.size(); i += 4096) d.feed(std::string_view(big).substr(i, 4096), out);
    // The surplus must vanish: it may neither start a second paste nor come out as key events.
    ASSERT_EQ(out.size(), 2u) << unit;
    const auto* p = std::get_if<Paste>(&out[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tarn::utf8::count(p->text), PASTE_MAX_CHARS) << unit;
    // Together with the character count this shows that the cut falls between characters and
    // leaves no partial one at the end.
    EXPECT_EQ(p->text.size(), PASTE_MAX_CHARS * unit.size());
    // The closing marker is still recognized after the limit was hit, so typing works again
    // afterwards.
    EXPECT_EQ(out[1], C('z'));
  }
}

}  // namespace
