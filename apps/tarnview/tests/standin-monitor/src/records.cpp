#include "records.hpp"

#include <cstdint>
#include <limits>

#include "monitor.hpp"

namespace standin::records {

using T = Type;
using R = Rule;

const Schema kEntry{"entry",
                    {
                        {"ino", T::U64, R::Required},
                        {"parent_ino", T::U64, R::Required},
                        {"name", T::Text, R::Required},
                        {"size", T::U64, R::Required},
                        {"entry_type", T::Text, R::Required, nullptr, {"File", "Directory"}},
                        {"mtime", T::I64, R::Required},
                        {"remote_id", T::Text, R::Optional},
                        {"is_cached", T::Bool, R::Required},
                        {"dirty", T::Bool, R::Required},
                        {"deleted", T::Bool, R::Default, false},
                        {"is_pinned", T::Bool, R::Required},
                        {"version", T::U64, R::Default, 0},
                        {"sync_error", T::Bool, R::Default, false},
                        {"mode", T::U32, R::Default, 0},
                        {"tree_size", T::U64, R::DefaultNone},
                        {"cached_bytes", T::U64, R::DefaultNone},
                        {"path", T::Text, R::DefaultNone},
                    }};

const Schema kPathSegment{"path-segment", {{"ino", T::U64, R::Required}, {"name", T::Text, R::Required}}};

const Schema kSearchHit{"search-hit",
                        {
                            {"ino", T::U64, R::Required},
                            {"name", T::Text, R::Required},
                            {"entry_type", T::Text, R::Required, nullptr, {"File", "Directory"}},
                            {"size", T::U64, R::Required},
                            {"is_cached", T::Bool, R::Required},
                            {"path", T::Json, R::Default, ojson::array()},
                        }};

const Schema kStats{"stats",
                    {
                        {"total_inodes", T::U64, R::Required},
                        {"dirty_count", T::U64, R::Required},
                        {"cached_count", T::U64, R::Required},
                        {"partial_count", T::U64, R::Required},
                        {"pinned_count", T::U64, R::Required},
                        {"cache_size_bytes", T::U64, R::Required},
                        {"sync_error_count", T::U64, R::Required},
                    }};

const Schema kTransfers{"transfers",
                        {
                            {"active", T::Json, R::Default, ojson::array()},
                            {"finished", T::Json, R::Default, ojson::array()},
                            {"pending", T::Json, R::Default, ojson::array()},
                            {"total_pending_bytes", T::U64, R::Default, 0},
                            {"pending_count", T::U64, R::Default, 0},
                            {"cache_events", T::Json, R::Default, ojson::array()},
                        }};

const Schema kActiveTransfer{"active-transfer",
                             {
                                 {"ino", T::U64, R::Required},
                                 {"name", T::Text, R::Required},
                                 {"direction", T::Text, R::Required, nullptr, {"upload", "download"}},
                                 {"total_bytes", T::U64, R::Required},
                                 {"transferred_bytes", T::U64, R::Required},
                                 {"started_at", T::U64, R::Required},
                             }};

const Schema kFinishedTransfer{"finished-transfer",
                               {
                                   {"ino", T::U64, R::Required},
                                   {"name", T::Text, R::Required},
                                   {"direction", T::Text, R::Required, nullptr, {"upload", "download"}},
                                   {"total_bytes", T::U64, R::Required},
                                   {"finished_at", T::U64, R::Required},
                                   {"ok", T::Bool, R::Required},
                                   {"error", T::Text, R::Optional},
                               }};

const Schema kPendingUpload{"pending-upload",
                            {
                                {"ino", T::U64, R::Required},
                                {"name", T::Text, R::Required},
                                {"size", T::U64, R::Required},
                                {"sync_error", T::Bool, R::Default, false},
                            }};

const Schema kCacheEvent{
    "cache-event",
    {
        {"kind", T::Text, R::Required, nullptr, {"chunk-download", "chunk-promoted", "evict-partial", "evict-full"}},
        {"ino", T::U64, R::Required},
        {"name", T::Text, R::Required},
        {"bytes", T::U64, R::Required},
        {"count", T::U64, R::Required},
        {"first_at", T::U64, R::Default, 0},
        {"last_at", T::U64, R::Default, 0},
    }};

const Schema kActivityPage{"activity-page",
                           {{"data", T::Json, R::Default, ojson::array()}, {"total", T::U64, R::Default, 0}}};

const Schema kActivityEntry{"activity-entry",
                            {
                                {"id", T::U64, R::Required},
                                {"timestamp", T::Text, R::Required},
                                {"action", T::Text, R::Required},
                                {"ino", T::U64, R::Default, 0},
                                {"name", T::Text, R::Required},
                                {"path", T::Text, R::Default, ""},
                                {"size", T::U64, R::Default, 0},
                                {"status", T::Text, R::Required},
                                {"error_message", T::Text, R::Default, ""},
                            }};

const Schema kJob{"job",
                  {
                      {"id", T::Text, R::Required},
                      {"status", T::Text, R::Required, nullptr, {"running", "done", "failed"}},
                      {"started_at", T::U64, R::Required},
                      {"finished_at", T::U64, R::Optional},
                      {"result", T::Json, R::Optional},
                      {"error", T::Text, R::Optional},
                  }};

const Schema kJobsResponse{"jobs-response", {{"jobs", T::Json, R::Default, ojson::array()}}};

const Schema kRemoteConfig{"config",
                           {
                               {"remote_sync_interval_secs", T::U64, R::Required},
                               {"local_sync_interval_secs", T::U64, R::Required},
                               {"cache_dir", T::Text, R::Default, ""},
                               {"mount_point", T::Text, R::Default, ""},
                               {"cache_target_gb", T::F64, R::Required},
                               {"cache_max_gb", T::F64, R::Required},
                               {"cache_evict_buffer_gb", T::F64, R::Required},
                           }};

const Schema kStorageInfo{"storage-info",
                          {
                              {"format", T::Text, R::Required, nullptr, {"plain", "zstd"}},
                              {"encoded_size", T::U64, R::DefaultNone},
                              {"zstd_level", T::I32, R::DefaultNone},
                          }};

const std::vector<const Schema*>& all() {
  static const std::vector<const Schema*> list = {
      &kEntry,         &kPathSegment, &kSearchHit,     &kStats,     &kTransfers,
      &kActiveTransfer, &kFinishedTransfer, &kPendingUpload, &kCacheEvent, &kActivityPage,
      &kActivityEntry, &kJob,         &kJobsResponse,  &kRemoteConfig, &kStorageInfo};
  return list;
}

namespace {

const char* type_words(Type t) {
  switch (t) {
    case T::U64: return "an unsigned integer";
    case T::I64: return "an integer";
    case T::U32: return "an unsigned 32-bit integer";
    case T::I32: return "a 32-bit integer";
    case T::F64: return "a number";
    case T::Bool: return "a boolean";
    case T::Text: return "a string";
    case T::Json: return "a JSON value";
  }
  return "a value";
}

bool fits(Type t, const ojson& v) {
  switch (t) {
    case T::U64: return v.is_number_unsigned();
    case T::I64:
      return v.is_number_integer() &&
             (!v.is_number_unsigned() ||
              v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case T::U32: return v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull;
    case T::I32:
      if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 0x7FFFFFFFull;
      return v.is_number_integer() && v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min();
    case T::F64: return v.is_number();
    case T::Bool: return v.is_boolean();
    case T::Text: return v.is_string();
    case T::Json: return true;
  }
  return false;
}

std::string values_text(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
    out += "`" + values[i] + "`";
  }
  return out;
}

}  // namespace

ojson normalize(const Schema& s, const ojson& in, const std::string& context) {
  if (!in.is_object()) throw HttpError{400, context + "expected a JSON object"};
  for (auto it = in.begin(); it != in.end(); ++it) {
    bool known = false;
    for (const auto& f : s.fields) known = known || it.key() == f.key;
    if (!known) throw HttpError{400, context + "unknown field `" + it.key() + "`"};
  }
  ojson out = ojson::object();
  for (const auto& f : s.fields) {
    auto it = in.find(f.key);
    bool absent = it == in.end();
    if (absent) {
      switch (f.rule) {
        case R::Required: throw HttpError{400, context + "missing field `" + f.key + "`"};
        case R::Default: out[f.key] = f.def; break;
        case R::Optional:
        case R::DefaultNone: out[f.key] = nullptr; break;
        case R::Maybe: break;
      }
      continue;
    }
    const auto& v = *it;
    if (v.is_null() && (f.rule == R::Optional || f.rule == R::DefaultNone)) {
      out[f.key] = nullptr;
      continue;
    }
    if (!fits(f.type, v) || (f.type != T::Json && v.is_null())) {
      throw HttpError{400, context + "`" + f.key + "` must be " + type_words(f.type)};
    }
    if (!f.values.empty()) {
      const auto& text = v.get_ref<const std::string&>();
      bool ok = false;
      for (const auto& e : f.values) ok = ok || e == text;
      if (!ok) {
        throw HttpError{400, context + "`" + f.key + "`: unknown value `" + text + "`, expected " +
                                 values_text(f.values)};
      }
    }
    out[f.key] = v;
  }
  return out;
}

ojson wire(const Schema& s, ojson canonical, WireForm form) {
  if (form.enum_objects) {
    for (const auto& f : s.fields) {
      if (f.values.empty()) continue;
      auto it = canonical.find(f.key);
      if (it != canonical.end() && it->is_string()) {
        ojson obj = ojson::object();
        obj[it->get<std::string>()] = nullptr;
        *it = obj;
      }
    }
  }
  if (!form.positional) return canonical;
  ojson arr = ojson::array();
  for (const auto& f : s.fields) {
    auto it = canonical.find(f.key);
    arr.push_back(it == canonical.end() ? ojson(f.def) : *it);
  }
  // A positional array may end before trailing fields that default to none.
  for (std::size_t i = s.fields.size(); i > 0; --i) {
    const auto& f = s.fields[i - 1];
    if (f.rule != R::DefaultNone || !arr.back().is_null()) break;
    arr.erase(arr.size() - 1);
  }
  return arr;
}

}  // namespace standin::records
