// Set-up of logging: the builder, the process-wide sender and init.
#include "loglib/lib.hpp"

#include <pthread.h>

#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "files.hpp"
#include "writer.hpp"

namespace loglib {

// ---------------------------------------------------------------------------
// Builder

LogConfigBuilder LogConfigBuilder::log_path(std::string_view path) && {
  file_path.emplace(path);
  log_dir = std::nullopt;
  return std::move(*this);
}

LogConfigBuilder LogConfigBuilder::log_directory(std::string_view dir) && {
  log_dir.emplace(dir);
  file_path = std::nullopt;
  return std::move(*this);
}

// ---------------------------------------------------------------------------
// The process-wide sender

namespace {
// Never freed: the channel stays open for the life of the process.
constinit std::atomic<Sender<LogCommand>*> g_sender{nullptr};
}  // namespace

constinit SenderSlot LOG_SENDER;

const Sender<LogCommand>* SenderSlot::get() const noexcept {
  // Acquire pairs with the exchange in set, so a thread that sees the pointer also sees the
  // finished Sender behind it.
  return g_sender.load(std::memory_order_acquire);
}

bool SenderSlot::set(Sender<LogCommand> sender) {
  auto* fresh = new Sender<LogCommand>(std::move(sender));
  Sender<LogCommand>* expected = nullptr;
  // Of several threads racing here, one swaps out the null pointer; the others delete their own
  // copy, and the published pointer never changes again.
  if (g_sender.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

tarn::Result<void, std::string> init(LogConfigBuilder config) {
  // Catches the usual repeated call before a thread is started. Two simultaneous first calls can
  // both get past it, and then set decides between them.
  if (LOG_SENDER.get()) return tarn::err(std::string("logger already initialized"));
  if (config.file_path) files::write_stderr(fmt::format("initialized logger to use {}\n", *config.file_path));
  auto [tx, rx] = tarn::unbounded<LogCommand>();
  try {
    // The closure owns the configuration and the receiving end, since init returns while the
    // thread runs on. The temporary WriterEnv lives until run_writer returns.
    std::thread writer([config = std::move(config), rx = std::move(rx)]() mutable {
      run_writer(std::move(config), std::move(rx), WriterEnv::system());
    });
    ::pthread_setname_np(writer.native_handle(), "loglib-writer");
    writer.detach();
  } catch (const std::system_error& e) {
    return tarn::err(e.code().message());
  }
  // Published only after the thread has started. The loser's sender is dropped inside set, which
  // closes its channel and lets its writer end.
  if (!LOG_SENDER.set(std::move(tx))) return tarn::err(std::string("failed to set global sender"));
  return {};
}

bool write_line(std::string line) {
  const auto* tx = LOG_SENDER.get();
  return tx && tx->send(WriteLine{std::move(line)});
}

bool flush() {
  const auto* tx = LOG_SENDER.get();
  if (!tx) return false;
  // Each call has its own reply channel, so concurrent flushes cannot take each other's answer. If
  // the reply end is dropped unanswered, recv yields nothing and the result is false.
  auto [ack_tx, ack_rx] = tarn::unbounded<std::monostate>();
  if (!tx->send(Flush{std::move(ack_tx)})) return false;
  return ack_rx.recv().has_value();
}

}  // namespace loglib
