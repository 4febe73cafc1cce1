// SipHash-1-3: one compression round per 8-byte word, three finalisation
// rounds. The key is all zero, so ids are stable across runs and machines.
#include <ui/element/key.hpp>

#include <bit>

namespace ui::element::key {

namespace {

// Hashes a byte stream into a 64-bit value. write gathers bytes in tail_ and passes each full word
// to compress, which mixes it into v_ through one sip_round; write_str and write_u64 both go
// through write. finish mixes in the remainder on a copy of the state, so writing may continue
// afterwards.
void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = std::rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = std::rotl(v[0], 32);
  v[2] += v[3];
  v[3] = std::rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = std::rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = std::rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = std::rotl(v[2], 32);
}

}  // namespace

Hasher::Hasher()
    : v_{0x736f6d6570736575ull, 0x646f72616e646f6dull, 0x6c7967656e657261ull,
         0x7465646279746573ull} {}

void Hasher::compress(std::uint64_t m) {
  v_[3] ^= m;
  sip_round(v_);
  v_[0] ^= m;
}

void Hasher::write(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  for (std::size_t i = 0; i < len; ++i) {
    // Bytes fill the word from its low end, so 3 bytes and then 5 hash the same as all 8 in one
    // call.
    tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

void Hasher::write_str(std::string_view s) {
  write(s.data(), s.size());
  // The end byte keeps "ab", "c" apart from "a", "bc".
  const unsigned char end = 0xFF;
  write(&end, 1);
}

void Hasher::write_u64(std::uint64_t v) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  write(bytes, 8);
}

std::uint64_t Hasher::finish() const {
  std::uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
  // tail_ holds at most 7 bytes here, which leaves the top byte free for the low 8 bits of the
  // length.
  const std::uint64_t last = tail_ | (length_ << 56);
  v[3] ^= last;
  sip_round(v);
  v[0] ^= last;
  v[2] ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

}  // namespace ui::element::key
