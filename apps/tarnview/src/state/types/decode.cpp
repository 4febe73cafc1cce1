// The monitor's records as the decoder sees them: keys, absence rules and
// positional order of every field, and the wire strings of every enumeration.
#include "state/types/decode.hpp"

#include <nlohmann/json.hpp>

#include "state/types/json_decode.hpp"

namespace state::types::json {

using R = Rule;

// The strings stand in the order of the enumerators' values: pick() below uses the value as an
// index, so value 0 is "upload" and value 1 "download". Reordering one side alone swaps the names
// without a compile error.
template <>
struct EnumTraits<TransferDirection> {
  static constexpr std::string_view values[] = {"upload", "download"};
};
template <>
struct EnumTraits<EntryType> {
  // Capitalised, unlike the strings of the other enumerations here.
  static constexpr std::string_view values[] = {"File", "Directory"};
};
template <>
struct EnumTraits<CacheEventKind> {
  // The array takes its length from this list, and pick() tests against that length: a fifth
  // enumerator without a fifth string would still compile and get an empty name.
  static constexpr std::string_view values[] = {"chunk-download", "chunk-promoted", "evict-partial",
                                                "evict-full"};
};
template <>
struct EnumTraits<JobStatus> {
  static constexpr std::string_view values[] = {"running", "done", "failed"};
};
template <>
struct EnumTraits<StorageFormat> {
  static constexpr std::string_view values[] = {"plain", "zstd"};
};

// Each row ties a member to its key and its absence rule. The compiler checks the member but not
// the key string, so a typing error there shows only when a reply is decoded. The order of the
// rows counts too: they must not be sorted or grouped by rule.
template <>
struct RecordTraits<Entry> {
  using T = Entry;
  // The strings of EntryType have to stand above this table: the language wants an explicit
  // specialisation declared before the first use that would instantiate the template.
  static constexpr Field fields[] = {
      field<&T::ino>("ino", R::Required),
      field<&T::parent_ino>("parent_ino", R::Required),
      field<&T::name>("name", R::Required),
      field<&T::size>("size", R::Required),
      field<&T::entry_type>("entry_type", R::Required),
      field<&T::mtime>("mtime", R::Required),
      field<&T::remote_id>("remote_id", R::Optional),
      field<&T::is_cached>("is_cached", R::Required),
      field<&T::dirty>("dirty", R::Required),
      field<&T::deleted>("deleted", R::Default),
      field<&T::is_pinned>("is_pinned", R::Required),
      field<&T::version>("version", R::Default),
      field<&T::sync_error>("sync_error", R::Default),
      field<&T::mode>("mode", R::Default),
      field<&T::tree_size>("tree_size", R::OptionalDefault),
      field<&T::cached_bytes>("cached_bytes", R::OptionalDefault),
      field<&T::path>("path", R::OptionalDefault),
  };
  // The description refers to the table, so the table is declared first, here and in the records
  // below. The quoted name is separate from the C++ type and does not follow when the type is
  // renamed.
  static constexpr RecordDesc desc{"Entry", fields};
};

template <>
struct RecordTraits<PathSegment> {
  using T = PathSegment;
  // Both fields are Required; hit_folders() in the file browser builds its crumbs from just these
  // two.
  static constexpr Field fields[] = {
      field<&T::ino>("ino", R::Required),
      field<&T::name>("name", R::Required),
  };
  static constexpr RecordDesc desc{"PathSegment", fields};
};

template <>
struct RecordTraits<SearchHit> {
  using T = SearchHit;
  // The path is the one field not Required. A hit whose path is empty gives hit_folders() nothing
  // to list, and revealing that opens the root.
  static constexpr Field fields[] = {
      field<&T::ino>("ino", R::Required),
      field<&T::name>("name", R::Required),
      field<&T::entry_type>("entry_type", R::Required),
      field<&T::size>("size", R::Required),
      field<&T::is_cached>("is_cached", R::Required),
      field<&T::path>("path", R::Default),
  };
  static constexpr RecordDesc desc{"SearchHit", fields};
};

template <>
struct RecordTraits<Stats> {
  using T = Stats;
  // Required throughout, in contrast to Transfers below, where the lists and totals are all
  // Default.
  static constexpr Field fields[] = {
      field<&T::total_inodes>("total_inodes", R::Required),
      field<&T::dirty_count>("dirty_count", R::Required),
      field<&T::cached_count>("cached_count", R::Required),
      field<&T::partial_count>("partial_count", R::Required),
      field<&T::pinned_count>("pinned_count", R::Required),
      field<&T::cache_size_bytes>("cache_size_bytes", R::Required),
      field<&T::sync_error_count>("sync_error_count", R::Required),
  };
  static constexpr RecordDesc desc{"Stats", fields};
};

template <>
struct RecordTraits<ActiveTransfer> {
  using T = ActiveTransfer;
  static constexpr Field fields[] = {
      field<&T::ino>("ino", R::Required),
      field<&T::name>("name", R::Required),
      field<&T::direction>("direction", R::Required),
      field<&T::total_bytes>("total_bytes", R::Required),
      field<&T::transferred_bytes>("transferred_bytes", R::Required),
      field<&T::started_at>("started_at", R::Required),
  };
  static constexpr RecordDesc desc{"ActiveTransfer", fields};
};

template <>
struct RecordTraits<FinishedTransfer> {
  using T = FinishedTransfer;
  // The table does not link "ok" and "error": a failed transfer without an error text passes these
  // rules, so a reader has to handle that case.
  static constexpr Field fields[] = {
      field<&T::ino>("ino", R::Required),
      field<&T::name>("name", R::Required),
      field<&T::direction>("direction", R::Required),
      field<&T::total_bytes>("total_bytes", R::Required),
      field<&T::finished_at>("finished_at", R::Required),
      field<&T::ok>("ok", R::Required),
      field<&T::error>("error", R::Optional),
  };
  static constexpr RecordDesc desc{"FinishedTransfer", fields};
};

template <>
struct RecordTraits<PendingUpload> {
  using T = PendingUpload;
  static constexpr Field fields[] = {
      field<&T::ino>("ino", R::Required),
      field<&T::name>("name", R::Required),
      field<&T::size>("size", R::Required),
      field<&T::sync_error>("sync_error", R::Default),
  };
  static constexpr RecordDesc desc{"PendingUpload", fields};
};

template <>
struct RecordTraits<CacheEvent> {
  using T = CacheEvent;
  static constexpr Field fields[] = {
      field<&T::kind>("kind", R::Required),
      field<&T::ino>("ino", R::Required),
      field<&T::name>("name", R::Required),
      field<&T::bytes>("bytes", R::Required),
      field<&T::count>("count", R::Required),
      field<&T::first_at>("first_at", R::Default),
      field<&T::last_at>("last_at", R::Default),
  };
  static constexpr RecordDesc desc{"CacheEvent", fields};
};

template <>
struct RecordTraits<Transfers> {
  using T = Transfers;
  // Default covers each list as a whole and does not loosen the rules inside it: the elements keep
  // the Required fields of their own tables. The transfer, upload and event records have no
  // decode() instantiation of their own below.
  static constexpr Field fields[] = {
      field<&T::active>("active", R::Default),
      field<&T::finished>("finished", R::Default),
      field<&T::pending>("pending", R::Default),
      field<&T::total_pending_bytes>("total_pending_bytes", R::Default),
      field<&T::pending_count>("pending_count", R::Default),
      field<&T::cache_events>("cache_events", R::Default),
  };
  static constexpr RecordDesc desc{"Transfers", fields};
};

template <>
struct RecordTraits<ActivityEntry> {
  using T = ActivityEntry;
  // Required and Default rows alternate because their order is the positional one; moving "ino"
  // down to the other Default rows would shift "name" to another position.
  static constexpr Field fields[] = {
      field<&T::id>("id", R::Required),
      field<&T::timestamp>("timestamp", R::Required),
      field<&T::action>("action", R::Required),
      field<&T::ino>("ino", R::Default),
      field<&T::name>("name", R::Required),
      field<&T::path>("path", R::Default),
      field<&T::size>("size", R::Default),
      field<&T::status>("status", R::Required),
      field<&T::error_message>("error_message", R::Default),
  };
  static constexpr RecordDesc desc{"ActivityEntry", fields};
};

template <>
struct RecordTraits<ActivityPage> {
  using T = ActivityPage;
  static constexpr Field fields[] = {
      field<&T::data>("data", R::Default),
      field<&T::total>("total", R::Default),
  };
  static constexpr RecordDesc desc{"ActivityPage", fields};
};

template <>
struct RecordTraits<Job> {
  using T = Job;
  // Nothing here ties the three Optional fields to the status, so code that reads a job cannot
  // conclude from "done" that a result is present.
  static constexpr Field fields[] = {
      field<&T::id>("id", R::Required),
      field<&T::status>("status", R::Required),
      field<&T::started_at>("started_at", R::Required),
      field<&T::finished_at>("finished_at", R::Optional),
      field<&T::result>("result", R::Optional),
      field<&T::error>("error", R::Optional),
  };
  static constexpr RecordDesc desc{"Job", fields};
};

template <>
struct RecordTraits<JobsResponse> {
  using T = JobsResponse;
  // The list of jobs comes wrapped in a record, while entries and search hits are decoded below as
  // plain vectors.
  static constexpr Field fields[] = {
      field<&T::jobs>("jobs", R::Default),
  };
  static constexpr RecordDesc desc{"JobsResponse", fields};
};

template <>
struct RecordTraits<RemoteConfig> {
  using T = RemoteConfig;
  // The two paths are Default, the intervals and cache limits Required. The table does not compare
  // values: a cache_target_gb above cache_max_gb passes it.
  static constexpr Field fields[] = {
      field<&T::remote_sync_interval_secs>("remote_sync_interval_secs", R::Required),
      field<&T::local_sync_interval_secs>("local_sync_interval_secs", R::Required),
      field<&T::cache_dir>("cache_dir", R::Default),
      field<&T::mount_point>("mount_point", R::Default),
      field<&T::cache_target_gb>("cache_target_gb", R::Required),
      field<&T::cache_max_gb>("cache_max_gb", R::Required),
      field<&T::cache_evict_buffer_gb>("cache_evict_buffer_gb", R::Required),
  };
  static constexpr RecordDesc desc{"RemoteConfig", fields};
};

template <>
struct RecordTraits<StorageInfo> {
  using T = StorageInfo;
  // Only the format is Required, so the size and the level need a check before use, whichever
  // format is named.
  static constexpr Field fields[] = {
      field<&T::format>("format", R::Required),
      field<&T::encoded_size>("encoded_size", R::OptionalDefault),
      field<&T::zstd_level>("zstd_level", R::OptionalDefault),
  };
  static constexpr RecordDesc desc{"StorageInfo", fields};
};

}  // namespace state::types::json

namespace state::types {

namespace {
template <class E>
std::string_view pick(E v) {
  // The reference keeps the array type that std::size needs; a plain auto would decay to a pointer
  // and lose the length.
  const auto& names = json::EnumTraits<E>::values;
  auto i = static_cast<std::size_t>(v);
  // A value outside the list gives an empty view instead of a read past the array: for
  // CacheEventKind, 3 gives "evict-full" and 4 gives "". The views point at string literals, so
  // they stay valid for the whole run.
  return i < std::size(names) ? names[i] : std::string_view{};
}
}  // namespace

// A new enumeration needs both its strings above and an overload here, since pick() is local to
// this file.
std::string_view wire_name(TransferDirection v) noexcept { return pick(v); }
std::string_view wire_name(EntryType v) noexcept { return pick(v); }
std::string_view wire_name(CacheEventKind v) noexcept { return pick(v); }
std::string_view wire_name(JobStatus v) noexcept { return pick(v); }
std::string_view wire_name(StorageFormat v) noexcept { return pick(v); }

// With the body in this file, other files can link only against the types instantiated below.
template <class T>
tarn::Result<T, std::string> decode(std::string_view text) {
  return json::decode_text<T>(text);
}

// T appears in no parameter and is deduced here from the return type. Entry is listed only as a
// vector: decoding a single one elsewhere would need its own line, or the link fails.
template tarn::Result<std::vector<Entry>, std::string> decode(std::string_view);
template tarn::Result<std::vector<SearchHit>, std::string> decode(std::string_view);
template tarn::Result<Stats, std::string> decode(std::string_view);
template tarn::Result<Transfers, std::string> decode(std::string_view);
template tarn::Result<ActivityPage, std::string> decode(std::string_view);
template tarn::Result<JobsResponse, std::string> decode(std::string_view);
// A job is decoded by itself as well as inside JobsResponse; a change to its table affects both
// replies.
template tarn::Result<Job, std::string> decode(std::string_view);
template tarn::Result<RemoteConfig, std::string> decode(std::string_view);
template tarn::Result<StorageInfo, std::string> decode(std::string_view);
// The plain JSON value has no table in this file, so none of the absence rules above apply to it.
template tarn::Result<nlohmann::json, std::string> decode(std::string_view);

}  // namespace state::types
