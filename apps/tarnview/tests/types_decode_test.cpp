// Replies and their decoded records or exact error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "locale_support.hpp"
#include "state/types/decode.hpp"
#include "state/types/json_decode.hpp"

namespace st = state::types;

// A record described outside the library, the way the accounts file is.
struct Login {
  std::string url;
  std::string password;
  // Memberwise equality lets a test compare a whole decoded record with an expected one, and the
  // comparison in Logins relies on it for its list elements.
  bool operator==(const Login&) const = default;
};
struct Logins {
  std::vector<Login> accounts;
  // None stands for both a null and an absent key; a decoded record does not tell the two apart.
  std::optional<std::string> active;
  bool operator==(const Logins&) const = default;
};

namespace state::types::json {
// The specialization sits in the namespace of the primary template, as the language requires, and
// must be seen before decode_text<Logins> is instantiated further down.
template <>
struct RecordTraits<Login> {
  static constexpr Field fields[] = {field<&Login::url>("url", Rule::Required),
                                     field<&Login::password>("password", Rule::Default)};
  // The name and the number of fields both reach the error texts, as in "invalid length 0,
  // expected struct Login with 2 elements", so renaming the record or adding a field changes the
  // messages expected below.
  static constexpr RecordDesc desc{"Login", fields};
};
// This follows the Login specialization because accounts is a list of Login. An explicit
// specialization has to be declared before the first use that would instantiate the template.
template <>
struct RecordTraits<Logins> {
  // Optional is looser in objects than in arrays. `{"accounts": []}` decodes with active as none,
  // but the array `[[]]` fails with "invalid length 1", because its second position must be
  // present, if only as null.
  static constexpr Field fields[] = {field<&Logins::accounts>("accounts", Rule::Required),
                                     field<&Logins::active>("active", Rule::Optional)};
  static constexpr RecordDesc desc{"Logins", fields};
};
}  // namespace state::types::json

namespace {

// Decodes a text that is expected to be good. A failure is recorded without ending the test, and
// the caller gets T{}, so T must be default-constructible and callers should check sizes or use
// at() before they reach into a list.
template <class T>
T ok(std::string_view text) {
  // The result stays in a local variable because it is asked three things: whether it succeeded,
  // its error for the failure text, and its value, which is moved out at the end.
  auto r = st::decode<T>(text);
  EXPECT_TRUE(r.ok()) << text.substr(0, 200) << "\n -> " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : T{};
}

// Decodes a text that is expected to be bad. The marker "<decoded>" matches none of the expected
// messages, so an unexpected success shows up as a plain text mismatch. Its signature has to stay
// convertible to Fn, since the error table stores instantiations of it.
template <class T>
std::string error_of(std::string_view text) {
  auto r = st::decode<T>(text);
  return r.ok() ? std::string("<decoded>") : r.error();
}

// The message without its " at line L column C" suffix.
std::string message(std::string text) {
  // The search runs from the end because a message may quote input that itself contains " at line
  // "; the position is the last such part. Text without a position comes back whole.
  auto p = text.rfind(" at line ");
  return p == std::string::npos ? text : text.substr(0, p);
}

// An Entry object with every required key; `extra` is spliced in after them.
std::string entry(const std::string& extra = "", const std::string& ino = "\"ino\": 5, ") {
  // Both arguments bring their own commas: `extra` starts with one, `ino` ends with one. As `ino`
  // comes first, a test can use it to drop or misspell that key, or to put a key ahead of its
  // regular twin. Passing `"ino": 5, "size": -1, ` gives two size keys with the bad one first.
  return "{" + ino +
         "\"parent_ino\": 1, \"name\": \"a.txt\", \"size\": 10, \"entry_type\": \"File\", "
         "\"mtime\": 100, \"is_cached\": true, \"dirty\": false, \"is_pinned\": false" +
         extra + "}";
}

// The record that entry() with no arguments must decode to. Members not set here keep their
// default initializers, so comparing with it also checks what the decoder leaves in fields whose
// keys are absent. Keep the values in step with entry().
st::Entry base_entry() {
  st::Entry e;
  e.ino = 5;
  e.parent_ino = 1;
  e.name = "a.txt";
  e.size = 10;
  e.entry_type = st::EntryType::File;
  e.mtime = 100;
  e.is_cached = true;
  return e;
}

// `extra` is either empty or starts with a comma, since it is placed right after the last required
// value. The id, status and started_at given here are enough for a Job to decode.
std::string job(const std::string& extra) {
  return R"({"id": "audit", "status": "done", "started_at": 7)" + extra + "}";
}

using Fn = std::string (*)(std::string_view);
// One row of the error table. Holding the decoder as a plain function pointer lets rows for
// different record types share one array and one loop.
struct ErrCase {
  const char* what;
  Fn fn;
  // An owning string, because many rows build their input by concatenation and a view of such a
  // temporary would dangle once the row was initialized.
  std::string text;
  std::string message;  // without the position suffix
};

// The first rule broken in reading order decides the message. With `"size": -1` ahead of the
// regular size the value is reported; with it after, the repeated key is, because a key is checked
// before its value is read. Missing fields are looked for when the object closes, in declaration
// order, so `[{},` reports the missing ino and not the cut list.
TEST(TypesDecode, Errors) {
  // Number rows separate wrong kind from wrong range. A point or an exponent makes a number
  // floating point whatever its value, so `1e2` for a u64 is an "invalid type" shown as 100.0. An
  // integer that does not fit, such as 4294967296 for a u32, is an "invalid value".
  const ErrCase cases[] = {
      {"empty object as Stats", error_of<st::Stats>, "{}", "missing field `total_inodes`"},
      {"first missing field in declaration order", error_of<st::Stats>,
       R"({"sync_error_count":1,"dirty_count":2})", "missing field `total_inodes`"},
      {"null for a default field", error_of<std::vector<st::Entry>>, "[" + entry(", \"deleted\": null") + "]",
       "invalid type: null, expected a boolean"},
      {"u32 overflow", error_of<std::vector<st::Entry>>, "[" + entry(", \"mode\": 4294967296") + "]",
       "invalid value: integer `4294967296`, expected u32"},
      {"a bad value before a repeated key: the first broken rule wins", error_of<std::vector<st::Entry>>,
       "[" + entry("", "\"ino\": 5, \"size\": -1, ") + "]", "invalid value: integer `-1`, expected u64"},
      {"a repeated key before a bad value", error_of<std::vector<st::Entry>>,
       "[" + entry(", \"size\": -1") + "]", "duplicate field `size`"},
      {"capitalised key is unknown", error_of<std::vector<st::Entry>>, "[" + entry("", "\"Ino\": 5, ") + "]",
       "missing field `ino`"},
      {"enum case", error_of<std::vector<st::SearchHit>>,
       R"([{"ino":1,"name":"a","entry_type":"file","size":1,"is_cached":true}])",
       "unknown variant `file`, expected `File` or `Directory`"},
      {"enum of three", error_of<st::Job>, R"({"id":"x","status":"cancelled","started_at":1})",
       "unknown variant `cancelled`, expected one of `running`, `done`, `failed`"},
      {"unknown variant quoted as it came", error_of<st::Job>,
       R"({"id":"x","status":"a\"b\\c","started_at":1})",
       "unknown variant `a\"b\\c`, expected one of `running`, `done`, `failed`"},
      {"long unknown variant", error_of<st::StorageInfo>,
       R"({"format":")" + std::string(100, 'z') + "\"}",
       "unknown variant `" + std::string(100, 'z') + "`, expected `plain` or `zstd`"},
      {"enum null", error_of<st::Job>, R"({"id":"x","status":null,"started_at":1})", "expected value"},
      {"enum number", error_of<st::Job>, R"({"id":"x","status":3,"started_at":1})", "expected value"},
      {"enum object with a value", error_of<st::Transfers>,
       R"({"active":[{"ino":1,"name":"a","direction":{"upload":1},"total_bytes":1,"transferred_bytes":0,"started_at":0}]})",
       "invalid type: integer `1`, expected unit"},
      {"enum object of an unknown value", error_of<st::StorageInfo>, R"({"format":{"lz4":null}})",
       "unknown variant `lz4`, expected `plain` or `zstd`"},
      {"duplicate equal values", error_of<st::Stats>,
       R"({"total_inodes":1,"total_inodes":1})", "duplicate field `total_inodes`"},
      {"duplicate nulls", error_of<st::Job>, job(R"(, "error": null, "error": null)"), "duplicate field `error`"},
      {"number as text", error_of<st::ActivityPage>,
       R"({"data":[{"id":1,"timestamp":5,"action":"a","name":"n","status":"ok"}]})",
       "invalid type: integer `5`, expected a string"},
      {"positional too short", error_of<std::vector<st::SearchHit>>,
       R"([{"ino":1,"name":"a","entry_type":"File","size":1,"is_cached":true,"path":[[1]]}])",
       "invalid length 1, expected struct PathSegment with 2 elements"},
      {"positional too long", error_of<std::vector<st::SearchHit>>,
       R"([{"ino":1,"name":"a","entry_type":"File","size":1,"is_cached":true,"path":[[1,"a",3]]}])",
       "trailing characters"},
      {"positional stops before a required field", error_of<std::vector<st::Entry>>,
       R"([[5,1,"a",10,"File",100,null,true,false]])", "invalid length 9, expected struct Entry with 17 elements"},
      {"positional stops before an optional field", error_of<st::Job>, R"(["a","done",1])",
       "invalid length 3, expected struct Job with 6 elements"},
      {"second value", error_of<st::Transfers>, "{} {}", "trailing characters"},
      {"one bad element fails the list", error_of<std::vector<st::Entry>>,
       "[" + entry() + "," + entry(", \"version\": \"2\"") + "]", "invalid type: string \"2\", expected u64"},
      {"string for a record", error_of<st::Stats>, R"("stats")",
       "invalid type: string \"stats\", expected struct Stats"},
      {"object for a list", error_of<std::vector<st::Entry>>, "{}", "invalid type: map, expected a sequence"},
      {"array for text", error_of<st::Job>, R"({"id":[]})", "invalid type: sequence, expected a string"},
      {"bool for a number", error_of<st::Stats>, R"({"total_inodes":true})",
       "invalid type: boolean `true`, expected u64"},
      {"fraction for an integer", error_of<st::Stats>, R"({"total_inodes":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"exponent for an integer", error_of<st::Stats>, R"({"total_inodes":1e2})",
       "invalid type: floating point `100.0`, expected u64"},
      {"i32 above range", error_of<st::StorageInfo>, R"({"format":"zstd","zstd_level":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {"i32 below range", error_of<st::StorageInfo>, R"({"format":"zstd","zstd_level":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {"i64 above range", error_of<std::vector<st::Entry>>,
       "[" + entry("", "\"ino\": 5, \"mtime\": 9223372036854775808, ") + "]",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"null for a list", error_of<st::Transfers>, R"({"active":null})", "invalid type: null, expected a sequence"},
      {"null for a record", error_of<std::vector<st::Entry>>, "[null]", "invalid type: null, expected struct Entry"},
      {"empty text", error_of<st::Stats>, "", "EOF while parsing a value"},
      {"only white space", error_of<st::Stats>, " \n\t", "EOF while parsing a value"},
      {"cut object", error_of<st::Transfers>, R"({"active":[])", "EOF while parsing an object"},
      {"cut list", error_of<std::vector<st::Entry>>, "[", "EOF while parsing a list"},
      {"cut string", error_of<st::Job>, R"({"id":"ab)", "EOF while parsing a string"},
      {"trailing comma in object", error_of<st::Transfers>, R"({"total_pending_bytes":1,})", "trailing comma"},
      {"trailing comma in list", error_of<st::Transfers>, R"({"x":[1,]})", "trailing comma"},
      {"cut list after a comma", error_of<std::vector<st::Entry>>, "[{},", "missing field `ino`"},
      {"cut list of values", error_of<nlohmann::json>, "[1,", "EOF while parsing a value"},
      {"missing colon", error_of<st::Transfers>, R"({"active" []})", "expected `:`"},
      {"missing comma", error_of<st::Transfers>, R"({"active":[] "pending":[]})", "expected `,` or `}`"},
      {"key not a string", error_of<st::Transfers>, R"({active:[]})", "key must be a string"},
      {"bad literal", error_of<st::Transfers>, R"({"x":nul})", "invalid literal"},
      {"leading zero", error_of<st::Stats>, R"({"total_inodes":01})", "invalid number"},
      {"lone minus", error_of<st::Stats>, R"({"total_inodes":-})", "invalid number"},
      {"bare point", error_of<st::Stats>, R"({"total_inodes":1.})", "invalid number"},
      {"huge float", error_of<st::RemoteConfig>, R"({"cache_max_gb":1e999})", "number out of range"},
      {"bad escape", error_of<st::Job>, R"({"id":"\x"})", "invalid escape"},
      {"lone leading surrogate", error_of<st::Job>, R"({"id":"\ud800x"})", "lone leading surrogate in hex escape"},
      {"text cut after a leading surrogate", error_of<st::Job>, R"({"id":"\ud800)", "EOF while parsing a string"},
      {"text cut inside a surrogate pair", error_of<st::Job>, R"({"id":"\ud800\)", "EOF while parsing a string"},
      {"leading surrogate then another escape", error_of<st::Job>, R"({"id":"\ud800\n"})",
       "lone leading surrogate in hex escape"},
      {"lone trailing surrogate", error_of<st::Job>, R"({"id":"\udc00"})", "lone trailing surrogate in hex escape"},
      {"control character", error_of<st::Job>, "{\"id\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {"invalid UTF-8", error_of<st::Job>, "{\"id\":\"\xC3\x28\"}", "invalid unicode code point"},
      {"encoded surrogate", error_of<st::Job>, "{\"id\":\"\xED\xA0\x80\"}", "invalid unicode code point"},
      {"bad syntax inside a skipped value", error_of<st::Transfers>, R"({"x":[1,{"a" 2}]})", "expected `:`"},
      {"any JSON: trailing", error_of<nlohmann::json>, "1 2", "trailing characters"},
      {"any JSON: bad", error_of<nlohmann::json>, "[1,]", "trailing comma"},
  };
  // Rows about raw bytes use ordinary literals on purpose: there `\t` becomes a real tab, which
  // JSON forbids inside a string, while in a raw literal it would reach the decoder as a valid
  // escape. Likewise `\xED\xA0\x80` is the byte form of the surrogate U+D800, which UTF-8 does not
  // allow.
  for (const auto& c : cases) {
    // Positions are cut off here and have a test of their own, so a row can change its input
    // without anyone recounting columns. The label and the input are printed to tell the rows
    // apart.
    EXPECT_EQ(message(c.fn(c.text)), c.message) << c.what << ": " << c.text;
  }
}

// Edits the one size key in place. Adding a second through `extra` would end in "duplicate field"
// before the value was looked at.
TEST(TypesDecode, NegativeSizeIsAWrongValue) {
  std::string text = "[" + entry() + "]";
  // The length 10 covers exactly `"size": 10`. The replacement is also 10 characters long, which
  // is why the second edit can search for it and use the same length.
  text.replace(text.find("\"size\": 10"), 10, "\"size\": -1");
  EXPECT_EQ(message(error_of<std::vector<st::Entry>>(text)), "invalid value: integer `-1`, expected u64");
  // 1.0 is a whole number, but the point in its text already makes it floating point, so it is
  // refused for its type and not for its range.
  text.replace(text.find("\"size\": -1"), 10, "\"size\": 1.0");
  EXPECT_EQ(message(error_of<std::vector<st::Entry>>(text)), "invalid type: floating point `1.0`, expected u64");
}

TEST(TypesDecode, IntegerTooLargeForU64IsAFloat) {
  // The number is 2^64, one more than a u64 can hold, so it is read as floating point and fails by
  // type. Only the start of the message is compared: rfind with position 0 matches nowhere but at
  // the front, and how the large float is printed stays open.
  EXPECT_EQ(message(error_of<st::Stats>(R"({"total_inodes":18446744073709551616})")).rfind("invalid type: floating point `", 0), 0u);
  // 2^64 - 1 is the largest u64 and must arrive exactly; a detour through double would round it to
  // 2^64. If decoding failed, at(0) throws on the empty list and the test fails cleanly.
  EXPECT_EQ(ok<st::JobsResponse>(R"({"jobs":[{"id":"a","status":"done","started_at":18446744073709551615}]})")
                .jobs.at(0)
                .started_at,
            18446744073709551615ull);
}

// Lines count from 1, and the column is that of the last character read. For `{}` this is the
// closing brace, where the missing field is noticed; for empty text nothing was read, hence column
// 0.
TEST(TypesDecode, Positions) {
  EXPECT_EQ(error_of<st::Stats>("{}"), "missing field `total_inodes` at line 1 column 2");
  EXPECT_EQ(error_of<st::Stats>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_of<st::Transfers>("{} {}"), "trailing characters at line 1 column 4");
  // Two spaces, the 14 characters of the quoted key, a colon and a space make 18, so the string
  // "x" takes columns 19 to 21 and the error points at its closing quote.
  EXPECT_EQ(error_of<st::Stats>("{\n  \"total_inodes\": \"x\"}"),
            "invalid type: string \"x\", expected u64 at line 2 column 21");
}

TEST(TypesDecode, EmptyObjectsWithDefaults) {
  // Comparing with a value-initialized record checks all the fields at once, including ones added
  // later.
  EXPECT_EQ(ok<st::Transfers>("{}"), st::Transfers{});
  EXPECT_EQ(ok<st::ActivityPage>("{}"), st::ActivityPage{});
  EXPECT_EQ(ok<st::JobsResponse>("{}"), st::JobsResponse{});
  // Records whose fields all have defaults accept any shorter array.
  EXPECT_EQ(ok<st::Transfers>("[]"), st::Transfers{});
  // Three empty lists fill the first three positions and 3 lands in the fourth,
  // total_pending_bytes. The positions after it take their defaults.
  EXPECT_EQ(ok<st::Transfers>("[[],[],[],3]").total_pending_bytes, 3u);
  EXPECT_EQ(ok<st::ActivityPage>("[[]]"), st::ActivityPage{});
  // Being short is allowed here, being long is not: the third value has no field to go to and
  // counts as trailing characters.
  EXPECT_EQ(message(error_of<st::ActivityPage>("[[],1,2]")), "trailing characters");
}

TEST(TypesDecode, EntryDefaultsAndOptionals) {
  // The optional keys and those with defaults are all absent here, so this checks that leaving
  // them out equals the defaults of Entry.
  EXPECT_EQ(ok<std::vector<st::Entry>>("[" + entry() + "]"), std::vector{base_entry()});

  st::Entry full = base_entry();
  full.remote_id = "r1";
  full.deleted = true;
  full.version = 3;
  full.sync_error = true;
  // The largest u32, one below the 4294967296 that the error table expects to be refused.
  full.mode = 4294967295u;
  full.tree_size = 99;
  // A zero that was sent must come out as a present value, unlike the none that null gives for
  // this field in the positional test.
  full.cached_bytes = 0;
  full.path = "/x/a.txt";
  // A negative time checks that mtime is read as signed, whereas -1 for size is an error.
  full.mtime = -12;
  const std::string extra =
      R"(, "remote_id": "r1", "deleted": true, "version": 3, "sync_error": true, "mode": 4294967295,)"
      R"( "tree_size": 99, "cached_bytes": 0, "path": "/x/a.txt", "unknown": {"deep": [1, [2, {"x": null}]]})";
  std::string text = "[" + entry(extra) + "]";
  // The value is swapped in place, 12 characters for 12, since a second mtime key in `extra` would
  // be a duplicate.
  text.replace(text.find("\"mtime\": 100"), 12, "\"mtime\": -12");
  EXPECT_EQ(ok<std::vector<st::Entry>>(text), std::vector{full});

  // Null is none for optional keys only.
  EXPECT_EQ(ok<std::vector<st::Entry>>("[" + entry(R"(, "remote_id": null, "tree_size": null)") + "]"),
            std::vector{base_entry()});
}

TEST(TypesDecode, EntryPositional) {
  st::Entry e = base_entry();
  e.remote_id = "r";
  e.version = 2;
  // The array form carries one value per field in declaration order, 17 for an Entry. Inserting or
  // moving a field in Entry shifts the meaning of all later positions, and this text has to
  // follow.
  const auto all = ok<std::vector<st::Entry>>(
      R"([[5,1,"a.txt",10,"File",100,"r",true,false,false,false,2,false,0,null,null,null]])");
  EXPECT_EQ(all, std::vector{e});
  // The trailing "default none" fields may be left out.
  EXPECT_EQ(ok<std::vector<st::Entry>>(R"([[5,1,"a.txt",10,"File",100,"r",true,false,false,false,2,false,0]])"),
            std::vector{e});
  // An optional field in the middle must still be present, null giving none.
  e.remote_id.reset();
  // Twelve values, ending with version. The fields after it have defaults, so the array may stop
  // here, while the nine values in the error table stop ahead of a required field and fail.
  EXPECT_EQ(ok<std::vector<st::Entry>>(R"([[5,1,"a.txt",10,"File",100,null,true,false,false,false,2]])"),
            std::vector{e});
}

TEST(TypesDecode, EnumForms) {
  // An enum value may be a plain string or an object with that name as its key and null as its
  // value: `{"upload":null}` equals "upload". The error table has the counterpart `{"upload":1}`,
  // refused because the value must be null.
  const auto t = ok<st::Transfers>(
      R"({"active":[{"ino":1,"name":"a","direction":{"upload":null},"total_bytes":9,"transferred_bytes":3,"started_at":4}],)"
      R"("finished":[{"ino":2,"name":"b","direction":"download","total_bytes":1,"finished_at":5,"ok":false,"error":"x"}],)"
      R"("pending":[{"ino":3,"name":"c","size":8}],"pending_count":1,)"
      R"("cache_events":[{"kind":"evict-full","ino":4,"name":"d","bytes":2,"count":6},)"
      R"({"kind":"chunk-promoted","ino":4,"name":"d","bytes":2,"count":6,"first_at":1,"last_at":2}]})");
  // The size checks are fatal because the next lines index the lists, and ok() hands back empty
  // ones after a failed decode.
  ASSERT_EQ(t.active.size(), 1u);
  EXPECT_EQ(t.active[0].direction, st::TransferDirection::Upload);
  EXPECT_EQ(t.active[0].transferred_bytes, 3u);
  ASSERT_EQ(t.finished.size(), 1u);
  EXPECT_EQ(t.finished[0].direction, st::TransferDirection::Download);
  EXPECT_EQ(t.finished[0].error, "x");
  ASSERT_EQ(t.pending.size(), 1u);
  // The pending item has no sync_error key, so false is the default at work and not a decoded
  // value.
  EXPECT_FALSE(t.pending[0].sync_error);
  EXPECT_EQ(t.pending_count, 1u);
  ASSERT_EQ(t.cache_events.size(), 2u);
  EXPECT_EQ(t.cache_events[0].kind, st::CacheEventKind::EvictFull);
  // The first event leaves out first_at and last_at and gets zeros; the second sends both, which
  // checks that they are read when present.
  EXPECT_EQ(t.cache_events[0].first_at, 0u);
  EXPECT_EQ(t.cache_events[1].kind, st::CacheEventKind::ChunkPromoted);
  EXPECT_EQ(t.cache_events[1].last_at, 2u);
  // The opposite direction, from enum value to reply text. The spelling differs per enum, with
  // hyphens here and a capital letter for Directory, so it can't be derived from the C++ name by
  // one rule.
  EXPECT_EQ(st::wire_name(st::CacheEventKind::ChunkDownload), "chunk-download");
  EXPECT_EQ(st::wire_name(st::EntryType::Directory), "Directory");
}

TEST(TypesDecode, UnknownKeysMayRepeat) {
  // Duplicates are refused for known fields only. An unknown key is skipped each time with its
  // value, whatever the type, and the inner "x" plays no part.
  EXPECT_EQ(ok<st::Transfers>(R"({"x":1,"x":[],"x":{"x":"x"}})"), st::Transfers{});
}

TEST(TypesDecode, JobResult) {
  // An empty object is a present result, distinct from none.
  EXPECT_EQ(*ok<st::Job>(job(R"(, "result": {})")).result, nlohmann::json::object());
  EXPECT_EQ(*ok<st::Job>(job(R"(, "result": 3)")).result, 3);
  // Although the field holds arbitrary JSON, a null at its top gives none and not a JSON null.
  // Nulls deeper inside, as in the array below, are ordinary values.
  EXPECT_FALSE(ok<st::Job>(job(R"(, "result": null)")).result.has_value());
  EXPECT_FALSE(ok<st::Job>(job("")).result.has_value());
  EXPECT_FALSE(ok<st::Job>(job(R"(, "finished_at": null)")).finished_at.has_value());

  // The duplicate check covers the fields of a record and does not reach into free-form JSON, so
  // the second "a" is accepted.
  const auto j = ok<st::Job>(job(R"(, "finished_at": 9, "error": "e", "result": {"a": [1, -2, 2.5, "s", null, true], "a": {"b": 1}})"));
  EXPECT_EQ(j.status, st::JobStatus::Done);
  EXPECT_EQ(j.finished_at, 9u);
  EXPECT_EQ(j.error, "e");
  // A repeated key inside a JSON value: the last one wins.
  EXPECT_EQ(*j.result, nlohmann::json::parse(R"({"a": {"b": 1}})"));

  // Copies are deep.
  st::Job copy = j;
  (*copy.result)["a"]["b"] = 2;
  // The copy was changed two levels down. A copy that shared the nested value would show 2 here.
  EXPECT_EQ((*j.result)["a"]["b"], 1);
  // The two jobs differ only inside result, so inequality proves that comparison looks into the
  // JSON value and not just at whether one is there.
  EXPECT_NE(copy, j);
}

TEST(TypesDecode, ActivityAndStorageDefaults) {
  // total comes before data here although the array form has data first: in an object the order of
  // keys is free.
  const auto p = ok<st::ActivityPage>(
      R"({"total": 120, "data": [{"id":1,"timestamp":"2024-01-01","action":"upload","name":"n","status":"ok"}]})");
  ASSERT_EQ(p.data.size(), 1u);
  EXPECT_EQ(p.total, 120u);
  // path, error_message and ino are absent from the item and must give empty text and zero without
  // an error.
  EXPECT_EQ(p.data[0].path, "");
  EXPECT_EQ(p.data[0].error_message, "");
  EXPECT_EQ(p.data[0].ino, 0u);

  const auto s = ok<st::StorageInfo>(R"({"format":"zstd","zstd_level":-5,"encoded_size":10})");
  EXPECT_EQ(s.format, st::StorageFormat::Zstd);
  EXPECT_EQ(s.zstd_level, -5);
  EXPECT_EQ(s.encoded_size, 10u);
  // Plain is also the default format, so sending it alone yields a record equal to a fresh one.
  EXPECT_EQ(ok<st::StorageInfo>(R"({"format":"plain"})"), st::StorageInfo{});
  EXPECT_EQ(ok<st::StorageInfo>(R"(["plain"])"), st::StorageInfo{});
}

TEST(TypesDecode, RemoteConfigNumbers) {
  // The gigabyte fields are floating point and take the integer 10 as well. The reverse is
  // refused, as 1.5 for a u64 shows in the error table.
  const auto c = ok<st::RemoteConfig>(
      R"({"remote_sync_interval_secs":10,"local_sync_interval_secs":30,"cache_target_gb":10,)"
      R"("cache_max_gb":2.5,"cache_evict_buffer_gb":-0.5e-1})");
  EXPECT_EQ(c.cache_dir, "");
  EXPECT_EQ(c.cache_target_gb, 10.0);
  EXPECT_EQ(c.cache_max_gb, 2.5);
  // Exact comparison is intended: `-0.5e-1` has to become the same double that the compiler picks
  // for -0.05.
  EXPECT_EQ(c.cache_evict_buffer_gb, -0.05);
}

// Floating-point texts of a reply, read the same in every locale.
void check_float_texts() {
  // None marks a text that must be refused as out of range. Overflow is an error, underflow is
  // not: 1.5e-400 becomes 0, and -2.5e-400 a zero that keeps its sign. `0.00012e312` is 1.2e308,
  // which fits in a double, so the range must be judged by the value and not by the exponent
  // alone.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"2.5", 2.5},         {"-0.5e-1", -0.05},  {"1.5e300", 1.5e300},      {"1.5e-400", 0.0},
      {"-2.5e-400", -0.0},  {"4.5e-320", 4.5e-320}, {"0.00012e312", 1.2e308}, {"1.5e999", std::nullopt},
      {"-0.1e400", std::nullopt}, {"1e999", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // The other number fields get a plain 1, leaving cache_max_gb as the one value that can decide
    // the outcome.
    const std::string reply = std::string(R"({"remote_sync_interval_secs":1,"local_sync_interval_secs":1,)") +
                              R"("cache_target_gb":1,"cache_evict_buffer_gb":1,"cache_max_gb":)" + text + "}";
    auto r = st::decode<st::RemoteConfig>(reply);
    if (!want) {
      EXPECT_EQ(r.ok() ? "<decoded>" : message(r.error()), "number out of range") << text;
      // There is no value to compare after an expected refusal, and the checks below would
      // dereference an empty `want`.
      continue;
    }
    // A fatal check returns from this function, so the remaining texts are not tried. It also
    // requires the function to return void.
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->cache_max_gb, *want) << text;
    // -0.0 equals 0.0 under ==, so a lost sign shows up only here.
    EXPECT_EQ(std::signbit(r->cache_max_gb), std::signbit(*want)) << text;
  }
}

TEST(TypesDecode, FloatTexts) { check_float_texts(); }

// strtod reads "1.5e999" as 1 where the decimal mark is a comma.
TEST(TypesDecode, FloatTextsUnderACommaLocale) {
  TARN_WITH_COMMA_LOCALE(locale);
  // The same table has to pass unchanged. A reader that stopped at the point would turn 2.5 into 2
  // and accept the overflowing texts.
  check_float_texts();
}

TEST(TypesDecode, ListsAndSearchPaths) {
  EXPECT_TRUE(ok<std::vector<st::Entry>>("[]").empty());
  EXPECT_TRUE(ok<std::vector<st::SearchHit>>(" [ ] \n").empty());
  // One path mixes both forms of a segment. The array goes by position, the object by name, which
  // is why its keys may come as name, then ino, and still give {2, "b"}.
  const auto hits = ok<std::vector<st::SearchHit>>(
      R"([{"ino":3,"name":"c","entry_type":"Directory","size":0,"is_cached":false,"path":[[1,"a"],{"name":"b","ino":2}]}])");
  ASSERT_EQ(hits.size(), 1u);
  // The outer parentheses keep the commas in the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(hits[0].path, (std::vector<st::PathSegment>{{1, "a"}, {2, "b"}}));
  EXPECT_EQ(hits[0].entry_type, st::EntryType::Directory);
}

TEST(TypesDecode, Strings) {
  EXPECT_EQ(ok<st::Job>(R"({"id":"\u00e9\n\"\\\/\ud83d\ude00 \t","status":"running","started_at":0})").id,
            "é\n\"\\/😀 \t");
  // The three bytes are U+FFFD, the replacement character. It is valid input in its own right and
  // must not be mistaken for a sign of broken UTF-8.
  EXPECT_EQ(ok<st::Job>("{\"id\":\"\xEF\xBF\xBD" "日本\",\"status\":\"running\",\"started_at\":0}").id,
            "\xEF\xBF\xBD日本");
  // Keys with escapes are compared after decoding.
  EXPECT_EQ(ok<st::Job>(R"({"\u0069d":"x","status":"running","started_at":0})").id, "x");
}

TEST(TypesDecode, DepthLimit) {
  // The Job object is the first level.
  auto nested = [](int arrays) {
    // The brackets are balanced, so the depth is the only thing that can make this text fail.
    return job(", \"result\": " + std::string(arrays, '[') + std::string(arrays, ']'));
  };
  // 126 arrays plus the Job object make 127 open levels, the most that is accepted. One more array
  // makes 128 and fails.
  EXPECT_TRUE(ok<st::Job>(nested(126)).result.has_value());
  EXPECT_EQ(message(error_of<st::Job>(nested(127))), "recursion limit exceeded");

  // Lists and records count too.
  std::string deep_any = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(st::decode<nlohmann::json>(deep_any).ok());
  // The outer bracket brings the 127 arrays to 128, which shows that the limit is the same with no
  // record around them.
  EXPECT_EQ(message(error_of<nlohmann::json>("[" + deep_any + "]")), "recursion limit exceeded");
  // These arrays are never closed, yet the message is about depth and not about the end of the
  // text: decoding stops at the limit without descending through the other brackets.
  EXPECT_EQ(message(error_of<nlohmann::json>(std::string(100000, '['))), "recursion limit exceeded");

  // Levels are given back when they close: siblings never add up.
  auto jobs = [](int arrays, int count) {
    std::string s = R"({"jobs":[)";
    for (int i = 0; i < count; ++i) {
      if (i) s += ",";
      s += R"({"id":"a","status":"done","started_at":1,"result":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}";
    }
    return s + "]}";
  };
  // The response object, its jobs list and the Job take three levels, so 124 arrays reach 127.
  // With 300 such jobs, a counter that wasn't lowered on closing would fail by the second one.
  EXPECT_EQ(ok<st::JobsResponse>(jobs(124, 300)).jobs.size(), 300u);
  EXPECT_EQ(message(error_of<st::JobsResponse>(jobs(125, 1))), "recursion limit exceeded");
  std::string siblings = "[";
  // One outer array and 126 inner ones touch the limit again for each sibling, this time in
  // free-form JSON.
  for (int i = 0; i < 300; ++i) siblings += (i ? "," : "") + std::string(126, '[') + std::string(126, ']');
  EXPECT_TRUE(st::decode<nlohmann::json>(siblings + "]").ok());
}

TEST(TypesDecode, UnknownValuesHaveNoDepthLimit) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // A skipped value must not cost stack per level, or 200000 brackets would overflow it. Reading
  // pending_count afterwards proves that skipping ended at the matching bracket.
  EXPECT_EQ(ok<st::Transfers>(R"({"x":)" + deep + R"(,"pending_count":2})").pending_count, 2u);
  std::string objects;
  // The same check for objects, where a key and a colon stand between the levels, so skipping has
  // to keep track of which kind of bracket is open.
  for (int i = 0; i < 100000; ++i) objects += R"({"k":)";
  objects += "1";
  objects += std::string(100000, '}');
  EXPECT_EQ(ok<st::Transfers>(R"({"x":)" + objects + "}"), st::Transfers{});

  // 16 MiB of "[" under an unknown key ends in an error, not a crash.
  std::string bomb = R"({"x":)" + std::string(16u << 20, '[');
  // The message names the end of the text, so all the brackets were read and no depth limit
  // stepped in.
  EXPECT_EQ(message(error_of<st::Transfers>(bomb)), "EOF while parsing a list");
}

TEST(TypesDecode, AnyJson) {
  auto v = ok<nlohmann::json>(R"( {"a": [1, -1, 1.5, "x", true, false, null], "b": {}} )");
  EXPECT_EQ(v, nlohmann::json::parse(R"({"a": [1, -1, 1.5, "x", true, false, null], "b": {}})"));
  // The type is checked separately because nlohmann::json treats signed and unsigned numbers of
  // the same value as equal, so the comparison above would miss a change of kind.
  EXPECT_TRUE(v["a"][0].is_number_unsigned());
  EXPECT_TRUE(v["a"][1].is_number_integer());
  EXPECT_TRUE(ok<nlohmann::json>("null").is_null());
  EXPECT_EQ(message(error_of<nlohmann::json>("")), "EOF while parsing a value");
  // A word that starts no JSON literal is "expected value", unlike `nul` in the error table, which
  // starts like null and is an "invalid literal".
  EXPECT_EQ(message(error_of<nlohmann::json>("hello")), "expected value");
}

TEST(TypesDecodeKit, RecordsDescribedElsewhere) {
  namespace js = state::types::json;
  const Logins want{{{"http://a", "p"}, {"http://b", ""}}, "http://b"};
  auto r = js::decode_text<Logins>(
      R"({"x": 1, "accounts": [{"url": "http://a", "password": "p"}, ["http://b"]], "active": "http://b"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, want);
  // A null and a missing key give the same none, matching the Optional rule in the table for
  // Logins.
  EXPECT_EQ(js::decode_text<Logins>(R"({"accounts": [], "active": null})")->active, std::nullopt);
  EXPECT_EQ(js::decode_text<Logins>(R"({"accounts": []})")->active, std::nullopt);
  // From the outside in: the Logins array, its accounts list, then one Login array holding only a
  // url. The closing null is needed, since active may not be left off in the array form.
  EXPECT_EQ(js::decode_text<Logins>(R"([[["u"]], null])")->accounts.at(0).url, "u");

  // The texts match those of the library's own records, with only the field and struct names taken
  // from the descriptions above. The byte \xff can't occur in UTF-8, so it is refused inside a
  // string.
  const struct {
    const char* text;
    const char* message;
  } errors[] = {
      {R"({"active": "u"})", "missing field `accounts`"},
      {R"({"accounts": [{"password": "p"}]})", "missing field `url`"},
      {R"({"accounts": [], "accounts": []})", "duplicate field `accounts`"},
      {R"({"accounts": [{"url": 1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"accounts": [], "active": 5})", "invalid type: integer `5`, expected a string"},
      {R"([[]])", "invalid length 1, expected struct Logins with 2 elements"},
      {R"({"accounts": [[]]})", "invalid length 0, expected struct Login with 2 elements"},
      {"{\"accounts\": [], \"active\": \"\xff\"}", "invalid unicode code point"},
      {R"({"accounts": []} x)", "trailing characters"},
  };
  for (const auto& e : errors) EXPECT_EQ(message(js::decode_text<Logins>(e.text).error()), e.message) << e.text;
}

}  // namespace
