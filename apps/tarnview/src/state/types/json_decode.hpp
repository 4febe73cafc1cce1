#pragma once
// The record-decoding kit behind state::types::decode: a strict pull reader
// over one JSON text plus small templates that describe a record as a list
// of fields. Include it only where records are described (decode.cpp, the
// accounts file); everything else uses decode.hpp.
//
// Describing a record:
//
//   template <> struct json::RecordTraits<Account> {
//     static constexpr json::Field fields[] = {
//         json::field<&Account::url>("url", json::Rule::Required),
//         json::field<&Account::password>("password", json::Rule::Default),
//     };
//     static constexpr json::RecordDesc desc{"Account", fields};
//   };
//   auto r = json::decode_text<AccountsFile>(text);  // Result<AccountsFile, std::string>
//
// Field types understood: std::uint64_t, std::int64_t, std::uint32_t,
// std::int32_t, double, bool, std::string, OptionalJson, std::optional<X>,
// std::vector<X>, records with RecordTraits, enumerations with EnumTraits.
// Fields are listed in declaration order, which is the positional order.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tarn/result.hpp>

#include "state/types/records.hpp"

namespace state::types::json {

// What happens when a key is absent (and whether a positional array may
// stop before the field).
enum class Rule : std::uint8_t {
  Required,         // must be present; null refused
  Default,          // absent: the value-initialised field (0, false, "", {}); may be left out at the end of an array
  Optional,         // absent or null: none; must be present in an array
  OptionalDefault,  // as Optional, and may be left out at the end of an array
};

class Reader;

struct Field {
  std::string_view key;
  Rule rule;
  void (*read)(Reader&, void* record);
};

// The reader marks the fields it has met in one 64-bit word.
inline constexpr std::size_t MAX_FIELDS = 64;

struct RecordDesc {
  template <std::size_t N>
  constexpr RecordDesc(std::string_view record_name, const Field (&record_fields)[N])
      : name(record_name), fields(record_fields) {
    static_assert(N <= MAX_FIELDS, "a record has at most MAX_FIELDS fields");
  }

  std::string_view name;  // "Entry": errors say "struct Entry"
  std::span<const Field> fields;
};

template <class T>
struct RecordTraits;  // specialise with `fields` and `desc`
template <class T>
struct EnumTraits;  // specialise with `static constexpr std::string_view values[]`

// Internal: thrown by the reader, caught by decode_text; never escapes it.
struct Failure {
  std::string message;
  std::size_t at;  // bytes consumed when the error was found
};

// A strict forward reader over one JSON text. Every method either consumes
// what it names or throws Failure.
class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : s_(text) {}

  // Scalars. Each refuses null and other JSON types with "invalid type".
  void read(std::uint64_t& v);
  void read(std::int64_t& v);
  void read(std::uint32_t& v);
  void read(std::int32_t& v);
  void read(double& v);
  void read(bool& v);
  void read(std::string& v);
  // Any JSON value into a tree, under the nesting limit. Null gives none.
  void read(OptionalJson& v);
  void read_any(nlohmann::json& v);

  // Consumes a null if one comes next.
  bool take_null();

  // Lists: begin_list consumes "[" (or fails with "expected a sequence");
  // list_next is true while another element follows, and consumes "]".
  void begin_list();
  bool list_next(bool& first);

  void read_record(const RecordDesc& d, void* record);
  std::size_t read_enum(std::span<const std::string_view> values);

  // Skips one value of any depth without the nesting limit.
  void skip_value();
  // Only white space may remain.
  void finish();

  // "<message> at line L column C" for a failure of this text.
  std::string describe(const Failure& f) const;

 private:
  friend struct ReaderImpl;
  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string scratch_;  // decoded keys with escapes
};

// ---- value dispatch (overloads must precede field<> for lookup) ----

inline void read_value(Reader& r, std::uint64_t& v) { r.read(v); }
inline void read_value(Reader& r, std::int64_t& v) { r.read(v); }
inline void read_value(Reader& r, std::uint32_t& v) { r.read(v); }
inline void read_value(Reader& r, std::int32_t& v) { r.read(v); }
inline void read_value(Reader& r, double& v) { r.read(v); }
inline void read_value(Reader& r, bool& v) { r.read(v); }
inline void read_value(Reader& r, std::string& v) { r.read(v); }
inline void read_value(Reader& r, OptionalJson& v) { r.read(v); }
inline void read_value(Reader& r, nlohmann::json& v) { r.read_any(v); }

template <class T>
concept Record = requires { RecordTraits<T>::desc; };
template <class T>
concept Enumeration = requires { EnumTraits<T>::values; };

template <Record T>
void read_value(Reader& r, T& v);
template <Enumeration T>
void read_value(Reader& r, T& v);
template <class T>
void read_value(Reader& r, std::optional<T>& v);
template <class T>
void read_value(Reader& r, std::vector<T>& v);

template <Record T>
void read_value(Reader& r, T& v) {
  r.read_record(RecordTraits<T>::desc, &v);
}

template <Enumeration T>
void read_value(Reader& r, T& v) {
  v = static_cast<T>(r.read_enum(EnumTraits<T>::values));
}

template <class T>
void read_value(Reader& r, std::optional<T>& v) {
  if (r.take_null()) {
    v.reset();
    return;
  }
  read_value(r, v.emplace());
}

template <class T>
void read_value(Reader& r, std::vector<T>& v) {
  r.begin_list();
  bool first = true;
  while (r.list_next(first)) read_value(r, v.emplace_back());
}

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
};

template <auto M>
constexpr Field field(std::string_view key, Rule rule) {
  using C = typename MemberOf<decltype(M)>::Class;
  return Field{key, rule, [](Reader& r, void* rec) { read_value(r, static_cast<C*>(rec)->*M); }};
}

// Decodes a whole text as T; nothing of a failed decode survives.
template <class T>
tarn::Result<T, std::string> decode_text(std::string_view text) {
  Reader r(text);
  try {
    T v{};
    read_value(r, v);
    r.finish();
    return v;
  } catch (const Failure& f) {
    return tarn::err(r.describe(f));
  } catch (const std::bad_alloc&) {
    return tarn::err(std::string("out of memory"));
  }
}

}  // namespace state::types::json
