#pragma once

// A message handler for the server tests. The real handlers parse XML; this one acts
// on the first word of the request so that each test can make a handler reply, keep
// or release the connection, raise, or block:
//   "keep..."  replies and sets KeepConnection
//   "close..." replies and clears KeepConnection
//   "throw..." raises without replying
//   "block..." waits until Release() is called, then replies
//   anything else replies and leaves KeepConnection as it is
// The reply is "reply:" + the first 40 bytes of the request. Every request text is
// recorded, and every handler made and freed is counted.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/MessageHandler.h"

class Recorder {
 public:
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void Add(const std::string& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void WaitForRelease() {
    std::unique_lock lock(mutex_);
    blocked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  // Waits until a handler is blocked; false after 10 s.
  bool WaitUntilBlocked() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_; });
  }

  std::atomic<int> Created{0};
  std::atomic<int> Freed{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  bool released_ = false;
  bool blocked_ = false;
};

class RecordingHandler : public TMessageHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {
    ++recorder_->Created;
  }
  ~RecordingHandler() override { ++recorder_->Freed; }

  void HandleRequest(TConnection& connection, const std::string& request) override {
    recorder_->Add(request);
    if (request.starts_with("throw"))
      throw std::runtime_error("handler failed");
    if (request.starts_with("block"))
      recorder_->WaitForRelease();
    if (request.starts_with("keep"))
      connection.KeepConnection = true;
    if (request.starts_with("close"))
      connection.KeepConnection = false;
    connection.Write("reply:" + request.substr(0, 40) + '\0');
  }

 private:
  std::shared_ptr<Recorder> recorder_;
};

// A factory that shares `recorder` with every handler it makes.
inline auto RecordingFactory(std::shared_ptr<Recorder> recorder) {
  return [recorder] { return std::make_unique<RecordingHandler>(recorder); };
}
