/*
 * Holds the monitor's answers in the form the program passes around. decode<T> turns a reply's
 * text into one of the top-level records, a worker wraps that in an ApiEvent, and the queue's
 * reader receives it; smaller records travel inside their lists. A default-built Stats equals a
 * reply of zeros, so success or failure must be read from the event's result, while optional
 * fields and OptionalJson keep absent apart from zero or empty. Defaulted comparisons go member by
 * member, so a field added to a record joins its equality. The records declare no constructors, so
 * brace lists fill them in member order and reordering members changes their meaning.
 */
#pragma once
// The monitor's reply records and enumerations. Plain values: every record
// owns its texts, lists and JSON trees, and copies are deep.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace state::types {

// ---- enumerations (wire strings in declaration order) ----

enum class TransferDirection : std::uint8_t { Upload, Download };
enum class EntryType : std::uint8_t { File, Directory };
enum class CacheEventKind : std::uint8_t { ChunkDownload, ChunkPromoted, EvictPartial, EvictFull };
enum class JobStatus : std::uint8_t { Running, Done, Failed };
enum class StorageFormat : std::uint8_t { Plain, Zstd };

// The exact wire string of each value ("upload", "File", "chunk-download", ...).
std::string_view wire_name(TransferDirection v) noexcept;
std::string_view wire_name(EntryType v) noexcept;
std::string_view wire_name(CacheEventKind v) noexcept;
std::string_view wire_name(JobStatus v) noexcept;
std::string_view wire_name(StorageFormat v) noexcept;

// An optional JSON value tree, behaving like std::optional<nlohmann::json>
// but keeping nlohmann's big header out of this one. Copies are deep.
// Include <nlohmann/json.hpp> to read the tree.
class OptionalJson {
 public:
  // The special members are only declared here because nlohmann::json is an incomplete type in
  // this header, and unique_ptr needs the complete type wherever it may delete the tree.
  // Defaulting the destructor inside the class would break files that include only this header.
  OptionalJson() noexcept;
  OptionalJson(std::nullopt_t) noexcept;
  // Explicit, unlike the nullopt constructor, so turning a plain tree into an OptionalJson is
  // visible at the call.
  explicit OptionalJson(const nlohmann::json& v);
  explicit OptionalJson(nlohmann::json&& v);
  OptionalJson(const OptionalJson& o);
  OptionalJson(OptionalJson&& o) noexcept;
  OptionalJson& operator=(const OptionalJson& o);
  OptionalJson& operator=(OptionalJson&& o) noexcept;
  ~OptionalJson();

  // Tests the pointer and not the tree: a held JSON null still counts as a value, which differs
  // from holding none.
  bool has_value() const noexcept { return v_ != nullptr; }
  explicit operator bool() const noexcept { return v_ != nullptr; }
  const nlohmann::json& value() const;  // asserts has_value()
  nlohmann::json& value();
  const nlohmann::json& operator*() const { return value(); }
  nlohmann::json& operator*() { return value(); }
  const nlohmann::json* operator->() const { return &value(); }
  nlohmann::json* operator->() { return &value(); }
  nlohmann::json& emplace(nlohmann::json&& v);
  void reset() noexcept;

  // A defaulted comparison would compare the two pointers, and a deep copy would then differ from
  // its source. Job's defaulted comparison relies on this operator.
  friend bool operator==(const OptionalJson& a, const OptionalJson& b);

 private:
  std::unique_ptr<nlohmann::json> v_;
};

// ---- inode entries and search ----

struct Entry {
  std::uint64_t ino = 0;
  std::uint64_t parent_ino = 0;
  std::string name;
  std::uint64_t size = 0;
  EntryType entry_type = EntryType::File;
  // Signed, unlike the other numbers of this record: compared with a std::uint64_t, a negative
  // time converts to a huge one.
  std::int64_t mtime = 0;
  std::optional<std::string> remote_id;
  bool is_cached = false;
  bool dirty = false;
  bool deleted = false;
  bool is_pinned = false;
  std::uint64_t version = 0;
  bool sync_error = false;
  std::uint32_t mode = 0;
  // Absent is not zero: for a folder, display_size gives "—" without a value but "0 B" for a
  // stored 0.
  std::optional<std::uint64_t> tree_size;
  std::optional<std::uint64_t> cached_bytes;
  std::optional<std::string> path;

  // Size column text: a folder shows its tree size (or "—"), a file its size.
  std::string display_size() const;

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct PathSegment {
  std::uint64_t ino = 0;
  std::string name;

  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct SearchHit {
  std::uint64_t ino = 0;
  std::string name;
  EntryType entry_type = EntryType::File;
  std::uint64_t size = 0;
  bool is_cached = false;
  // full_path joins just these names, so segments "a" and "b" give "a/b"; the hit's own name
  // appears only if it is a segment too.
  std::vector<PathSegment> path;

  // The segment names joined with "/".
  std::string full_path() const;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// ---- statistics ----

struct Stats {
  std::uint64_t total_inodes = 0;
  std::uint64_t dirty_count = 0;
  std::uint64_t cached_count = 0;
  std::uint64_t partial_count = 0;
  std::uint64_t pinned_count = 0;
  std::uint64_t cache_size_bytes = 0;
  std::uint64_t sync_error_count = 0;

  friend bool operator==(const Stats&, const Stats&) = default;
};

// ---- transfers and cache activity ----

struct ActiveTransfer {
  std::uint64_t ino = 0;
  std::string name;
  TransferDirection direction = TransferDirection::Upload;
  // Nothing here keeps this above zero or transferred_bytes at or below it, so a progress fraction
  // has to guard against dividing by zero and against passing 1.
  std::uint64_t total_bytes = 0;
  std::uint64_t transferred_bytes = 0;
  std::uint64_t started_at = 0;

  friend bool operator==(const ActiveTransfer&, const ActiveTransfer&) = default;
};

struct FinishedTransfer {
  std::uint64_t ino = 0;
  std::string name;
  TransferDirection direction = TransferDirection::Upload;
  std::uint64_t total_bytes = 0;
  std::uint64_t finished_at = 0;
  // Independent of error: the type permits a failed transfer without a text, so the outcome is
  // read from this flag.
  bool ok = false;
  std::optional<std::string> error;

  friend bool operator==(const FinishedTransfer&, const FinishedTransfer&) = default;
};

struct PendingUpload {
  std::uint64_t ino = 0;
  std::string name;
  std::uint64_t size = 0;
  bool sync_error = false;

  friend bool operator==(const PendingUpload&, const PendingUpload&) = default;
};

struct CacheEvent {
  CacheEventKind kind = CacheEventKind::ChunkDownload;
  std::uint64_t ino = 0;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  std::uint64_t first_at = 0;
  std::uint64_t last_at = 0;

  friend bool operator==(const CacheEvent&, const CacheEvent&) = default;
};

struct Transfers {
  std::vector<ActiveTransfer> active;
  std::vector<FinishedTransfer> finished;
  std::vector<PendingUpload> pending;
  // This sum and pending_count are stored as received and not computed from pending, so changing
  // the list leaves both as they were.
  std::uint64_t total_pending_bytes = 0;
  std::uint64_t pending_count = 0;
  std::vector<CacheEvent> cache_events;

  friend bool operator==(const Transfers&, const Transfers&) = default;
};

// ---- activity log ----

struct ActivityEntry {
  std::uint64_t id = 0;
  std::string timestamp;
  std::string action;
  std::uint64_t ino = 0;
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::string status;
  std::string error_message;

  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

struct ActivityPage {
  std::vector<ActivityEntry> data;
  // A number of its own, not data.size(): data holds the entries of the one page that was asked
  // for.
  std::uint64_t total = 0;

  friend bool operator==(const ActivityPage&, const ActivityPage&) = default;
};

// ---- background jobs ----

struct Job {
  std::string id;
  JobStatus status = JobStatus::Running;
  std::uint64_t started_at = 0;  // seconds since the Unix epoch
  // Without a value there is no finish time, which a 0 could not express, as 0 is itself a valid
  // epoch second.
  std::optional<std::uint64_t> finished_at;
  OptionalJson result;  // whatever the job produced; never a stored top-level null
  std::optional<std::string> error;

  friend bool operator==(const Job&, const Job&) = default;
};

struct JobsResponse {
  std::vector<Job> jobs;

  friend bool operator==(const JobsResponse&, const JobsResponse&) = default;
};

// ---- settings and storage ----

struct RemoteConfig {
  std::uint64_t remote_sync_interval_secs = 0;
  std::uint64_t local_sync_interval_secs = 0;
  std::string cache_dir;
  std::string mount_point;
  // The three sizes are floating-point, so fractions survive: the form shows 2.5 as "2.50" and 10
  // as "10". A NaN in one of them makes a config unequal even to its own copy.
  double cache_target_gb = 0;
  double cache_max_gb = 0;
  double cache_evict_buffer_gb = 0;

  friend bool operator==(const RemoteConfig&, const RemoteConfig&) = default;
};

struct StorageInfo {
  StorageFormat format = StorageFormat::Plain;
  std::optional<std::uint64_t> encoded_size;
  // Signed because zstd also has negative levels; an absent level is therefore kept apart from
  // every number. The type does not tie it to format, so test it before reading.
  std::optional<std::int32_t> zstd_level;

  friend bool operator==(const StorageInfo&, const StorageInfo&) = default;
};

}  // namespace state::types
