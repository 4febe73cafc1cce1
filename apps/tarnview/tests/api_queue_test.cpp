// The bounded event queue: its room, waiting senders, order, and the
// reader's own sends that never wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "api/testing.hpp"
#include "api_support.hpp"

namespace {

using namespace std::chrono_literals;

// Fills the queue from another thread, which then ends.
void fill_from_worker(const api::Sender<int>& tx, int count) {
  // The fill must come from a thread that does not read, since the reader's own sends never wait
  // and so would not stop at the bound. Joining before the return keeps the captured references
  // valid and means the items are queued when the caller goes on. The count must fit the free
  // room, or the join would wait on a blocked send.
  std::thread([&] {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(tx.send(i));
  }).join();
}

TEST(ApiQueue, HoldsExactlyItsSlotsBeforeSendersWait) {
  auto [tx, rx] = api::bounded<int>(256);
  fill_from_worker(tx, 256);
  EXPECT_EQ(rx.size(), 256u);
  auto blocked = std::async(std::launch::async, [&] { return tx.send(256); });
  // Still waiting after 100 ms means the 257th item found no room. try_recv then takes item 0,
  // item 256 gets the freed slot, and the size is back at 256.
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(rx.try_recv(), 0);  // one slot frees: the waiting sender goes on
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(rx.size(), 256u);
}

TEST(ApiQueue, AWaitingSenderFailsWhenTheReaderGoes) {
  auto [tx, rx] = api::bounded<int>(2);
  fill_from_worker(tx, 2);
  // The receiver is held through a pointer so that reset() can destroy it in the middle of the
  // test, while the sender is still waiting.
  auto reader = std::make_unique<api::Receiver<int>>(std::move(rx));
  auto blocked = std::async(std::launch::async, [&] { return tx.send(9); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  reader.reset();
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(tx.send(10));      // and every later send fails at once
  EXPECT_FALSE(tx.send_now(11));
}

TEST(ApiQueue, ItemsArriveInOrder) {
  auto [tx, rx] = api::bounded<int>(4);
  constexpr int kCount = 2000;
  // With 4 slots for 2000 items the sender can run into a full queue many times, so the order is
  // checked across waits too.
  std::thread sender([tx = tx] {
    for (int i = 0; i < kCount; ++i) tx.send(i);
  });
  std::vector<int> got;
  while (got.size() < kCount) {
    if (auto v = rx.recv_for(5s)) got.push_back(*v);
    else break;
  }
  sender.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i);
}

TEST(ApiQueue, TheReadersOwnSendNeverWaits) {
  auto [tx, rx] = api::bounded<int>(256);
  fill_from_worker(tx, 256);
  ASSERT_EQ(rx.try_recv(), 0);  // this thread reads
  fill_from_worker(tx, 1);      // full again
  // From this thread: a send that waited would wait for itself.
  ASSERT_TRUE(tx.send(1000));
  ASSERT_TRUE(tx.send(1001));
  EXPECT_EQ(rx.size(), 258u);
  std::vector<int> got;
  while (auto v = rx.try_recv()) got.push_back(*v);
  ASSERT_EQ(got.size(), 258u);
  // The first fill lost its 0 to try_recv, so index i holds i + 1 up to got[254] = 255. The
  // refill's single 0 follows, then the two sends made beyond the 256 slots.
  EXPECT_EQ(got[254], 255);
  EXPECT_EQ(got[255], 0);  // the worker's second fill
  EXPECT_EQ(got[256], 1000);
  EXPECT_EQ(got[257], 1001);
}

TEST(ApiQueue, TheEventQueueHas256Slots) {
  auto [tx, rx] = api::event_queue();
  std::thread([&] {
    for (int i = 0; i < 256; ++i) tx.send(api::ApiEvent::StatsLoaded{state::types::Stats{}});
  }).join();
  EXPECT_EQ(rx.size(), api::kEventSlots);
  EXPECT_EQ(api::kEventSlots, 256u);
}

TEST(ApiQueue, AnInvalidFormIsAnsweredAtOnceEvenOnAFullQueue) {
  auto [tx, rx] = api::event_queue();
  (void)rx.try_recv();  // this thread is the reader
  std::thread([tx = tx] {
    for (int i = 0; i < 256; ++i) tx.send(api::ApiEvent::StatsLoaded{state::types::Stats{}});
  }).join();
  // The form's first text is not a number, so save_config queues its failure from this thread, as
  // item 257 behind the 256 fillers.
  api::Api("http://127.0.0.1:9", std::nullopt, tx).save_config(api_test::form("x", "1", "1", "2", "0"));
  ASSERT_EQ(rx.size(), 257u);
  for (int i = 0; i < 256; ++i) (void)rx.try_recv();
  auto ev = rx.try_recv();
  ASSERT_TRUE(ev);
  auto* saved = std::get_if<api::ApiEvent::ConfigSaved>(&ev->value);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->result.error(), "remote sync interval: not a whole number");
}

TEST(ApiQueue, AThreadThatCannotStartIsReportedWithoutWaiting) {
  auto [tx, rx] = api::event_queue();
  (void)rx.try_recv();
  std::thread([tx = tx] {
    for (int i = 0; i < 256; ++i) tx.send(api::ApiEvent::StatsLoaded{state::types::Stats{}});
  }).join();
  api::testing::refuse_threads(true);
  const api::Api api("http://127.0.0.1:9", std::nullopt, tx);
  api.fetch_children(7);
  api::Api::login(tx, "http://127.0.0.1:9", "");
  // Turned off before the first assertion, because a failing ASSERT leaves the test at once and
  // would keep threads refused for later tests.
  api::testing::refuse_threads(false);
  ASSERT_EQ(rx.size(), 258u);
  for (int i = 0; i < 256; ++i) (void)rx.try_recv();
  auto children = rx.try_recv();
  ASSERT_TRUE(children);
  auto* c = std::get_if<api::ApiEvent::ChildrenLoaded>(&children->value);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ino, 7u);
  EXPECT_EQ(c->result.error(), "failed to spawn thread");
  auto login = rx.try_recv();
  ASSERT_TRUE(login);
  auto* l = std::get_if<api::ApiEvent::LoginDone>(&login->value);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->result.error(), "failed to spawn thread");
}

}  // namespace
