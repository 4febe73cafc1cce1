#pragma once
// The result of one monitor operation, sent from its worker thread to the
// application over the bounded event queue. Each variant repeats what the
// request was for (page, inode, query, job id, action, job kind, file name),
// so a late result can be recognised, and carries either its success value
// or an error text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tarn/channel.hpp>
#include <tarn/result.hpp>

#include "api/accounts.hpp"
#include "state/types/records.hpp"

namespace api {

// The event queue is the project's channel (tarn/channel.hpp says who may
// call what from which thread).
using tarn::bounded;
using tarn::Receiver;
using tarn::Sender;

// A success value or the error text of a failed request.
template <class T>
using Outcome = tarn::Result<T, std::string>;

struct ApiEvent {
  struct LoginDone {
    Outcome<accounts::Account> result;
  };
  struct StatsLoaded {
    Outcome<state::types::Stats> result;
  };
  struct TransfersLoaded {
    Outcome<state::types::Transfers> result;
  };
  struct ActivityLoaded {
    std::uint64_t page;
    Outcome<state::types::ActivityPage> result;
  };
  struct ChildrenLoaded {
    std::uint64_t ino;
    Outcome<std::vector<state::types::Entry>> result;
  };
  struct SearchDone {
    std::string query;
    Outcome<std::vector<state::types::SearchHit>> result;
  };
  struct ConfigLoaded {
    Outcome<state::types::RemoteConfig> result;
  };
  struct ConfigSaved {
    Outcome<std::vector<std::string>> result;  // the names of the settings the monitor changed
  };
  struct JobsLoaded {
    Outcome<state::types::JobsResponse> result;
  };
  struct JobPolled {
    std::string id;
    Outcome<state::types::Job> result;
  };
  struct FormatLoaded {
    std::uint64_t ino;
    Outcome<state::types::StorageInfo> result;
  };
  struct ActionDone {
    std::string action;
    std::uint64_t ino;
    Outcome<std::string> result;  // the confirmation text
  };
  struct JobStarted {
    std::string kind;
    Outcome<void> result;
  };
  struct UploadDone {
    std::string name;
    Outcome<std::uint64_t> result;  // bytes sent or copied
  };

  using Value = std::variant<LoginDone, StatsLoaded, TransfersLoaded, ActivityLoaded, ChildrenLoaded,
                             SearchDone, ConfigLoaded, ConfigSaved, JobsLoaded, JobPolled, FormatLoaded,
                             ActionDone, JobStarted, UploadDone>;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  ApiEvent(V&& v) : value(std::forward<V>(v)) {}

  Value value;
};

using EventSender = Sender<ApiEvent>;
using EventReceiver = Receiver<ApiEvent>;

// Room of the application's event queue.
inline constexpr std::size_t kEventSlots = 256;

// A new event queue with kEventSlots slots; the calling thread is its reader.
inline std::pair<EventSender, EventReceiver> event_queue() { return bounded<ApiEvent>(kEventSlots); }

}  // namespace api
