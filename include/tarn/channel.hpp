#pragma once
// A channel between threads: any number of senders, one reading end, with
// room for a fixed number of items (bounded) or without limit (unbounded).
// The monitor client's event queue and the log writer's commands both run
// on it.
//
// Sender<T>: copyable, used from any thread. send() blocks while a bounded
// channel is full, except on the receiving thread (it would wait for
// itself): there the item goes in past the capacity, still in arrival
// order. send_now() never blocks. Both return false once the Receiver is
// gone, and drop the item then; a sender blocked for room is woken and
// fails. When the last Sender goes, the Receiver sees the channel closed.
//
// Receiver<T>: move-only, used by one thread at a time; the thread that
// read last counts as the receiving thread for send()'s rule (the creating
// thread until one reads). try_recv() never blocks; recv_for() blocks up to
// its timeout; recv() blocks until an item arrives or every Sender is gone.
// Dropping it drops the items still queued (outside the lock: they may own
// senders of their own).
//
// No thread is started or joined here.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tarn {

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap), reader(std::this_thread::get_id()) {}

  std::mutex m;
  std::condition_variable not_full;
  std::condition_variable not_empty;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;  // the first Sender is made with the state
  bool open = true;         // the Receiver exists
  std::thread::id reader;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // A sender of no channel: every send fails.
  Sender() = default;
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->m);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Delivers `item`, waiting for room unless called on the receiving thread.
  bool send(T item) const { return push(std::move(item), true); }
  // Delivers `item` without ever waiting, past the capacity if need be.
  bool send_now(T item) const { return push(std::move(item), false); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

  bool push(T item, bool may_wait) const {
    if (!s_) return false;
    std::unique_lock lock(s_->m);
    if (may_wait && std::this_thread::get_id() != s_->reader)
      s_->not_full.wait(lock, [&] { return !s_->open || s_->items.size() < s_->capacity; });
    if (!s_->open) return false;
    s_->items.push_back(std::move(item));
    lock.unlock();
    s_->not_empty.notify_one();
    return true;
  }

  void release() noexcept {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lock(s_->m);
      last = --s_->senders == 0;
    }
    if (last) s_->not_empty.notify_all();
    s_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The oldest waiting item, or none.
  std::optional<T> try_recv() {
    std::unique_lock lock(s_->m);
    s_->reader = std::this_thread::get_id();
    return pop(lock);
  }

  // The oldest item, waiting up to `timeout` for one; none when the time
  // ran out or every sender is gone.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(s_->m);
    s_->reader = std::this_thread::get_id();
    s_->not_empty.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop(lock);
  }

  // The oldest item, waiting for one; none once every sender is gone and
  // nothing is left.
  std::optional<T> recv() {
    std::unique_lock lock(s_->m);
    s_->reader = std::this_thread::get_id();
    s_->not_empty.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop(lock);
  }

  std::size_t size() const {
    std::lock_guard lock(s_->m);
    return s_->items.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(s_->items.front()));
    s_->items.pop_front();
    lock.unlock();
    s_->not_full.notify_one();
    return item;
  }

  void close() noexcept {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->m);
      s_->open = false;
      dropped.swap(s_->items);
    }
    s_->not_full.notify_all();
    s_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

// A channel with room for `capacity` items.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

// A channel whose sends never wait.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return bounded<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace tarn
