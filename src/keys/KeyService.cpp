#include "keys/KeyService.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "config/LogFileUnit.h"
#include "config/SysOptionUnit.h"
#include "database/DoorlockRecordManagerUnit.h"

namespace {

constexpr std::string_view kTurnedAway = "接口正在停止";

DateTime Today() {
  return std::chrono::floor<std::chrono::days>(Now());
}

DateTime DayOf(DateTime value) {
  return std::chrono::floor<std::chrono::days>(value);
}

TKeyAnswer Said(std::string_view status, std::string text) {
  return {std::string(status), std::move(text), std::nullopt};
}

// Whether `request` may go on to its encoder now: not past its deadline, and not
// withdrawn by whoever waits for it (which it then never can be).
bool MayReachEncoder(const TKeyRequest& request) {
  if (std::chrono::steady_clock::now() > request.Deadline)
    return false;
  return request.Claim == nullptr || request.Claim->Start();
}

constexpr std::string_view kTooLate = "发卡器忙, 请求已超时";

}  // namespace

bool TKeyClaim::Start() {
  int waiting = Waiting;
  return state_.compare_exchange_strong(waiting, Started) || waiting == Started;
}

bool TKeyClaim::Withdraw() {
  int waiting = Waiting;
  return state_.compare_exchange_strong(waiting, Withdrawn) || waiting == Withdrawn;
}

TKeyService::TKeyService(std::vector<TKeyEncoder> encoders, TFiasOption option)
    : option_(std::move(option)) {
  for (TKeyEncoder& encoder : encoders) {
    auto worker = std::make_unique<TWorker>();
    worker->Encoder = std::move(encoder);
    byKeyCoder_.emplace(worker->Encoder.KeyCoder, worker.get());
    workers_.push_back(std::move(worker));
  }
  for (const auto& worker : workers_)
    worker->Thread = std::thread([this, w = worker.get()] { Run(*w); });
}

TKeyService::~TKeyService() {
  Stop();
  // A worker still in its encoder call ends with the process.
  for (const auto& worker : workers_)
    if (worker->Thread.joinable())
      worker->Thread.detach();
}

bool TKeyService::Ended() {
  bool ended = true;
  for (const auto& worker : workers_) {
    if (!worker->Thread.joinable())
      continue;
    {
      std::lock_guard lock(worker->Mutex);
      ended = ended && worker->Ended;
      if (!worker->Ended)
        continue;
    }
    worker->Thread.join();
  }
  return ended;
}

void TKeyService::Submit(TKeyRequest request, TAnswer answer) {
  const auto refuse = [&](std::string_view status, std::string text) {
    answer(Said(status, std::move(text)));
  };
  const auto found = byKeyCoder_.find(request.KeyCoder);
  if (found == byKeyCoder_.end())
    return refuse(key_status::Unprocessable, "未知的发卡器" + request.KeyCoder);
  const bool cuts = request.Kind == TKeyKind::New || request.Kind == TKeyKind::Duplicate;
  if (cuts && !request.Departure)
    return refuse(key_status::Unprocessable, "缺少离店日期");
  if (request.Kind == TKeyKind::Remove && option_.KeyDelete == TFiasKeyDelete::Acknowledge)
    return refuse(key_status::Ok, "已退房, 卡未注销");
  std::optional<TFiasRoom> room;
  if (request.Kind != TKeyKind::Read) {
    room = FiasRoomOf(option_, request.RoomNumber);
    if (!room)
      return refuse(key_status::NotFound, "房间号未知" + request.RoomNumber);
  }

  TWorker& worker = *found->second;
  std::unique_lock lock(worker.Mutex);
  if (worker.Stopping) {
    lock.unlock();
    return refuse(key_status::Retry, std::string(kTurnedAway));
  }
  if (worker.Queue.size() >= kQueueLimit) {
    lock.unlock();
    return refuse(key_status::Busy, "发卡器忙");
  }
  // The room's turn is taken with the queue's lock held, so that each encoder's queue
  // and each room's order agree: the oldest request of all can always go on.
  TRoomOrder::TTurn turn;
  if (cuts)
    turn = TRoomOrder::Process().Take(room->Key());
  worker.Queue.push_back({std::move(request), std::move(answer), std::move(turn)});
  worker.Wake.notify_one();
}

bool TKeyService::Stop(std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(stopMutex_);
    if (stopped_)
      return outlived_ == 0;
    stopped_ = true;
  }
  for (const auto& worker : workers_) {
    std::deque<TJob> waiting;
    {
      std::lock_guard lock(worker->Mutex);
      worker->Stopping = true;
      waiting.swap(worker->Queue);
      worker->Wake.notify_one();
    }
    for (TJob& job : waiting)
      job.Answer(Said(key_status::Retry, std::string(kTurnedAway)));
  }
  const auto deadline = wait == std::chrono::milliseconds::max()
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + wait;
  for (const auto& worker : workers_) {
    std::unique_lock lock(worker->Mutex);
    if (worker->EndedWake.wait_until(lock, deadline, [&] { return worker->Ended; })) {
      lock.unlock();
      worker->Thread.join();
      continue;
    }
    // The encoder's call does not end: its request is answered now, and the worker
    // runs on (it answers nothing more) until the call ends or the process does.
    std::optional<TJob> abandoned = std::move(worker->Current);
    worker->Current.reset();
    lock.unlock();
    ++outlived_;
    Log("发卡器" + worker->Encoder.KeyCoder + "的操作在" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
        "毫秒内未结束");
    if (abandoned)
      abandoned->Answer(Said(key_status::Retry, "发卡器没有响应, 卡可能已写, 接口正在停止"));
  }
  return outlived_ == 0;
}

void TKeyService::Run(TWorker& worker) {
  for (;;) {
    TKeyRequest request;
    TRoomOrder::TTurn turn;
    {
      std::unique_lock lock(worker.Mutex);
      worker.Wake.wait(lock, [&] { return worker.Stopping || !worker.Queue.empty(); });
      if (worker.Queue.empty()) {
        // Stopping, nothing left.
        worker.Ended = true;
        worker.EndedWake.notify_all();
        return;
      }
      worker.Current = std::move(worker.Queue.front());
      worker.Queue.pop_front();
      request = worker.Current->Request;
      turn = std::move(worker.Current->Turn);
    }
    TKeyAnswer answer;
    try {
      answer = CarryOut(request, worker.Encoder, std::move(turn));
    } catch (const std::exception& e) {
      Log(std::string("门锁请求处理失败: ") + e.what());
      answer = Said(key_status::Retry, "处理失败, 请重试");
    }
    std::optional<TJob> job;
    {
      std::lock_guard lock(worker.Mutex);
      job.swap(worker.Current);
    }
    if (job)
      job->Answer(std::move(answer));
  }
}

TKeyAnswer TKeyService::CarryOut(const TKeyRequest& request, const TKeyEncoder& encoder,
                                 TRoomOrder::TTurn turn) {
  switch (request.Kind) {
    case TKeyKind::New:
    case TKeyKind::Duplicate:
      return Issue(request, encoder, std::move(turn));
    case TKeyKind::Remove:
    case TKeyKind::Read:
      break;
  }
  if (!MayReachEncoder(request))
    return Said(key_status::Busy, std::string(kTooLate));
  return request.Kind == TKeyKind::Remove ? Remove(request, encoder) : Read(encoder);
}

TKeyAnswer TKeyService::Issue(const TKeyRequest& request, const TKeyEncoder& encoder,
                              TRoomOrder::TTurn turn) {
  const TFiasRoom room = *FiasRoomOf(option_, request.RoomNumber);
  TCardIssue issue;
  issue.RegisterId = request.Reservation;
  issue.BuildingCode = room.BuildingCode;
  issue.FloorCode = room.FloorCode;
  issue.RoomCode = room.RoomCode;
  issue.GuestName = request.GuestName;
  issue.IsCopy = request.Kind == TKeyKind::Duplicate;
  issue.StartRule = TCardIssue::TStartRule::Stay;
  issue.CopyNeedsDatabase = true;
  // From now, as an issue request's check-in is moved: the card opens at once; a card
  // cut ahead opens on its arrival day.
  const std::int64_t delay = SysOption != nullptr ? SysOption->DelayMinutes : 0;
  DateTime start = IncMinute(Now(), -delay);
  if (request.Arrival) {
    issue.ArrivalDay = DayOf(*request.Arrival);
    if (*issue.ArrivalDay > Today())
      start = IncMinute(*issue.ArrivalDay, option_.ArrivalHour * 60LL + option_.ArrivalMinute);
  }
  issue.FreshStart = start;
  issue.CheckInTime = start;
  issue.CheckOutTime = *request.Departure;
  if (issue.CheckOutTime <= Now() && DayOf(issue.CheckOutTime) == Today()) {
    // A day-use room, or a late check-out sent without its time: open until the day's
    // end rather than refuse a guest who is still in the house.
    issue.CheckOutTime = IncMinute(Today(), option_.DayUseHour * 60LL + option_.DayUseMinute);
    Log("房间(" + request.RoomNumber + ")今天离店, 离店时间已过: 卡有效到" +
        FormatDateTime(issue.CheckOutTime).substr(0, 16));
  }
  if (issue.CheckOutTime <= Now())
    return Said(key_status::Unprocessable, "离店时间已过");
  if (!issue.IsCopy && issue.CheckOutTime <= start)
    return Said(key_status::Unprocessable, "离店时间早于到店时间");

  // The room's turn first: a request that waited for it past its deadline, or whose
  // caller gave up waiting, is not cut.
  turn.Wait();
  if (!MayReachEncoder(request))
    return Said(key_status::Busy, std::string(kTooLate));
  std::int64_t cardNo = 0;
  const TEncoderResult result = encoder.Encoder->IssueCard(issue, cardNo, std::move(turn));
  switch (result.State) {
    case TEncoderResult::TState::TurnedAway:
      return Said(key_status::Retry, std::string(kTurnedAway));
    case TEncoderResult::TState::Refused:
      return Said(key_status::Unprocessable, "本地数据库无法使用, 不能复制房卡");
    case TEncoderResult::TState::Invalid:
      return Said(key_status::Unprocessable, result.Why);
    case TEncoderResult::TState::Failed:
      return Said(key_status::Retry, result.Why);
    case TEncoderResult::TState::Done:
      break;
  }
  Log("房间(" + request.RoomNumber + ")发卡成功, CardNo=" + std::to_string(cardNo));
  return {std::string(key_status::Ok), "发卡成功",
          TKeyCard{cardNo, request.RoomNumber, request.Reservation, request.GuestName, result.Start,
                   issue.CheckOutTime}};
}

std::optional<TKeyAnswer> TKeyService::CardOnEncoder(TBaseDoorlock* driver,
                                                     std::int64_t& cardNo) const {
  if (driver == nullptr)
    return Said(key_status::Retry, "没有门锁设备");
  try {
    if (!driver->ReadCard(cardNo)) {
      const std::string why = driver->LastFailure();
      return Said(key_status::Retry, "没有读到卡: " + (why.empty() ? "读卡失败" : why));
    }
  } catch (const std::invalid_argument& e) {
    // Card data without a card number: a blank card or another system's.
    Log(std::string("读卡: ") + e.what());
    return Said(key_status::NotFound, "空白卡或不是本系统的卡");
  }
  return std::nullopt;
}

TKeyAnswer TKeyService::Remove(const TKeyRequest& request, const TKeyEncoder& encoder) {
  const std::string roomKey = FiasRoomOf(option_, request.RoomNumber)->Key();
  std::optional<TKeyAnswer> refusal;
  TEncoder& on = *encoder.Encoder;
  // The card is read, told and erased under one hold of the encoder's lock.
  const TEncoderResult result = on.Run("注销卡失败", [&] {
    std::int64_t cardNo = 0;
    if ((refusal = CardOnEncoder(on.Driver(), cardNo)))
      return false;
    // Only the room's own card is erased: another guest's card on the encoder stays.
    if (SysOption != nullptr && SysOption->SaveDoorlockRecord) {
      std::optional<TIssuedCard> card;
      if (DoorlockRecordManager != nullptr)
        card = DoorlockRecordManager->FindIssuedCard(std::to_string(cardNo));
      if (!card) {
        refusal =
            Said(key_status::NotFound, "卡号" + std::to_string(cardNo) + "没有发卡记录, 未注销");
        return false;
      }
      if (card->RoomNo != roomKey) {
        refusal = Said(key_status::NotFound,
                       "卡属于房间" + FiasRoomNumberOf(option_, card->RoomNo) + ", 未注销");
        return false;
      }
      // Sharers of a room: one reservation's check-out leaves the other's card alone.
      if (!request.Reservation.empty() && card->RegisterId != request.Reservation) {
        refusal = Said(key_status::NotFound, "卡属于另一个预订, 未注销");
        return false;
      }
    }
    return on.Driver()->EraseCard();
  });
  if (result.State == TEncoderResult::TState::TurnedAway)
    return Said(key_status::Retry, std::string(kTurnedAway));
  if (refusal)
    return *refusal;
  if (!result.Ok())
    return Said(key_status::Retry, result.Why);
  return Said(key_status::Ok, "注销卡成功");
}

TKeyAnswer TKeyService::Read(const TKeyEncoder& encoder) {
  std::int64_t cardNo = 0;
  std::optional<TKeyAnswer> refusal;
  TEncoder& on = *encoder.Encoder;
  const TEncoderResult result = on.Run("读卡失败", [&] {
    refusal = CardOnEncoder(on.Driver(), cardNo);
    return !refusal;
  });
  if (result.State == TEncoderResult::TState::TurnedAway)
    return Said(key_status::Retry, std::string(kTurnedAway));
  if (refusal)
    return *refusal;
  std::optional<TIssuedCard> card;
  if (DoorlockRecordManager != nullptr)
    card = DoorlockRecordManager->FindIssuedCard(std::to_string(cardNo));
  if (!card)
    return Said(key_status::NotFound, "卡号" + std::to_string(cardNo) + "没有发卡记录");
  return {std::string(key_status::Ok), "读卡成功, 卡号" + std::to_string(cardNo),
          TKeyCard{cardNo, FiasRoomNumberOf(option_, card->RoomNo), card->RegisterId,
                   card->GuestName, std::nullopt, card->CheckOutTime}};
}
