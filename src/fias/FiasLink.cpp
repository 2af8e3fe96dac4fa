#include "fias/FiasLink.h"

#include <array>
#include <asio.hpp>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "config/LogFileUnit.h"
#include "fias/FiasRecords.h"
#include "server/SocketControl.h"

#ifndef DOORLOCK_VERSION
#define DOORLOCK_VERSION "1.0"
#endif

namespace {

// The link's states, in the order a connection goes through them.
enum class TState {
  Waiting,     // no connection; the next try is due after the retry wait
  Connecting,  // the connection is being made
  Starting,    // connected; the PMS's LS is awaited (at most LinkStartWait)
  Linking,     // our LS or LD/LR/LA sent; the PMS's LA is awaited (at most LinkTimeout)
  Alive,       // key records flow
  Ending,      // our LE sent at the stop; the PMS's LE is awaited (at most EndWait)
  Stopped,
};

using TClock = std::chrono::steady_clock;

// The most bytes queued for a PMS that does not read; past it the link is dropped.
constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
// The most LS from the PMS answered in one second; more are not answered.
constexpr std::size_t kMaxLinkStartsPerSecond = 3;
// Link records (LS, LA, LD, LR) logged one by one in a window; past that they are
// counted, and the count is logged when the window has passed.
constexpr std::size_t kLinkRecordsLogged = 30;
constexpr std::chrono::seconds kLinkRecordWindow{10};
// TCP keep-alive: a PMS host that vanished is noticed within about a minute.
constexpr std::chrono::seconds kKeepAliveIdle{30};
constexpr std::chrono::seconds kKeepAliveInterval{10};

bool IsLinkRecord(std::string_view id) {
  return id == fias_id::LinkStart || id == fias_id::LinkAlive || id == fias_id::LinkDescription ||
         id == fias_id::LinkRecord;
}

}  // namespace

class TFiasLink::TEngine {
 public:
  TEngine(TFiasOption option, TTimes times, TFiasKeyService& keys, TInfoMemo* memo,
          std::atomic<bool>& alive)
      : option_(std::move(option)),
        times_(times),
        keys_(keys),
        memo_(memo),
        alive_(alive),
        work_(asio::make_work_guard(io_)),
        socket_(io_),
        resolver_(io_),
        timer_(io_),
        aliveTimer_(io_),
        deframer_([](const std::string& reason) { Log("FIAS记录丢弃: " + reason); }) {}

  void Run() {
    asio::post(io_, [this] { Connect(); });
    io_.run();
  }

  // From any thread: the end of the link, once it has sent LE and had the answer.
  void RequestStop() {
    asio::post(io_, [this] { BeginStop(); });
  }

 private:
  // A key answer kept for the next link, with the time it was made.
  struct TKept {
    TFiasRecord Answer;
    TClock::time_point Made;
  };
  // A framed record waiting to be written; a key answer's record too.
  struct TOutgoing {
    std::string Bytes;
    std::string Id;
    std::optional<TFiasRecord> Answer;
    TClock::time_point Made;
  };

  // --- the connection

  void Connect() {
    if (state_ == TState::Stopped || state_ == TState::Ending)
      return;
    SetState(TState::Connecting);
    // Said once until a link has been made, not at every try.
    if (!saidConnecting_)
      StateLine("FIAS正在连接" + option_.Host + ":" + std::to_string(option_.Port));
    saidConnecting_ = true;
    const unsigned generation = ++generation_;
    resolver_.async_resolve(
        option_.Host, std::to_string(option_.Port),
        [this, generation](const asio::error_code& error,
                           const asio::ip::tcp::resolver::results_type& results) {
          if (generation != generation_ || state_ != TState::Connecting)
            return;
          if (error)
            return Lost("地址无法解析: " + error.message());
          asio::async_connect(socket_, results,
                              [this, generation](const asio::error_code& connectError,
                                                 const asio::ip::tcp::endpoint&) {
                                if (generation != generation_ || state_ != TState::Connecting)
                                  return;
                                if (connectError)
                                  return Lost("连接失败: " + connectError.message());
                                Connected();
                              });
        });
  }

  void Connected() {
    deframer_.Reset();
    if (!socket_control::KeepAlive(socket_.native_handle(), kKeepAliveIdle, kKeepAliveInterval))
      Log("FIAS连接无法设置TCP保活");
    SetState(TState::Starting);
    Log("FIAS已连接, 等待链路开始(LS)");
    Read(generation_);
    // Only when the PMS has said nothing for this long does the interface start the link.
    StartTimer(times_.LinkStartWait, [this] {
      if (state_ == TState::Starting)
        SendOwnLinkStart();
    });
  }

  // The connection is gone (or could not be made): close it, and try again later.
  void Lost(const std::string& why) {
    if (state_ == TState::Stopped)
      return;
    CloseSocket();
    if (state_ == TState::Ending) {
      Finish();
      return;
    }
    if (state_ == TState::Connecting) {
      // Refusals while the PMS is away: the first one is logged, not every try.
      if (!saidRefusal_)
        Log("FIAS连接失败: " + why);
      saidRefusal_ = true;
    } else {
      StateLine("FIAS链路已断开: " + why);
      saidConnecting_ = false;
      saidRefusal_ = false;
    }
    SetState(TState::Waiting);
    StartTimer(times_.Retry, [this] { Connect(); });
  }

  void CloseSocket() {
    ++generation_;  // every handler of the old connection is stale from here on
    asio::error_code ignored;
    resolver_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    aliveTimer_.cancel();
    // Answers not written yet go back, in their order, before those kept already: the
    // next link sends them.
    std::deque<TKept> unsent;
    for (TOutgoing& out : writing_)
      if (out.Answer)
        unsent.push_back({std::move(*out.Answer), out.Made});
    if (!unsent.empty())
      Log("FIAS链路断开, " + std::to_string(unsent.size()) + "条应答未发送, 暂存");
    kept_.insert(kept_.begin(), std::make_move_iterator(unsent.begin()),
                 std::make_move_iterator(unsent.end()));
    writing_.clear();
    queuedBytes_ = 0;
    overfull_ = false;
    sending_ = false;
    flushed_ = nullptr;
    ownAliveCheck_ = false;
  }

  void Read(unsigned generation) {
    socket_.async_read_some(
        asio::buffer(buffer_), [this, generation](const asio::error_code& error, std::size_t n) {
          if (generation != generation_)
            return;
          if (error)
            return Lost(error == asio::error::eof ? "对方关闭了连接" : error.message());
          for (const std::string& data : deframer_.Feed(std::string_view(buffer_.data(), n))) {
            Received(data);
            if (generation != generation_)
              return;  // the record ended the connection
          }
          Read(generation);
        });
  }

  // --- records

  void Received(const std::string& data) {
    const std::string id = data.substr(0, 2);
    LogRecord("FIAS< ", data, id);
    // Split into fields as bytes: a separator is never part of a character.
    const std::optional<TFiasRecord> parsed = ParseFiasRecord(data);
    if (!parsed) {
      Log("FIAS记录格式错误, 忽略");
      return;
    }
    const TFiasRecord& record = *parsed;
    if (Status != nullptr)
      ReportRecord(record);
    if (id == fias_id::LinkStart) {
      if (state_ != TState::Ending && LinkStartAnswered())
        SendLinkDescription();
    } else if (id == fias_id::LinkAlive) {
      LinkAlive();
    } else if (id == fias_id::LinkEnd) {
      if (state_ == TState::Ending)
        return Finish();
      Send(FiasLinkControl(fias_id::LinkEnd, Now()));
      Flush([this] { Lost("对方结束了链路(LE)"); });
    } else if (id == fias_id::LinkConfiguration || id == fias_id::DatabaseStart ||
               id == fias_id::DatabaseEnd) {
      // Nothing to configure, nothing to resynchronise.
    } else if (TFiasKeyService::IsKeyRequest(id)) {
      if (state_ != TState::Alive) {
        Log("FIAS链路未建立, 忽略" + id);
        return;
      }
      keys_.Submit(record, [this](TFiasRecord answer) {
        asio::post(io_,
                   [this, answer = std::move(answer)]() mutable { Answer(std::move(answer)); });
      });
    } else {
      Log("FIAS未知记录" + id + ", 忽略");
    }
  }

  void LinkAlive() {
    switch (state_) {
      case TState::Starting:
        // The PMS holds the link for alive; start it properly.
        SendOwnLinkStart();
        break;
      case TState::Linking:
        // The answer to our LA (or LS): not answered, or both sides would loop.
        SetState(TState::Alive);
        timer_.cancel();
        StateLine("FIAS链路已建立");
        saidConnecting_ = false;
        saidRefusal_ = false;
        ScheduleAliveCheck();
        SendKept();
        break;
      case TState::Alive:
        if (ownAliveCheck_) {
          ownAliveCheck_ = false;
          timer_.cancel();
        } else {
          Send(FiasLinkControl(fias_id::LinkAlive, Now()));
        }
        break;
      default:
        break;
    }
  }

  void SendOwnLinkStart() {
    Send(FiasLinkControl(fias_id::LinkStart, Now()));
    AwaitLinkAlive();
  }

  void SendLinkDescription() {
    Send(FiasLinkDescription(Now(), DOORLOCK_VERSION));
    for (const TFiasRecord& record : FiasLinkRecords())
      Send(record);
    Send(FiasLinkControl(fias_id::LinkAlive, Now()));
    AwaitLinkAlive();
  }

  void AwaitLinkAlive() {
    if (state_ == TState::Alive)
      StateLine("FIAS链路重新开始");
    SetState(TState::Linking);
    aliveTimer_.cancel();
    ownAliveCheck_ = false;
    StartTimer(times_.LinkTimeout, [this] {
      if (state_ == TState::Linking)
        Lost("对方在" + std::to_string(times_.LinkTimeout.count() / 1000) + "秒内没有回应LA");
    });
  }

  void ScheduleAliveCheck() {
    const unsigned generation = generation_;
    aliveTimer_.expires_after(times_.Alive);
    aliveTimer_.async_wait([this, generation](const asio::error_code& error) {
      if (error || generation != generation_ || state_ != TState::Alive)
        return;
      // One check at a time: an unanswered one runs out on its own wait.
      if (!ownAliveCheck_) {
        ownAliveCheck_ = true;
        Send(FiasLinkControl(fias_id::LinkStart, Now()));
        StartTimer(times_.LinkTimeout, [this] {
          if (state_ == TState::Alive && ownAliveCheck_)
            Lost("链路检查(LS)在" + std::to_string(times_.LinkTimeout.count() / 1000) +
                 "秒内没有回应");
        });
      }
      ScheduleAliveCheck();
    });
  }

  // A key answer from the key service.
  void Answer(TFiasRecord answer) {
    if (state_ != TState::Alive) {
      Log("FIAS链路未建立, 应答暂存: " + answer.Id);
      kept_.push_back({std::move(answer), TClock::now()});
    } else if (!kept_.empty()) {
      // After the older ones still kept.
      kept_.push_back({std::move(answer), TClock::now()});
      SendKept();
    } else {
      Send(answer, TClock::now());
    }
  }

  // Sends the kept answers, oldest first, as far as the write queue takes them; the
  // rest follow as it empties.
  void SendKept() {
    const auto oldest = TClock::now() - std::chrono::seconds(option_.KeptAnswerSeconds);
    while (!kept_.empty() && queuedBytes_ < kMaxQueuedBytes / 2) {
      TKept kept = std::move(kept_.front());
      kept_.pop_front();
      // The PMS pairs answers by workstation and key coder: a stale one could be taken
      // for the answer to a newer request.
      if (kept.Made < oldest)
        Log("FIAS应答已过期, 未发送: " + RecordText(kept.Answer));
      else
        Send(kept.Answer, kept.Made);
    }
  }

  // Whether an LS may be answered now: at most a few a second.
  bool LinkStartAnswered() {
    const TClock::time_point now = TClock::now();
    while (!linkStarts_.empty() && now - linkStarts_.front() >= std::chrono::seconds(1))
      linkStarts_.pop_front();
    if (linkStarts_.size() >= kMaxLinkStartsPerSecond) {
      ++linkStartsIgnored_;
      return false;
    }
    linkStarts_.push_back(now);
    return true;
  }

  // --- writing

  // Queues a link record; it is logged once it has been written.
  void Send(const TFiasRecord& record) { Queue(FrameFiasRecord(record), record.Id, std::nullopt); }
  // Queues a key answer made at `made`: should the connection end before it is
  // written, it is kept for the next link.
  void Send(const TFiasRecord& answer, TClock::time_point made) {
    Queue(FrameFiasRecord(answer), answer.Id, TKept{answer, made});
  }

  void Queue(std::string framed, const std::string& id, std::optional<TKept> answer) {
    queuedBytes_ += framed.size();
    writing_.push_back({std::move(framed), id,
                        answer ? std::optional(std::move(answer->Answer)) : std::nullopt,
                        answer ? answer->Made : TClock::now()});
    if (queuedBytes_ > kMaxQueuedBytes && !overfull_) {
      // A PMS that does not read. Dropped from the loop, not from inside whoever sends.
      overfull_ = true;
      asio::post(io_, [this, generation = generation_] {
        if (generation == generation_)
          Lost("对方不读取数据, 待发送的数据超过" + std::to_string(kMaxQueuedBytes) + "字节");
      });
      return;
    }
    WriteNext();
  }

  void WriteNext() {
    if (sending_ || writing_.empty())
      return;
    sending_ = true;
    const unsigned generation = generation_;
    asio::async_write(socket_, asio::buffer(writing_.front().Bytes),
                      [this, generation](const asio::error_code& error, std::size_t) {
                        if (generation != generation_)
                          return;
                        sending_ = false;
                        if (error)
                          return Lost("发送失败: " + error.message());
                        const TOutgoing& written = writing_.front();
                        LogRecord("FIAS> ", written.Bytes.substr(1, written.Bytes.size() - 2),
                                  written.Id);
                        queuedBytes_ -= written.Bytes.size();
                        writing_.pop_front();
                        if (state_ == TState::Alive && !kept_.empty())
                          SendKept();
                        if (writing_.empty() && flushed_) {
                          auto then = std::move(flushed_);
                          flushed_ = nullptr;
                          then();
                          return;
                        }
                        WriteNext();
                      });
  }

  // Runs `then` once everything queued has been written.
  void Flush(std::function<void()> then) {
    if (writing_.empty() && !sending_) {
      then();
      return;
    }
    flushed_ = std::move(then);
  }

  // --- the stop

  void BeginStop() {
    if (state_ == TState::Stopped || state_ == TState::Ending)
      return;
    const bool connected =
        state_ == TState::Starting || state_ == TState::Linking || state_ == TState::Alive;
    if (!connected) {
      Finish();
      return;
    }
    if (state_ == TState::Alive)
      SendKept();
    Send(FiasLinkControl(fias_id::LinkEnd, Now()));
    SetState(TState::Ending);
    aliveTimer_.cancel();
    StartTimer(times_.EndWait, [this] {
      if (state_ == TState::Ending) {
        Log("FIAS对方在" + std::to_string(times_.EndWait.count() / 1000) + "秒内没有回应LE");
        Finish();
      }
    });
  }

  void Finish() {
    const bool wasLinked = state_ == TState::Ending;
    SetState(TState::Stopped);
    CloseSocket();
    if (wasLinked)
      StateLine("FIAS链路已结束");
    for (const TKept& kept : kept_)
      Log("FIAS应答未能发送: " + RecordText(kept.Answer));
    kept_.clear();
    FlushLinkRecordCount();
    timer_.cancel();
    work_.reset();
    io_.stop();
  }

  // --- helpers

  std::string RecordText(const TFiasRecord& record) const {
    const std::string framed = FrameFiasRecord(record);
    return FiasLogText(std::string_view(framed).substr(1, framed.size() - 2), option_.CodePage);
  }

  // Logs a record's data with `prefix`; link records beyond the window's share are
  // counted instead.
  void LogRecord(const char* prefix, std::string_view data, std::string_view id) {
    if (IsLinkRecord(id)) {
      const TClock::time_point now = TClock::now();
      if (now - linkRecordWindow_ >= kLinkRecordWindow) {
        FlushLinkRecordCount();
        linkRecordWindow_ = now;
        linkRecordsLogged_ = 0;
      }
      if (linkRecordsLogged_ >= kLinkRecordsLogged) {
        ++linkRecordsCounted_;
        return;
      }
      ++linkRecordsLogged_;
    }
    Log(prefix + FiasLogText(data, option_.CodePage));
  }

  void FlushLinkRecordCount() {
    if (linkRecordsCounted_ > 0)
      Log("FIAS另有" + std::to_string(linkRecordsCounted_) + "条链路记录(LS/LA/LD/LR)未逐条记录");
    linkRecordsCounted_ = 0;
    if (linkStartsIgnored_ > 0)
      Log("FIAS对方发送LS过于频繁, " + std::to_string(linkStartsIgnored_) + "条LS未回应");
    linkStartsIgnored_ = 0;
  }

  void SetState(TState state) {
    state_ = state;
    alive_ = state == TState::Alive;
    if (Status != nullptr)
      ReportState();
  }

  void ReportState() {
    switch (state_) {
      case TState::Alive:
        Status->FiasState(TFiasLinkState::Linked);
        break;
      case TState::Waiting:
        Status->FiasState(TFiasLinkState::Down);
        break;
      case TState::Connecting:
      case TState::Starting:
      case TState::Linking:
        Status->FiasState(TFiasLinkState::Starting);
        break;
      case TState::Ending:
      case TState::Stopped:
        break;
    }
    Status->FiasKeptAnswers(kept_.size());
  }

  // The record's type, and for a link record with DA and TI the PMS's clock less ours.
  void ReportRecord(const TFiasRecord& record) {
    std::optional<std::int64_t> difference;
    const std::optional<std::string> date = record.Field("DA");
    const std::optional<std::string> time = record.Field("TI");
    if (date && time && date->size() == 6 && time->size() == 6) {
      const auto number = [](const std::string& text, std::size_t at) {
        return std::atoi(text.substr(at, 2).c_str());
      };
      if (const std::optional<DateTime> theirs =
              MakeDateTime(2000 + number(*date, 0), number(*date, 2), number(*date, 4),
                           number(*time, 0), number(*time, 2), number(*time, 4)))
        difference = (*theirs - Now()).count();
    }
    Status->FiasRecord(record.Id, difference);
    Status->FiasKeptAnswers(kept_.size());
  }

 public:
  TRunStatus* Status = nullptr;

 private:
  void StateLine(const std::string& line) {
    Log(line);
    if (memo_ != nullptr)
      memo_->AppendLine(line);
  }

  // One timer for the wait of the moment; a new wait cancels the last.
  template <typename TThen>
  void StartTimer(std::chrono::milliseconds wait, TThen then) {
    const unsigned generation = generation_;
    timer_.expires_after(wait);
    timer_.async_wait([this, generation, then](const asio::error_code& error) {
      if (!error && generation == generation_)
        then();
    });
  }

  const TFiasOption option_;
  const TTimes times_;
  TFiasKeyService& keys_;
  TInfoMemo* const memo_;
  std::atomic<bool>& alive_;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer timer_;
  asio::steady_timer aliveTimer_;
  std::array<char, 4096> buffer_{};
  TFiasDeframer deframer_;

  TState state_ = TState::Waiting;
  // Counts connections (and their ends): a handler of an older one does nothing.
  unsigned generation_ = 0;
  // Our alive check's LS awaits its LA.
  bool ownAliveCheck_ = false;
  // The connecting line and a refusal have been said since the last link or loss.
  bool saidConnecting_ = false;
  bool saidRefusal_ = false;
  std::deque<TOutgoing> writing_;
  std::size_t queuedBytes_ = 0;
  bool overfull_ = false;
  bool sending_ = false;
  std::function<void()> flushed_;
  // Answers that came while the link was not alive, or were not written before it
  // dropped.
  std::deque<TKept> kept_;
  // The LS answered in the last second, and those not answered since the last count.
  std::deque<TClock::time_point> linkStarts_;
  std::size_t linkStartsIgnored_ = 0;
  // The log's window for link records.
  TClock::time_point linkRecordWindow_{};
  std::size_t linkRecordsLogged_ = 0;
  std::size_t linkRecordsCounted_ = 0;
};

TFiasLink::TTimes TFiasLink::TimesOf(const TFiasOption& option) {
  TTimes times;
  times.Retry = std::chrono::seconds(option.RetrySeconds);
  times.LinkTimeout = std::chrono::seconds(option.LinkTimeoutSeconds);
  times.Alive = std::chrono::minutes(option.AliveMinutes);
  return times;
}

TFiasLink::TFiasLink(TFiasOption option, TTimes times, TFiasKeyService& keys, TInfoMemo* memo)
    : engine_(std::make_unique<TEngine>(std::move(option), times, keys, memo, alive_)) {}

void TFiasLink::ReportTo(TRunStatus* status) {
  engine_->Status = status;
}

TFiasLink::~TFiasLink() {
  Stop();
}

void TFiasLink::Start() {
  if (started_)
    return;
  started_ = true;
  thread_ = std::thread([this] { engine_->Run(); });
}

void TFiasLink::Stop() {
  if (!started_ || stopped_)
    return;
  stopped_ = true;
  engine_->RequestStop();
  thread_.join();
  alive_ = false;
}
