#include "server/RequestServer.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "server/AddressFilter.h"
#include "server/RefusalCounter.h"
#include "server/RequestDecoder.h"
#include "server/RequestFramer.h"
#include "server/SocketControl.h"
#include "status/RunStatus.h"

using asio::ip::tcp;

namespace {

// One accepted connection as a handler sees it.
class TServedConnection final : public TConnection {
 public:
  TServedConnection(tcp::socket socket, std::string peer, std::chrono::milliseconds sendTimeout)
      : Socket(std::move(socket)), Peer(std::move(peer)), SendTimeout(sendTimeout) {}

  // Asio's blocking write waits for as long as the peer does not read; this one gives
  // up after SendTimeout.
  void Write(std::string_view bytes) override {
    const std::error_code ec = socket_control::SendAll(Socket.native_handle(), bytes, SendTimeout);
    if (ec) {
      WriteFailed = true;
      throw std::system_error(ec, "Could not write the reply");
    }
  }

  tcp::socket Socket;
  // The peer's address as text; empty when the server has no connection limits.
  const std::string Peer;
  const std::chrono::milliseconds SendTimeout;
  // Bytes received and not yet consumed; the start of the next request.
  TRequestFramer Framer;
  // Set when a reply could not be written: the connection takes no further request.
  bool WriteFailed = false;
  // Where the connection's thread is; guarded by the core's mutex. Stop shuts down at
  // once only a connection that waits for a request: one that is performing a request
  // finishes it and delivers its reply, and one that is closing closes in order.
  enum class TStage { Waiting, Performing, Closing } Stage = TStage::Waiting;
  // Since when the connection has waited for a request (guarded by the core's mutex):
  // of the connections a full server may close to make room, the one that has waited
  // longest goes.
  std::chrono::steady_clock::time_point WaitingSince = std::chrono::steady_clock::now();
  // Set once part of the next request has been received (guarded by the core's mutex):
  // such a connection is never closed to make room, so that the rest of the request
  // still gets its reply.
  bool PartReceived = false;
  // Closed to make room for another peer's connection (guarded by the core's mutex); it
  // no longer counts against the limits, and takes no further request.
  bool Evicted = false;
};

// The peers that have been served a request, the most recent last. A full server
// closes the idle connections of peers it has never served before those of peers it
// has (such as the PMS), so that connections from any number of fresh addresses cannot
// push out the PMS's kept connection. Bounded: the peers served longest ago are
// forgotten first.
class TServedPeers {
 public:
  static constexpr std::size_t MaxPeers = 4096;

  bool Contains(const std::string& peer) const { return where_.contains(peer); }

  void Add(const std::string& peer) {
    if (const auto found = where_.find(peer); found != where_.end()) {
      order_.splice(order_.end(), order_, found->second);
      return;
    }
    order_.push_back(peer);
    where_.emplace(peer, std::prev(order_.end()));
    if (order_.size() > MaxPeers) {
      where_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  std::list<std::string> order_;
  std::unordered_map<std::string, std::list<std::string>::iterator> where_;
};

// Why a connection stops taking requests before its normal end.
enum class TCutShort { PeerGone, WriteFailed, Stopping, Evicted };

std::string DroppedLine(TCutShort why, std::size_t bytes) {
  // In the order of TCutShort.
  static constexpr std::array<std::string_view, 4> kReasons = {"连接已断开", "返回数据发送失败",
                                                               "服务器正在停止", "连接数已达上限"};
  return std::string(kReasons[static_cast<std::size_t>(why)]) + "，丢弃未处理的数据" +
         std::to_string(bytes) + "字节";
}

// The peer's address as people write it: an IPv4 peer on an IPv6 socket as IPv4.
std::string AddressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

bool IsAllowed(const TAddressFilter& filter, const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return filter.Allows(std::span<const unsigned char>(bytes));
  }
  const auto bytes = address.to_v6().to_bytes();
  return filter.Allows(std::span<const unsigned char>(bytes));
}

}  // namespace

// What the accepting thread and the connection threads share. Each connection thread
// holds it (and with it the factory and the sockets' io_context) until it ends.
struct TRequestServer::TCore : std::enable_shared_from_this<TRequestServer::TCore> {
  TCore(THandlerFactory factory, TRequestServerOptions options)
      : Factory(std::move(factory)), Options(std::move(options)) {}

  asio::io_context Io;
  tcp::acceptor Acceptor{Io};
  asio::steady_timer RetryTimer{Io};
  const THandlerFactory Factory;
  const TRequestServerOptions Options;
  // Set by Stop before it looks at the connections: no request starts after it.
  std::atomic<bool> Stopping{false};

  // The refused peers, counted on the accepting thread; their lines are written by the
  // refusal log's thread, so that accepting never waits for the log.
  std::mutex RefusalMutex;
  std::condition_variable RefusalChanged;
  TRefusalCounter Refusals;  // peers that may not connect
  TRefusalCounter OverLimit{std::chrono::steady_clock::now, TRefusalCounter::DefaultMaxPeers,
                            TRefusalCounter::TReason::OverLimit};
  // Peers whose idle connections were closed to make room for others.
  TRefusalCounter Evicted{std::chrono::steady_clock::now, TRefusalCounter::DefaultMaxPeers,
                          TRefusalCounter::TReason::Evicted};
  std::deque<std::string> RefusalLines;  // at most MaxRefusalLines
  bool RefusalLogEnding = false;

  std::mutex Mutex;
  std::condition_variable ThreadEnded;
  // Connections whose thread is running; Stop shuts down those waiting for a request.
  std::unordered_set<TServedConnection*> Open;
  std::size_t RunningThreads = 0;
  // The connections that count against the limits: those running, less those closed
  // to make room (they count no more, though their threads may still be ending).
  std::size_t Counted = 0;
  // Counted connections per peer address, while any connection limit is set.
  std::unordered_map<std::string, std::size_t> PerPeer;
  // The peers served a request, while a total limit is set.
  TServedPeers Served;

  void Accept();
  void StartConnection(tcp::socket peer);
  bool ReadRequest(TServedConnection& connection, std::string& request, bool& received);
  void Serve(TServedConnection& connection);
  void Drop(TServedConnection& connection, TCutShort why, std::size_t taken);
  bool MoveOn(TServedConnection& connection, TServedConnection::TStage next);
  TCutShort WhyClosing(const TServedConnection& connection);
  void WriteLog(const std::string& line) const;
  bool CountsPeers() const {
    return Options.MaxConnectionsPerPeer > 0 || Options.MaxConnections > 0;
  }
  bool Admit(const std::string& peer, std::string& evictedPeer);
  TServedConnection* EvictionCandidate(std::size_t newcomerHolds) const;
  void Uncount(TServedConnection& connection);
  void Release(TServedConnection& connection);
  void Refuse(TRefusalCounter& counter, const std::string& peer);
  void RunRefusalLog();
  void EndRefusalLog();
  static void RunConnection(std::shared_ptr<TCore> core,
                            std::shared_ptr<TServedConnection> connection);
};

void TRequestServer::TCore::WriteLog(const std::string& line) const {
  if (!Options.Log)
    return;
  try {
    Options.Log(line);
  } catch (...) {
    // A log that fails loses its line; serving goes on.
  }
}

void TRequestServer::TCore::Refuse(TRefusalCounter& counter, const std::string& peer) {
  if (Options.Status != nullptr)
    &counter == &Evicted ? Options.Status->ConnectionEvicted()
                         : Options.Status->ConnectionRefused();
  if (!Options.Log)
    return;
  try {
    std::lock_guard lock(RefusalMutex);
    std::optional<std::string> line = counter.Refused(peer);
    // A first refusal may also start the earliest minute: the log's thread looks again.
    if (line && RefusalLines.size() < MaxRefusalLines) {
      RefusalLines.push_back(std::move(*line));
      RefusalChanged.notify_one();
    }
  } catch (...) {
    // Out of memory: the refusal goes uncounted; accepting goes on.
  }
}

// The refusal log's thread: writes the lines the accepting thread hands over and, as
// each peer's minute ends, its count; at the end, the counts not yet written.
void TRequestServer::TCore::RunRefusalLog() {
  std::unique_lock lock(RefusalMutex);
  for (;;) {
    if (RefusalLines.empty() && !RefusalLogEnding) {
      std::optional<TRefusalCounter::TTime> due = Refusals.NextDue();
      for (const TRefusalCounter* counter : {&OverLimit, &Evicted})
        if (const auto counterDue = counter->NextDue())
          due = due ? std::min(*due, *counterDue) : counterDue;
      if (due)
        RefusalChanged.wait_until(lock, *due);
      else
        RefusalChanged.wait(lock);
    }
    const bool ending = RefusalLogEnding;
    std::vector<std::string> lines(RefusalLines.begin(), RefusalLines.end());
    RefusalLines.clear();
    for (TRefusalCounter* counter : {&Refusals, &OverLimit, &Evicted})
      for (std::string& line : ending ? counter->Flush() : counter->Due())
        lines.push_back(std::move(line));
    lock.unlock();
    for (const std::string& line : lines)
      WriteLog(line);
    lock.lock();
    if (ending)
      return;
  }
}

void TRequestServer::TCore::EndRefusalLog() {
  std::lock_guard lock(RefusalMutex);
  RefusalLogEnding = true;
  RefusalChanged.notify_one();
}

void TRequestServer::TCore::Accept() {
  Acceptor.async_accept([this](std::error_code ec, tcp::socket peer) {
    if (!Acceptor.is_open())
      return;
    if (ec) {
      // Out of descriptors or memory, for instance: try again shortly rather than spin.
      RetryTimer.expires_after(std::chrono::milliseconds(100));
      RetryTimer.async_wait([this](std::error_code timerEc) {
        if (!timerEc && Acceptor.is_open())
          Accept();
      });
      return;
    }
    StartConnection(std::move(peer));
    Accept();
  });
}

namespace {

// Makes a read that waits on the connection fail, and any later read or write.
void ShutDown(TServedConnection& connection) {
  std::error_code ignored;
  connection.Socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket_control::WakeBlockedRead(connection.Socket.native_handle());
}

}  // namespace

// The connection a full server closes to admit one from a peer that holds
// `newcomerHolds` connections, from a peer holding more than that: first one of a peer
// never served a request, then one of a peer served before; among those, of the peer
// holding most, the connection that has waited longest for a request. Only a
// connection waiting for a request with nothing of it received is taken, never one
// performing a request or one that has received part of the next. Nothing when there
// is none. With the core's mutex held.
TServedConnection* TRequestServer::TCore::EvictionCandidate(std::size_t newcomerHolds) const {
  TServedConnection* candidate = nullptr;
  bool candidateServed = false;
  std::size_t candidateHolds = 0;
  for (TServedConnection* connection : Open) {
    if (connection->Evicted || connection->Stage != TServedConnection::TStage::Waiting ||
        connection->PartReceived)
      continue;
    const auto found = PerPeer.find(connection->Peer);
    const std::size_t holds = found == PerPeer.end() ? 0 : found->second;
    if (holds <= newcomerHolds)
      continue;
    const bool served = Served.Contains(connection->Peer);
    const bool before =
        !candidate || (!served && candidateServed) ||
        (served == candidateServed &&
         (holds > candidateHolds ||
          (holds == candidateHolds && connection->WaitingSince < candidate->WaitingSince)));
    // Bytes that arrived but that its thread has not read yet are part of a request too.
    if (before && socket_control::PendingBytes(connection->Socket.native_handle()) == 0) {
      candidate = connection;
      candidateServed = served;
      candidateHolds = holds;
    }
  }
  return candidate;
}

// Takes a connection from `peer` into the counts, unless it is over a limit. When the
// server is full, a peer holding fewer connections than the largest holder gets its
// place by closing one of that holder's idle connections; `evictedPeer` then names the
// peer whose connection was closed. A peer at its own limit, or holding as many as the
// largest holder, is refused. With the core's mutex held.
bool TRequestServer::TCore::Admit(const std::string& peer, std::string& evictedPeer) {
  std::size_t holds = 0;
  if (CountsPeers()) {
    const auto found = PerPeer.find(peer);
    holds = found == PerPeer.end() ? 0 : found->second;
    if (Options.MaxConnectionsPerPeer > 0 && holds >= Options.MaxConnectionsPerPeer)
      return false;
  }
  if (Options.MaxConnections > 0 && Counted >= Options.MaxConnections) {
    TServedConnection* evicted = EvictionCandidate(holds);
    if (!evicted)
      return false;
    evictedPeer = evicted->Peer;
    Uncount(*evicted);
    evicted->Evicted = true;
    evicted->Stage = TServedConnection::TStage::Closing;
    ShutDown(*evicted);
  }
  if (CountsPeers())
    ++PerPeer[peer];
  ++Counted;
  ++RunningThreads;
  if (Options.Status != nullptr)
    Options.Status->ConnectionOpened();
  return true;
}

// Takes a connection out of the limits' counts. With the core's mutex held.
void TRequestServer::TCore::Uncount(TServedConnection& connection) {
  --Counted;
  if (CountsPeers()) {
    const auto found = PerPeer.find(connection.Peer);
    if (found != PerPeer.end() && --found->second == 0)
      PerPeer.erase(found);
  }
}

// Takes a connection whose thread ends out of the counts. With the core's mutex held.
void TRequestServer::TCore::Release(TServedConnection& connection) {
  Open.erase(&connection);
  --RunningThreads;
  if (Options.Status != nullptr)
    Options.Status->ConnectionClosed();
  if (!connection.Evicted)
    Uncount(connection);
}

void TRequestServer::TCore::StartConnection(tcp::socket peer) {
  std::string address;
  const bool limited = Options.MaxConnections > 0 || CountsPeers();
  if (!Options.AllowedClients.AllowsEveryone() || limited) {
    std::error_code ec;
    const tcp::endpoint remote = peer.remote_endpoint(ec);
    if (ec)
      return;  // gone already; the socket is closed as it goes
    address = AddressText(remote.address());
    if (!IsAllowed(Options.AllowedClients, remote.address())) {
      peer.close(ec);
      Refuse(Refusals, address);
      return;
    }
  }
  std::shared_ptr<TServedConnection> connection;
  try {
    connection = std::make_shared<TServedConnection>(
        std::move(peer), CountsPeers() ? address : std::string(), Options.SendTimeout);
  } catch (...) {
    return;  // the socket is closed as it goes
  }
  bool admitted = false;
  std::string evictedPeer;
  {
    std::lock_guard lock(Mutex);
    admitted = Admit(connection->Peer, evictedPeer);
    if (admitted)
      Open.insert(connection.get());
  }
  if (!admitted) {
    std::error_code ignored;
    connection->Socket.close(ignored);
    Refuse(OverLimit, address);
    return;
  }
  if (!evictedPeer.empty())
    Refuse(Evicted, evictedPeer);
  try {
    std::thread(RunConnection, shared_from_this(), connection).detach();
  } catch (...) {
    // No thread for it: drop the connection and go on accepting.
    std::lock_guard lock(Mutex);
    Release(*connection);
    std::error_code ignored;
    connection->Socket.close(ignored);
  }
}

// Ends a connection that is cut short: what it received and did not start (`taken`
// bytes already out of the buffer, the rest in the buffer or still unread on the
// socket) is dropped, with one log line when there was any.
void TRequestServer::TCore::Drop(TServedConnection& connection, TCutShort why, std::size_t taken) {
  const std::size_t bytes = taken + connection.Framer.Buffered() +
                            socket_control::PendingBytes(connection.Socket.native_handle());
  if (bytes > 0)
    WriteLog(DroppedLine(why, bytes));
}

// Moves the connection on to `next` (performing a request, or waiting for the next
// one), unless the server is stopping or has closed the connection to make room for
// another: then it takes no further step and closes, and false is returned. Stop and
// Admit look at the stage under the same lock, so either they see a request performed
// and let it finish, or the connection sees that it is to close.
bool TRequestServer::TCore::MoveOn(TServedConnection& connection, TServedConnection::TStage next) {
  std::lock_guard lock(Mutex);
  const bool closing = Stopping || connection.Evicted;
  connection.Stage = closing ? TServedConnection::TStage::Closing : next;
  if (next == TServedConnection::TStage::Waiting) {
    connection.WaitingSince = std::chrono::steady_clock::now();
    // What the peer sent behind the request just served begins the next one.
    connection.PartReceived = connection.Framer.Buffered() > 0;
  } else {
    connection.PartReceived = false;
    if (!closing && Options.MaxConnections > 0)
      Served.Add(connection.Peer);
  }
  return !closing;
}

// Reads one request from the connection: the bytes before the next NUL. Bytes after
// the NUL stay buffered for the next request. False when the request is too long, or
// when the connection ends or breaks first. `received` tells whether the request was
// (at least in part) read from the socket now, rather than taken whole from what an
// earlier read had buffered. Once part of it has come, the connection is no longer
// closed to make room.
bool TRequestServer::TCore::ReadRequest(TServedConnection& connection, std::string& request,
                                        bool& received) {
  char chunk[4096];
  received = false;
  for (;;) {
    switch (connection.Framer.Next(request)) {
      case TRequestFramer::Result::Request:
        return true;
      case TRequestFramer::Result::TooLong:
        return false;
      case TRequestFramer::Result::NeedMore:
        break;
    }
    std::error_code ec;
    const std::size_t count = connection.Socket.read_some(
        asio::buffer(chunk, std::min(sizeof chunk, connection.Framer.Room())), ec);
    if (ec)
      return false;
    if (!received && Options.MaxConnections > 0) {
      std::lock_guard lock(Mutex);
      connection.PartReceived = true;
    }
    received = true;
    connection.Framer.Append(std::string_view(chunk, count));
  }
}

TCutShort TRequestServer::TCore::WhyClosing(const TServedConnection& connection) {
  std::lock_guard lock(Mutex);
  return connection.Evicted && !Stopping ? TCutShort::Evicted : TCutShort::Stopping;
}

void TRequestServer::TCore::Serve(TServedConnection& connection) {
  try {
    for (;;) {
      std::unique_ptr<TMessageHandler> handler = Factory();
      if (!handler)
        return;
      std::string request;
      bool received = false;
      if (!ReadRequest(connection, request, received))
        return;
      // A request is started only while the server runs, and one that was waiting in
      // the buffer only while the peer is still there to take its reply.
      if (!MoveOn(connection, TServedConnection::TStage::Performing))
        return Drop(connection, WhyClosing(connection), request.size() + 1);
      if (!received && socket_control::PeerHasEnded(connection.Socket.native_handle()))
        return Drop(connection, TCutShort::PeerGone, request.size() + 1);
      handler->HandleRequest(connection, DecodeRequest(request));
      handler.reset();
      if (connection.WriteFailed)
        return Drop(connection, Stopping ? TCutShort::Stopping : TCutShort::WriteFailed, 0);
      // A request performed while the server began to stop has delivered its reply;
      // what the peer sent after it is not started.
      if (!MoveOn(connection, TServedConnection::TStage::Waiting))
        return Drop(connection, WhyClosing(connection), 0);
      if (!(Options.HonourKeepConnection && connection.KeepConnection))
        return;
    }
  } catch (...) {
    // A handler that raised: no reply has been written by the server, the connection
    // is closed and the server goes on.
  }
}

void TRequestServer::TCore::RunConnection(std::shared_ptr<TCore> core,
                                          std::shared_ptr<TServedConnection> connection) {
  core->Serve(*connection);
  {
    std::lock_guard lock(core->Mutex);
    connection->Stage = TServedConnection::TStage::Closing;
  }
  // Still among the open connections, so that a stop that runs out of time cuts the
  // draining short.
  socket_control::ShutdownAndDrain(connection->Socket.native_handle(), CloseDrainWait,
                                   CloseDrainBytes);
  std::lock_guard lock(core->Mutex);
  core->Release(*connection);
  std::error_code ignored;
  connection->Socket.close(ignored);
  // The socket belongs to core->Io: release it while the core is surely alive.
  connection.reset();
  core->ThreadEnded.notify_all();
}

TRequestServer::TRequestServer(THandlerFactory factory, TRequestServerOptions options)
    : core_(std::make_shared<TCore>(std::move(factory), std::move(options))) {}

TRequestServer::~TRequestServer() {
  try {
    Stop();
  } catch (...) {
    // A timeout here has nobody to be reported to; the late threads keep the core alive.
  }
}

void TRequestServer::Start(std::uint16_t port) {
  if (Active() || stopped_)
    throw std::logic_error("The request server cannot be started again");
  tcp::acceptor& acceptor = core_->Acceptor;
  asio::ip::address address = core_->Options.LoopbackOnly
                                  ? asio::ip::address(asio::ip::address_v4::loopback())
                                  : asio::ip::address(asio::ip::address_v4::any());
  if (!core_->Options.ListenAddress.empty()) {
    const std::optional<asio::ip::address> listen = ParseIpAddress(core_->Options.ListenAddress);
    if (!listen)
      throw std::invalid_argument("Not an IP address to listen on: \"" +
                                  core_->Options.ListenAddress + "\"");
    address = *listen;
  }
  const tcp::endpoint endpoint(address, port);
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Every IPv6 address includes the IPv4 peers, as it does by default on Linux (not
  // on Windows).
  if (!ec && address.is_v6() && address.is_unspecified())
    acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec && socket_control::ListenerReusesAddress())
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec)
    acceptor.bind(endpoint, ec);
  if (!ec)
    acceptor.listen(ListenBacklog, ec);
  if (!ec)
    port_ = acceptor.local_endpoint(ec).port();
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
    port_ = 0;
    throw std::system_error(ec, "Could not listen on TCP port " + std::to_string(port));
  }
  core_->Accept();
  acceptThread_ = std::thread([core = core_] {
    try {
      core->Io.run();
    } catch (...) {
      // Accepting ends; open connections are served to their end.
    }
  });
  const bool refuses = !core_->Options.AllowedClients.AllowsEveryone() ||
                       core_->Options.MaxConnections > 0 ||
                       core_->Options.MaxConnectionsPerPeer > 0;
  if (refuses && core_->Options.Log) {
    refusalThread_ = std::thread([core = core_] {
      try {
        core->RunRefusalLog();
      } catch (...) {
        // Out of memory: the refusals are no longer logged.
      }
    });
  }
}

void TRequestServer::Stop() {
  if (!Active())
    return;
  stopped_ = true;
  asio::post(core_->Io, [core = core_.get()] {
    std::error_code ignored;
    core->Acceptor.close(ignored);
    core->RetryTimer.cancel();
  });
  acceptThread_.join();

  const auto stopped = std::chrono::steady_clock::now();
  auto deadline = stopped + core_->Options.StopWait;
  std::unique_lock lock(core_->Mutex);
  core_->Stopping = true;
  // A connection waiting for a request is closed now; one performing a request
  // finishes it and closes after its reply, one closing already goes on closing.
  for (TServedConnection* connection : core_->Open) {
    if (connection->Stage == TServedConnection::TStage::Waiting)
      ShutDown(*connection);
  }
  lock.unlock();
  // No peer is refused any more: the refusal lines still to come are written while
  // the connections finish.
  core_->EndRefusalLog();
  if (refusalThread_.joinable())
    refusalThread_.join();
  lock.lock();
  bool extended = false;
  while (core_->RunningThreads > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline && !extended) {
      // A request still on the encoder may yet write its card: its reply must reach
      // the PMS, so its connection is kept while the encoder's call may still end.
      extended = true;
      const bool performing =
          std::any_of(core_->Open.begin(), core_->Open.end(), [](const TServedConnection* c) {
            return c->Stage == TServedConnection::TStage::Performing;
          });
      if (performing)
        deadline = std::max(deadline, stopped + core_->Options.PerformingStopWait);
    }
    if (now >= deadline)
      break;
    core_->ThreadEnded.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                          core_->Options.StopCheckInterval, deadline - now));
  }
  if (core_->RunningThreads > 0) {
    // Out of time: the connections still open are closed, so that a reply still to
    // come fails and their threads end as soon as their handlers return.
    for (TServedConnection* connection : core_->Open)
      ShutDown(*connection);
    throw TServerStopTimeout(std::to_string(core_->RunningThreads) +
                             " connection thread(s) still running after " +
                             std::to_string(core_->Options.StopWait.count()) + " ms");
  }
}
