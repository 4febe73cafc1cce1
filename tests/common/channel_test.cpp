#include <tarn/channel.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The receiver learns that the channel is closed only when the last of all
// the copies, moves and assignments of its sender is gone.
TEST(Channel, ClosesWhenTheLastSenderGoes) {
  auto [tx, rx] = tarn::unbounded<int>();
  std::optional<tarn::Sender<int>> copy(tx);
  tarn::Sender<int> assigned;
  assigned = *copy;
  tarn::Sender<int> moved(std::move(tx));
  EXPECT_TRUE(moved.send(1));
  EXPECT_FALSE(tx.send(2));  // a moved-from sender belongs to no channel
  auto waiting = std::async(std::launch::async, [&rx] {
    std::vector<int> got;
    while (auto v = rx.recv()) got.push_back(*v);
    return got;
  });
  copy.reset();
  { auto gone = std::move(moved); }
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);  // `assigned` still sends
  EXPECT_TRUE(assigned.send(3));
  assigned = tarn::Sender<int>();
  EXPECT_EQ(waiting.get(), (std::vector<int>{1, 3}));
}

TEST(Channel, UnboundedSendsNeverWaitAndBoundedWaitsEndWithTheSenders) {
  auto [tx, rx] = tarn::unbounded<int>();
  std::thread([tx = tx] {
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send(i));
  }).join();
  EXPECT_EQ(rx.size(), 10000u);

  auto [btx, brx] = tarn::bounded<int>(1);
  auto waiting = std::async(std::launch::async, [&brx] { return brx.recv_for(10s); });
  { auto gone = std::move(btx); }
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
}

}  // namespace
