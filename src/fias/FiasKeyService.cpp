#include "fias/FiasKeyService.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "config/LogFileUnit.h"
#include "config/SysOptionUnit.h"
#include "doorlock/CardIssue.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "fias/FiasRecords.h"

namespace {

std::string Field(const TFiasRecord& record, std::string_view id) {
  return record.Field(id).value_or("");
}

// The outcome of one operation on an encoder.
struct TOutcome {
  bool Ran = false;  // false: turned away (the program is stopping)
  bool Ok = false;
  std::string Why;  // why it failed: the driver's words, or the fallback
};

// Runs `operation` (which returns whether it succeeded) under the encoder's lock. The
// reason of a failure is read under the lock too, before another request on that
// encoder can fail in its turn.
template <typename TOperation>
TOutcome OnEncoder(const TFiasEncoder& encoder, std::string_view fallback, TOperation&& operation) {
  try {
    encoder.Lock->lock();
  } catch (const TDeviceClosed&) {
    LogTurnedAway();
    return {};
  }
  std::lock_guard guard(*encoder.Lock, std::adopt_lock);
  TOutcome outcome{true, operation(), ""};
  if (!outcome.Ok) {
    outcome.Why = encoder.Device != nullptr ? encoder.Device->LastFailure() : "没有门锁设备";
    if (outcome.Why.empty())
      outcome.Why = fallback;
  }
  return outcome;
}

TFiasRecord TurnedAway(const TFiasRecord& request) {
  return FiasAnswer(request, fias_status::Retry, "接口正在停止");
}

}  // namespace

TFiasRecord FiasAnswer(const TFiasRecord& request, std::string_view status,
                       std::string_view clearText) {
  TFiasRecord answer;
  answer.Id = request.Id == fias_id::KeyRead ? fias_id::KeyRead : fias_id::KeyAnswer;
  answer.Fields = {{"AS", std::string(status)},
                   {"CT", FiasClearText(clearText)},
                   {"KC", Field(request, "KC")},
                   {"WS", Field(request, "WS")}};
  if (const std::optional<std::string> reservation = request.Field("G#"))
    answer.Fields.emplace_back("G#", *reservation);
  const TFiasRecord stamp = FiasLinkControl(answer.Id, Now());
  answer.Fields.insert(answer.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
  return answer;
}

TFiasKeyService::TFiasKeyService(std::vector<TFiasEncoder> encoders, TFiasOption option)
    : option_(std::move(option)) {
  for (TFiasEncoder& encoder : encoders) {
    auto worker = std::make_unique<TWorker>();
    worker->Encoder = std::move(encoder);
    byKeyCoder_.emplace(worker->Encoder.KeyCoder, worker.get());
    workers_.push_back(std::move(worker));
  }
  for (const auto& worker : workers_)
    worker->Thread = std::thread([this, w = worker.get()] { Run(*w); });
}

TFiasKeyService::~TFiasKeyService() {
  Stop();
}

bool TFiasKeyService::IsKeyRequest(std::string_view id) {
  return id == fias_id::KeyRequest || id == fias_id::KeyDelete || id == fias_id::KeyRead ||
         id == fias_id::KeyChange;
}

void TFiasKeyService::Submit(const TFiasRecord& request, TAnswer answer) {
  const auto refuse = [&](std::string_view status, const std::string& text) {
    answer(FiasAnswer(request, status, text));
  };
  // The pairing fields come first: without them the PMS cannot tell whose answer it is.
  for (const char* id : {"KC", "WS"})
    if (!request.Field(id))
      return refuse(fias_status::Unprocessable, std::string("缺少字段") + id);
  if (request.Id == fias_id::KeyChange)
    return refuse(fias_status::Unprocessable, "脱机门锁不能修改已发的卡,请重新发卡");
  const auto found = byKeyCoder_.find(Field(request, "KC"));
  if (found == byKeyCoder_.end())
    return refuse(fias_status::Unprocessable, "未知的发卡器" + Field(request, "KC"));
  if (request.Id == fias_id::KeyRequest) {
    for (const char* id : {"KT", "RN", "GD"})
      if (Field(request, id).empty())
        return refuse(fias_status::Unprocessable, std::string("缺少字段") + id);
    const std::string type = Field(request, "KT");
    if (type != "N" && type != "D" && type != "O")
      return refuse(fias_status::Unprocessable, "未知的卡类型" + type);
    if (!ParseFiasDate(Field(request, "GD")))
      return refuse(fias_status::Unprocessable, "离店日期无效" + Field(request, "GD"));
    if (const std::optional<std::string> arrival = request.Field("GA");
        arrival && !arrival->empty() && !ParseFiasDate(*arrival))
      return refuse(fias_status::Unprocessable, "到店日期无效" + *arrival);
    if (const std::optional<std::string> time = request.Field("DT");
        time && !time->empty() && !ParseFiasClock(*time))
      return refuse(fias_status::Unprocessable, "离店时间无效" + *time);
    if (option_.Rooms.find(Field(request, "RN")) == option_.Rooms.end())
      return refuse(fias_status::NotFound, "房间号未知" + Field(request, "RN"));
  }

  TWorker& worker = *found->second;
  std::unique_lock lock(worker.Mutex);
  if (worker.Stopping) {
    lock.unlock();
    return answer(TurnedAway(request));
  }
  if (worker.Queue.size() >= kQueueLimit) {
    lock.unlock();
    return refuse(fias_status::Busy, "发卡器忙");
  }
  worker.Queue.push_back({request, std::move(answer)});
  worker.Wake.notify_one();
}

void TFiasKeyService::Stop() {
  {
    std::lock_guard lock(stopMutex_);
    if (stopped_)
      return;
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
      job.Answer(TurnedAway(job.Request));
  }
  for (const auto& worker : workers_)
    if (worker->Thread.joinable())
      worker->Thread.join();
}

void TFiasKeyService::Run(TWorker& worker) {
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(worker.Mutex);
      worker.Wake.wait(lock, [&] { return worker.Stopping || !worker.Queue.empty(); });
      if (worker.Queue.empty())
        return;  // stopping, nothing left
      job = std::move(worker.Queue.front());
      worker.Queue.pop_front();
    }
    TFiasRecord answer;
    try {
      answer = CarryOut(job.Request, worker.Encoder);
    } catch (const std::exception& e) {
      Log(std::string("FIAS请求处理失败: ") + e.what());
      answer = FiasAnswer(job.Request, fias_status::Retry, e.what());
    }
    job.Answer(std::move(answer));
  }
}

TFiasRecord TFiasKeyService::CarryOut(const TFiasRecord& request, const TFiasEncoder& encoder) {
  if (request.Id == fias_id::KeyRequest)
    return Issue(request, encoder);
  if (request.Id == fias_id::KeyDelete)
    return Erase(request, encoder);
  return Read(request, encoder);
}

TFiasRecord TFiasKeyService::Issue(const TFiasRecord& request, const TFiasEncoder& encoder) {
  const TFiasRoom& room = option_.Rooms.at(Field(request, "RN"));
  const DateTime departureDay = *ParseFiasDate(Field(request, "GD"));
  const std::pair<int, int> clock =
      ParseFiasClock(Field(request, "DT"))
          .value_or(std::pair{option_.DepartureHour, option_.DepartureMinute});
  TCardIssue issue;
  issue.RegisterId = Field(request, "G#");
  issue.BuildingCode = room.BuildingCode;
  issue.FloorCode = room.FloorCode;
  issue.RoomCode = room.RoomCode;
  issue.GuestName = Field(request, "GN");
  // From now, as an issue request's check-in is moved: the card opens at once.
  const std::int64_t delay = SysOption != nullptr ? SysOption->DelayMinutes : 0;
  issue.CheckInTime = IncMinute(Now(), -delay);
  issue.CheckOutTime = IncMinute(departureDay, clock.first * 60LL + clock.second);
  issue.IsCopy = Field(request, "KT") == "D";
  if (issue.CheckOutTime <= Now())
    return FiasAnswer(request, fias_status::Unprocessable, "离店时间已过");

  std::int64_t cardNo = 0;
  const TOutcome outcome =
      OnEncoder(encoder, "发卡失败", [&] { return IssueCard(encoder.Device, issue, cardNo); });
  if (!outcome.Ran)
    return TurnedAway(request);
  if (!outcome.Ok)
    return FiasAnswer(request, fias_status::Retry, outcome.Why);
  Log("FIAS房间(" + Field(request, "RN") + ")发卡成功, CardNo=" + std::to_string(cardNo));
  return FiasAnswer(request, fias_status::Ok, "发卡成功");
}

TFiasRecord TFiasKeyService::Erase(const TFiasRecord& request, const TFiasEncoder& encoder) {
  const TOutcome outcome = OnEncoder(encoder, "注销卡失败", [&] {
    return encoder.Device != nullptr && encoder.Device->EraseCard();
  });
  if (!outcome.Ran)
    return TurnedAway(request);
  if (!outcome.Ok)
    return FiasAnswer(request, fias_status::Retry, outcome.Why);
  return FiasAnswer(request, fias_status::Ok, "注销卡成功");
}

TFiasRecord TFiasKeyService::Read(const TFiasRecord& request, const TFiasEncoder& encoder) {
  std::int64_t cardNo = 0;
  const TOutcome outcome = OnEncoder(encoder, "读卡失败", [&] {
    return encoder.Device != nullptr && encoder.Device->ReadCard(cardNo);
  });
  TFiasRecord answer;
  if (!outcome.Ran) {
    answer = TurnedAway(request);
  } else if (!outcome.Ok) {
    answer = FiasAnswer(request, fias_status::Retry, outcome.Why);
  } else {
    std::optional<TIssuedCard> card;
    if (DoorlockRecordManager != nullptr)
      card = DoorlockRecordManager->FindIssuedCard(std::to_string(cardNo));
    if (!card) {
      answer = FiasAnswer(request, fias_status::NotFound,
                          "卡号" + std::to_string(cardNo) + "没有发卡记录");
    } else {
      answer = FiasAnswer(request, fias_status::Ok, "读卡成功, 卡号" + std::to_string(cardNo));
      // The card's reservation, not one the request may have named.
      std::erase_if(answer.Fields, [](const auto& field) { return field.first == "G#"; });
      if (!card->RegisterId.empty())
        answer.Fields.emplace_back("G#", card->RegisterId);
      answer.Fields.emplace_back("RN", RoomNumberOf(card->RoomNo));
      answer.Fields.emplace_back("GN", FiasClearText(card->GuestName));
      answer.Fields.emplace_back("GD", FormatFiasDate(card->CheckOutTime));
      answer.Fields.emplace_back("DT", FormatFiasClock(card->CheckOutTime));
      return answer;
    }
  }
  answer.Fields.emplace_back("RN", "");
  return answer;
}

std::string TFiasKeyService::RoomNumberOf(const std::string& roomKey) const {
  for (const auto& [number, room] : option_.Rooms)
    if (room.BuildingCode + room.FloorCode + room.RoomCode == roomKey)
      return number;
  return roomKey;
}
