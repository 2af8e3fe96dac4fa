#include "fias/FiasLink.h"

#include <array>
#include <asio.hpp>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "config/LogFileUnit.h"
#include "fias/FiasAuthentication.h"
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

// The most kept for a PMS, in answers and in bytes: the answers kept for the next
// link, the records queued on the connection and the answers written but not yet
// confirmed, together. Past it a link is dropped (a PMS that does not read, or sends
// faster than it reads), and the oldest kept answers expire.
constexpr std::size_t kMaxHeldAnswers = 1000;
constexpr std::size_t kMaxHeldBytes = 256 * 1024;
// The most key requests held while the link is being started; more are not answered.
constexpr std::size_t kMaxHeldRequests = 64;
// How long counts of answers that expired wait before their line is logged, so that
// a flood of them makes a line now and then, not one each.
constexpr std::chrono::seconds kCountedLineDelay{1};
// The most LS from the PMS answered in one second; more are not answered.
constexpr std::size_t kMaxLinkStartsPerSecond = 3;
// Link records (LS, LA, LD, LR) logged one by one in a window; past that they are
// counted, and the count is logged when the window has passed.
constexpr std::size_t kLinkRecordsLogged = 30;
constexpr std::chrono::seconds kLinkRecordWindow{10};
// TCP keep-alive: a PMS host that vanished is noticed within about a minute.
constexpr std::chrono::seconds kKeepAliveIdle{30};
constexpr std::chrono::seconds kKeepAliveInterval{10};

// A record's date and time (DA as YYMMDD, TI as HHMMSS) as "YYMMDDHHMMSS"; empty when
// the record has no such fields.
std::string StampOf(const TFiasRecord& record) {
  const std::string date = record.Field("DA").value_or("");
  const std::string time = record.Field("TI").value_or("");
  if (date.size() != 6 || time.size() != 6)
    return "";
  return date + time;
}

// The date-time of a stamp; nothing when it names none.
std::optional<DateTime> StampTime(std::string_view stamp) {
  const std::optional<DateTime> day =
      stamp.size() == 12 ? ParseFiasDate(stamp.substr(0, 6)) : std::nullopt;
  if (!day)
    return std::nullopt;
  const auto two = [&](std::size_t at) {
    const char high = stamp[at], low = stamp[at + 1];
    return high >= '0' && high <= '9' && low >= '0' && low <= '9' ? (high - '0') * 10 + (low - '0')
                                                                  : -1;
  };
  const DateTimeParts p = SplitDateTime(*day);
  return MakeDateTime(p.year, p.month, p.day, two(6), two(8), two(10));
}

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
        countTimer_(io_),
        // Records with a control byte come through: a key request among them is answered.
        deframer_([](const std::string& reason) { Log("FIAS记录丢弃: " + reason); }, true) {}

  void Run() {
    asio::post(io_, [this] { Connect(); });
    io_.run();
  }

  // From any thread: the end of the link, once it has sent LE and had the answer.
  void RequestStop() {
    asio::post(io_, [this] { BeginStop(); });
  }

 private:
  // A key answer kept for the next link or awaiting the PMS's confirmation, with the
  // time it was made and its size on the link.
  struct TKept {
    TFiasRecord Answer;
    TClock::time_point Made;
    std::size_t Bytes = 0;
  };
  // A framed record waiting to be written; a key answer's record too.
  struct TOutgoing {
    std::string Bytes;
    std::string Id;
    std::optional<TFiasRecord> Answer;
    TClock::time_point Made;
  };
  // What the link start awaits the PMS's LA for.
  enum class TLinkStep {
    OwnLinkStart,     // our LS, the PMS not having sent one
    Description,      // our LD, LRs and LA, answering the PMS's LS
    UnansweredStart,  // our LD, LRs and LA after our LS went unanswered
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
    linkStartStamp_.clear();
    aliveStamp_.clear();
    saidClock_ = false;
    lastAliveAnswered_.reset();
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
    // Answers the PMS may not have read go back, in their order, before those kept
    // already: those written but not confirmed, then those not written. The next link
    // sends them.
    std::deque<TKept> back = std::move(unconfirmed_);
    const std::size_t unconfirmed = back.size();
    unconfirmed_.clear();
    unconfirmedBytes_ = 0;
    for (TOutgoing& out : writing_)
      if (out.Answer)
        back.push_back({std::move(*out.Answer), out.Made, out.Bytes.size()});
    if (!back.empty())
      Log("FIAS链路断开, " + std::to_string(back.size() - unconfirmed) + "条应答未发送, " +
          std::to_string(unconfirmed) + "条应答已发送而对方未确认收到, 暂存");
    for (auto kept = back.rbegin(); kept != back.rend(); ++kept)
      Keep(std::move(*kept), true);
    writing_.clear();
    queuedBytes_ = 0;
    queuedAnswers_ = 0;
    overfull_ = false;
    sending_ = false;
    flushed_ = nullptr;
    ownAliveCheck_ = false;
    ownAliveOpen_ = false;
    if (!heldRequests_.empty())
      Log("FIAS链路断开, " + std::to_string(heldRequests_.size()) + "条链路开始时收到的请求未处理");
    heldRequests_.clear();
    Trim();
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
    // The PMS sent something after reading what came before it: the answers written so
    // far have reached it.
    Confirmed();
    const std::string id = data.substr(0, 2);
    LogRecord("FIAS< ", data, id);
    // Split into fields as bytes: a separator is never part of a character.
    const TFiasReading reading = ReadFiasRecord(data);
    if (TFiasKeyService::IsKeyRequest(reading.Record.Id) && !reading.Fault.empty())
      return Malformed(reading);
    if (HasControlByte(data)) {
      Log("FIAS记录丢弃: a record with a control byte in its data was dropped");
      return;
    }
    if (!reading.Parsed) {
      Log("FIAS记录格式错误, 忽略");
      return;
    }
    const TFiasRecord& record = reading.Record;
    if (Status != nullptr)
      ReportRecord(record);
    if (id == fias_id::LinkStart) {
      LinkStamp(record, linkStartStamp_);
      if (state_ != TState::Ending && LinkStartAnswered())
        SendLinkDescription(TLinkStep::Description);
    } else if (id == fias_id::LinkAlive) {
      LinkStamp(record, aliveStamp_);
      LinkAlive();
    } else if (id == fias_id::LinkEnd) {
      if (state_ == TState::Ending)
        return Finish();
      Send(FiasLinkControl(fias_id::LinkEnd, Now()));
      Flush([this] { Lost("对方结束了链路(LE)"); });
    } else if (id == fias_id::LinkConfiguration) {
      LinkConfiguration(record);
    } else if (id == fias_id::DatabaseStart || id == fias_id::DatabaseEnd) {
      // Nothing to resynchronise.
    } else if (TFiasKeyService::IsKeyRequest(id)) {
      KeyRequest(record);
    } else {
      Log("FIAS未知记录" + id + ", 忽略");
    }
  }

  // A key request that cannot be read as it stands: answered UR with what is wrong when
  // the PMS can pair the answer (its WS and KC could be read), else only logged.
  void Malformed(const TFiasReading& reading) {
    const std::optional<std::string> workstation = reading.Record.Field("WS");
    const std::optional<std::string> keyCoder = reading.Record.Field("KC");
    const bool pairable =
        workstation && keyCoder && !HasControlByte(*workstation) && !HasControlByte(*keyCoder);
    Log("FIAS记录格式错误(" + reading.Fault + ")" +
        (pairable ? ", 应答UR" : ", 没有可读的WS和KC, 无法应答"));
    if (!pairable || state_ == TState::Ending)
      return;
    TFiasRecord request{reading.Record.Id, {{"KC", *keyCoder}, {"WS", *workstation}}};
    if (const std::optional<std::string> reservation = reading.Record.Field("G#");
        reservation && !HasControlByte(*reservation))
      request.Fields.emplace_back("G#", *reservation);
    DropKeptFor(request);
    Answer(FiasAnswer(request, fias_status::Unprocessable, "记录格式错误: " + reading.Fault,
                      option_.CodePage));
  }

  void KeyRequest(const TFiasRecord& record) {
    if (state_ == TState::Ending) {
      Log("FIAS链路正在结束, 忽略" + record.Id);
      return;
    }
    DropKeptFor(record);
    if (state_ != TState::Alive) {
      // The link is being started (again): answered once it is up.
      if (heldRequests_.size() >= kMaxHeldRequests) {
        Log("FIAS链路未建立, 忽略" + record.Id);
        return;
      }
      Log("FIAS链路未建立, " + record.Id + "在链路建立后处理");
      heldRequests_.push_back(record);
      return;
    }
    Submit(record);
  }

  void Submit(const TFiasRecord& record) {
    keys_.Submit(record, [this](TFiasRecord answer) {
      asio::post(io_, [this, answer = std::move(answer)]() mutable { Answer(std::move(answer)); });
    });
  }

  // A kept answer for the workstation and key coder of a newer request could be taken
  // for that request's answer: it goes.
  void DropKeptFor(const TFiasRecord& request) {
    const std::string workstation = request.Field("WS").value_or("");
    const std::string keyCoder = request.Field("KC").value_or("");
    for (auto kept = kept_.begin(); kept != kept_.end();) {
      if (kept->Answer.Field("WS") == workstation && kept->Answer.Field("KC") == keyCoder) {
        Log("FIAS暂存的应答已作废(同一工作站和发卡器有新请求): " + RecordText(kept->Answer));
        keptBytes_ -= kept->Bytes;
        kept = kept_.erase(kept);
      } else {
        ++kept;
      }
    }
  }

  void LinkAlive() {
    switch (state_) {
      case TState::Starting:
        // The PMS holds the link for alive; start it properly.
        SendOwnLinkStart();
        break;
      case TState::Linking:
        if (linkStep_ == TLinkStep::OwnLinkStart) {
          // The PMS answered our LS with LA: it knows the link; the description and
          // our LA finish the start, which its LA has answered already.
          SendLinkDescription(TLinkStep::OwnLinkStart);
          ownAliveOpen_ = true;
          LinkUp(false);
          break;
        }
        // The answer to our LA: not answered, or both sides would loop.
        LinkUp(true);
        break;
      case TState::Alive:
        if (ownAliveCheck_) {
          ownAliveCheck_ = false;
          timer_.cancel();
        } else if (ownAliveOpen_) {
          ownAliveOpen_ = false;
        } else if (!lastAliveAnswered_ || TClock::now() - *lastAliveAnswered_ >= times_.Alive) {
          // An LA that answers nothing of ours: answered, at most once an alive period.
          lastAliveAnswered_ = TClock::now();
          ownAliveOpen_ = true;
          Send(FiasLinkControl(fias_id::LinkAlive, Now()));
        } else {
          ++alivesIgnored_;
        }
        break;
      default:
        break;
    }
  }

  // The link is alive; `answered` when the PMS's LA answered our LD, LRs and LA, so
  // that an LC had to come before it.
  void LinkUp(bool answered) {
    SetState(TState::Alive);
    timer_.cancel();
    StateLine("FIAS链路已建立");
    if (answered && !option_.AuthKey.empty() && !configured_)
      Log("FIAS没有收到链路配置(LC): 对方没有确认连接认证");
    saidConnecting_ = false;
    saidRefusal_ = false;
    ScheduleAliveCheck();
    SendKept();
    std::deque<TFiasRecord> held = std::move(heldRequests_);
    heldRequests_.clear();
    for (const TFiasRecord& request : held)
      Submit(request);
  }

  // Keeps the stamp of a link record from the PMS and compares the PMS's clock with
  // ours, said once a connection: cards are cut by our clock.
  void LinkStamp(const TFiasRecord& record, std::string& stamp) {
    const std::string received = StampOf(record);
    if (received.empty())
      return;
    stamp = received;
    const std::optional<DateTime> theirs = StampTime(received);
    if (!theirs || saidClock_)
      return;
    const auto apart = std::chrono::abs(*theirs - Now());
    if (apart > std::chrono::minutes(option_.ClockToleranceMinutes)) {
      saidClock_ = true;
      Log("FIAS对方的时钟(" + FormatDateTime(*theirs) + ")与本机相差" +
          std::to_string(std::chrono::duration_cast<std::chrono::minutes>(apart).count()) +
          "分钟, 超过" + std::to_string(option_.ClockToleranceMinutes) + "分钟; 卡按本机时钟制作");
    }
  }

  void LinkConfiguration(const TFiasRecord& record) {
    configured_ = true;
    std::string fields;
    for (const auto& [id, data] : record.Fields)
      if (id != "DA" && id != "TI")
        fields += " " + id + "=" + FiasLogText(data, option_.CodePage);
    Log("FIAS链路配置(LC):" + (fields.empty() ? std::string(" (空)") : fields));
  }

  void SendOwnLinkStart() {
    Send(FiasLinkControl(fias_id::LinkStart, Now()));
    AwaitLinkAlive(TLinkStep::OwnLinkStart);
  }

  // LD, the LRs and LA. With an authentication key the LD carries RT and the
  // cryptogram of the PMS's last link start (of its last LA when it sent no LS on this
  // connection, else of the LD's own date and time).
  void SendLinkDescription(TLinkStep step) {
    const DateTime now = Now();
    TFiasRecord description = FiasLinkDescription(now, DOORLOCK_VERSION);
    if (!option_.AuthKey.empty()) {
      const std::string stamp = !linkStartStamp_.empty() ? linkStartStamp_
                                : !aliveStamp_.empty()   ? aliveStamp_
                                                         : StampOf(description);
      description.Fields.emplace_back("RT", std::string(kFiasAuthRequestType));
      try {
        description.Fields.emplace_back("CG", FiasCryptogram(option_.AuthKey, stamp));
      } catch (const std::exception& e) {
        Log(std::string("FIAS连接认证的密文无法生成: ") + e.what());
      }
    }
    configured_ = false;
    Send(description);
    for (const TFiasRecord& record : FiasLinkRecords())
      Send(record);
    Send(FiasLinkControl(fias_id::LinkAlive, now));
    if (step != TLinkStep::OwnLinkStart)
      AwaitLinkAlive(step);
  }

  void AwaitLinkAlive(TLinkStep step) {
    if (state_ == TState::Alive)
      StateLine("FIAS链路重新开始");
    SetState(TState::Linking);
    linkStep_ = step;
    aliveTimer_.cancel();
    ownAliveCheck_ = false;
    ownAliveOpen_ = false;
    StartTimer(times_.LinkTimeout, [this] {
      if (state_ != TState::Linking)
        return;
      const std::string seconds = std::to_string(times_.LinkTimeout.count() / 1000);
      if (linkStep_ == TLinkStep::OwnLinkStart) {
        // A PMS that does not answer an LS may take the link from an LD.
        Log("FIAS对方在" + seconds + "秒内没有回应LS, 发送LD/LR/LA");
        SendLinkDescription(TLinkStep::UnansweredStart);
        return;
      }
      Lost("对方在" + seconds + "秒内没有回应LA");
    });
  }

  void ScheduleAliveCheck() {
    const unsigned generation = generation_;
    aliveTimer_.expires_after(times_.Alive);
    aliveTimer_.async_wait([this, generation](const asio::error_code& error) {
      if (error || generation != generation_ || state_ != TState::Alive)
        return;
      CheckAlive();
      ScheduleAliveCheck();
    });
  }

  // Sends LS, whose LA must come within LinkTimeout. One check at a time: an
  // unanswered one runs out on its own wait.
  void CheckAlive() {
    if (ownAliveCheck_)
      return;
    ownAliveCheck_ = true;
    Send(FiasLinkControl(fias_id::LinkStart, Now()));
    StartTimer(times_.LinkTimeout, [this] {
      if (state_ == TState::Alive && ownAliveCheck_)
        Lost("链路检查(LS)在" + std::to_string(times_.LinkTimeout.count() / 1000) + "秒内没有回应");
    });
  }

  // A key answer from the key service.
  void Answer(TFiasRecord answer) {
    const std::size_t bytes = FrameFiasRecord(answer).size();
    if (state_ != TState::Alive) {
      ++keptWhileDown_;
      CountLater();
      Keep({std::move(answer), TClock::now(), bytes}, false);
      Bound();
    } else if (!kept_.empty()) {
      // After the older ones still kept.
      Keep({std::move(answer), TClock::now(), bytes}, false);
      if (Bound())
        SendKept();
    } else {
      Send(answer, TClock::now());
    }
  }

  void Keep(TKept kept, bool first) {
    keptBytes_ += kept.Bytes;
    if (first)
      kept_.push_front(std::move(kept));
    else
      kept_.push_back(std::move(kept));
  }

  // Sends the kept answers, oldest first, as far as the write queue takes them; the
  // rest follow as it empties.
  void SendKept() {
    const auto oldest = TClock::now() - std::chrono::seconds(option_.KeptAnswerSeconds);
    while (!kept_.empty() && queuedBytes_ < kMaxHeldBytes / 2) {
      TKept kept = std::move(kept_.front());
      kept_.pop_front();
      keptBytes_ -= kept.Bytes;
      // The PMS pairs answers by workstation and key coder: a stale one could be taken
      // for the answer to a newer request.
      if (kept.Made < oldest) {
        ++expiredByAge_;
        CountLater();
      } else {
        Send(kept.Answer, kept.Made);
      }
    }
  }

  std::size_t HeldAnswers() const { return kept_.size() + queuedAnswers_ + unconfirmed_.size(); }
  std::size_t HeldBytes() const { return keptBytes_ + queuedBytes_ + unconfirmedBytes_; }
  bool WithinBound() const {
    return HeldAnswers() <= kMaxHeldAnswers && HeldBytes() <= kMaxHeldBytes;
  }

  // Holds what is kept for the PMS within the bound: past it a connection is dropped
  // (from the loop, not from inside whoever sends), and the oldest kept answers
  // expire. False when the bound was passed.
  bool Bound() {
    if (WithinBound())
      return true;
    const bool connected =
        state_ == TState::Starting || state_ == TState::Linking || state_ == TState::Alive;
    if (connected && !overfull_) {
      // A PMS that does not read, or asks faster than it reads.
      overfull_ = true;
      asio::post(io_, [this, generation = generation_] {
        if (generation == generation_)
          Lost("对方不读取数据, 待发送的应答超过" + std::to_string(kMaxHeldAnswers) + "条或" +
               std::to_string(kMaxHeldBytes) + "字节");
      });
    }
    Trim();
    return false;
  }

  // The oldest kept answers expire while more is kept than the bound allows.
  void Trim() {
    while (!WithinBound() && !kept_.empty()) {
      keptBytes_ -= kept_.front().Bytes;
      kept_.pop_front();
      ++expiredByBound_;
    }
    CountLater();
  }

  // The PMS has read what was written so far.
  void Confirmed() {
    unconfirmed_.clear();
    unconfirmedBytes_ = 0;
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
  // Queues a key answer made at `made`: should the connection end before the PMS has
  // shown that it read it, it is kept for the next link.
  void Send(const TFiasRecord& answer, TClock::time_point made) {
    Queue(FrameFiasRecord(answer), answer.Id, TKept{answer, made});
  }

  void Queue(std::string framed, const std::string& id, std::optional<TKept> answer) {
    queuedBytes_ += framed.size();
    queuedAnswers_ += answer ? 1 : 0;
    writing_.push_back({std::move(framed), id,
                        answer ? std::optional(std::move(answer->Answer)) : std::nullopt,
                        answer ? answer->Made : TClock::now()});
    if (!Bound())
      return;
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
                        TOutgoing& written = writing_.front();
                        LogRecord("FIAS> ", written.Bytes.substr(1, written.Bytes.size() - 2),
                                  written.Id);
                        queuedBytes_ -= written.Bytes.size();
                        if (written.Answer) {
                          --queuedAnswers_;
                          unconfirmedBytes_ += written.Bytes.size();
                          unconfirmed_.push_back(
                              {std::move(*written.Answer), written.Made, written.Bytes.size()});
                        }
                        writing_.pop_front();
                        // A PMS that reads many answers and says nothing: its LA to a
                        // check shows what it has read.
                        if (state_ == TState::Alive && unconfirmed_.size() >= kMaxHeldAnswers / 2)
                          CheckAlive();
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
    if (!kept_.empty())
      Log("FIAS应答未能发送: " + std::to_string(kept_.size()) + "条应答没有发送或对方未确认收到");
    kept_.clear();
    keptBytes_ = 0;
    FlushCounts();
    FlushLinkRecordCount();
    timer_.cancel();
    countTimer_.cancel();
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
    if (alivesIgnored_ > 0)
      Log("FIAS对方发送的LA不是对本方记录的回应, " + std::to_string(alivesIgnored_) +
          "条LA未回应(每个链路检查周期最多回应一条)");
    alivesIgnored_ = 0;
  }

  // The counts of expired answers go to the log a moment later, in one line.
  void CountLater() {
    if (countArmed_ || (expiredByAge_ == 0 && expiredByBound_ == 0 && keptWhileDown_ == 0))
      return;
    countArmed_ = true;
    countTimer_.expires_after(kCountedLineDelay);
    countTimer_.async_wait([this](const asio::error_code& error) {
      countArmed_ = false;
      if (!error)
        FlushCounts();
    });
  }

  void FlushCounts() {
    if (keptWhileDown_ > 0)
      Log("FIAS链路未建立, " + std::to_string(keptWhileDown_) + "条应答暂存");
    keptWhileDown_ = 0;
    if (expiredByAge_ == 0 && expiredByBound_ == 0)
      return;
    Log("FIAS应答已过期, " + std::to_string(expiredByAge_ + expiredByBound_) + "条未发送(" +
        std::to_string(expiredByAge_) + "条超过" + std::to_string(option_.KeptAnswerSeconds) +
        "秒, " + std::to_string(expiredByBound_) + "条超过暂存上限" +
        std::to_string(kMaxHeldAnswers) + "条或" + std::to_string(kMaxHeldBytes) + "字节)");
    expiredByAge_ = 0;
    expiredByBound_ = 0;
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
  asio::steady_timer countTimer_;
  std::array<char, 4096> buffer_{};
  TFiasDeframer deframer_;

  TState state_ = TState::Waiting;
  TLinkStep linkStep_ = TLinkStep::Description;
  // Counts connections (and their ends): a handler of an older one does nothing.
  unsigned generation_ = 0;
  // Our alive check's LS awaits its LA; an LA of ours may be answered by one.
  bool ownAliveCheck_ = false;
  bool ownAliveOpen_ = false;
  // When an LA that answered nothing of ours was last answered, on this connection,
  // and how many were not answered since the last count.
  std::optional<TClock::time_point> lastAliveAnswered_;
  std::size_t alivesIgnored_ = 0;
  // The stamps (YYMMDDHHMMSS) of the PMS's last LS and LA on this connection.
  std::string linkStartStamp_;
  std::string aliveStamp_;
  // The PMS's clock has been said to be off, on this connection.
  bool saidClock_ = false;
  // An LC came since our last LD.
  bool configured_ = false;
  // The connecting line and a refusal have been said since the last link or loss.
  bool saidConnecting_ = false;
  bool saidRefusal_ = false;
  std::deque<TOutgoing> writing_;
  std::size_t queuedBytes_ = 0;
  std::size_t queuedAnswers_ = 0;
  bool overfull_ = false;
  bool sending_ = false;
  std::function<void()> flushed_;
  // Answers that came while the link was not alive, or that the PMS may not have read
  // before the link dropped, oldest first.
  std::deque<TKept> kept_;
  std::size_t keptBytes_ = 0;
  // Answers written since the PMS last sent a record.
  std::deque<TKept> unconfirmed_;
  std::size_t unconfirmedBytes_ = 0;
  // Key requests that came while the link was being started.
  std::deque<TFiasRecord> heldRequests_;
  // Answers expired since the last count, and whether the count's line is due.
  std::size_t expiredByAge_ = 0;
  std::size_t expiredByBound_ = 0;
  std::size_t keptWhileDown_ = 0;
  bool countArmed_ = false;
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
