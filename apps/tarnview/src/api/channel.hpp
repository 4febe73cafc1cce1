#pragma once
// A bounded queue with many senders and one reading end.
//
// A send waits while the queue is full, so workers cannot flood the reader.
// The reader's own thread is the exception: a send from it never waits (it
// would wait for itself), and on a full queue its item goes in past the
// capacity, still in arrival order. Once the reading end is gone every send
// fails at once and its item is dropped; a sender waiting for room is woken
// and fails too.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace api {

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap), reader(std::this_thread::get_id()) {}

  std::mutex m;
  std::condition_variable not_full;
  std::condition_variable not_empty;
  std::deque<T> items;
  const std::size_t capacity;
  bool open = true;       // the reading end exists
  std::thread::id reader;  // the thread that last read (or created the queue)
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // A sender of no queue: every send fails.
  Sender() = default;

  // Delivers `item`, waiting for room unless called on the reader's thread.
  // False when the reading end is gone; the item is dropped then.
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
    if (may_wait && std::this_thread::get_id() != s_->reader) {
      s_->not_full.wait(lock, [&] { return !s_->open || s_->items.size() < s_->capacity; });
    }
    if (!s_->open) return false;
    s_->items.push_back(std::move(item));
    lock.unlock();
    s_->not_empty.notify_one();
    return true;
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

  // The oldest waiting item, or none; never waits.
  std::optional<T> try_recv() {
    std::unique_lock lock(s_->m);
    s_->reader = std::this_thread::get_id();
    return pop(lock);
  }

  // The oldest item, waiting up to `timeout` for one to arrive.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(s_->m);
    s_->reader = std::this_thread::get_id();
    s_->not_empty.wait_for(lock, timeout, [&] { return !s_->items.empty(); });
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

// A queue with room for `capacity` items. The calling thread counts as the
// reader until another thread reads.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace api
