#include "fias/FiasKeyService.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config/LogFileUnit.h"
#include "config/SysOptionUnit.h"
#include "database/DoorlockRecordManagerUnit.h"
#include "fias/FiasRecords.h"

namespace {

std::string Field(const TFiasRecord& record, std::string_view id) {
  return record.Field(id).value_or("");
}

constexpr std::string_view kTurnedAway = "接口正在停止";

DateTime Today() {
  const DateTimeParts now = SplitDateTime(Now());
  return *MakeDateTime(now.year, now.month, now.day);
}

}  // namespace

TFiasRecord FiasAnswer(const TFiasRecord& request, std::string_view status,
                       std::string_view clearText, TFiasCodePage codePage) {
  TFiasRecord answer;
  answer.Id = request.Id == fias_id::KeyRead ? fias_id::KeyRead : fias_id::KeyAnswer;
  answer.Fields = {{"AS", std::string(status)},
                   {"CT", FiasFieldData(FiasClearText(clearText), codePage)},
                   {"KC", Field(request, "KC")},
                   {"WS", Field(request, "WS")}};
  if (const std::optional<std::string> reservation = request.Field("G#"))
    answer.Fields.emplace_back("G#", *reservation);
  const TFiasRecord stamp = FiasLinkControl(answer.Id, Now());
  answer.Fields.insert(answer.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
  // A KZ always says which room, also when it names none.
  if (answer.Id == fias_id::KeyRead)
    answer.Fields.emplace_back("RN", "");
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
  // A worker still in its encoder call ends with the process.
  for (const auto& worker : workers_)
    if (worker->Thread.joinable())
      worker->Thread.detach();
}

bool TFiasKeyService::Ended() {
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

bool TFiasKeyService::IsKeyRequest(std::string_view id) {
  return id == fias_id::KeyRequest || id == fias_id::KeyDelete || id == fias_id::KeyRead ||
         id == fias_id::KeyChange;
}

std::string TFiasKeyService::Text(const TFiasRecord& request, std::string_view id) const {
  return FromFiasCodePage(Field(request, id), option_.CodePage);
}

TFiasRecord TFiasKeyService::Answer(const TFiasRecord& request, std::string_view status,
                                    std::string_view clearText) const {
  return FiasAnswer(request, status, clearText, option_.CodePage);
}

void TFiasKeyService::Submit(const TFiasRecord& request, TAnswer answer) {
  const auto refuse = [&](std::string_view status, std::string_view text) {
    answer(Answer(request, status, text));
  };
  // The pairing fields come first: without them the PMS cannot tell whose answer it is.
  for (const char* id : {"KC", "WS"})
    if (!request.Field(id))
      return refuse(fias_status::Unprocessable, std::string("缺少字段") + id);
  for (const auto& [id, data] : request.Fields)
    if (HasBrokenCharacter(data, option_.CodePage))
      Log("FIAS字段" + id + "含有不完整的字符: " + FiasLogText(data, option_.CodePage));
  if (request.Id == fias_id::KeyChange)
    return refuse(fias_status::Unprocessable, "脱机门锁不能修改已发的卡,请重新发卡");
  const auto found = byKeyCoder_.find(Text(request, "KC"));
  if (found == byKeyCoder_.end())
    return refuse(fias_status::Unprocessable, "未知的发卡器" + Text(request, "KC"));
  if (request.Id == fias_id::KeyRequest) {
    for (const char* id : {"KT", "RN", "GD"})
      if (Field(request, id).empty())
        return refuse(fias_status::Unprocessable, std::string("缺少字段") + id);
    const std::string type = Text(request, "KT");
    if (type == "O")
      return refuse(fias_status::Unprocessable, "门锁系统不能制作一次性卡");
    if (type != "N" && type != "D")
      return refuse(fias_status::Unprocessable, "未知的卡类型" + type);
    if (const std::optional<std::string> count = request.Field("K#"); count && *count != "1")
      return refuse(
          fias_status::Unprocessable,
          "每次只能制作一张卡, 不能制作" + FromFiasCodePage(*count, option_.CodePage) + "张");
    if (!ParseFiasDate(Field(request, "GD")))
      return refuse(fias_status::Unprocessable, "离店日期无效" + Text(request, "GD"));
    if (const std::optional<std::string> arrival = request.Field("GA");
        arrival && !arrival->empty() && !ParseFiasDate(*arrival))
      return refuse(fias_status::Unprocessable, "到店日期无效" + Text(request, "GA"));
    if (const std::optional<std::string> time = request.Field("DT");
        time && !time->empty() && !ParseFiasClock(*time))
      return refuse(fias_status::Unprocessable, "离店时间无效" + Text(request, "DT"));
    if (!FiasRoomOf(option_, Text(request, "RN")))
      return refuse(fias_status::NotFound, "房间号未知" + Text(request, "RN"));
  }
  if (request.Id == fias_id::KeyDelete) {
    if (option_.KeyDelete == TFiasKeyDelete::Acknowledge)
      return refuse(fias_status::Ok, "已退房, 卡未注销");
    if (Field(request, "RN").empty())
      return refuse(fias_status::Unprocessable, "缺少字段RN");
    if (!FiasRoomOf(option_, Text(request, "RN")))
      return refuse(fias_status::NotFound, "房间号未知" + Text(request, "RN"));
  }

  TWorker& worker = *found->second;
  std::unique_lock lock(worker.Mutex);
  if (worker.Stopping) {
    lock.unlock();
    return refuse(fias_status::Retry, kTurnedAway);
  }
  if (worker.Queue.size() >= kQueueLimit) {
    lock.unlock();
    return refuse(fias_status::Busy, "发卡器忙");
  }
  // The room's turn is taken with the queue's lock held, so that each encoder's queue
  // and each room's order agree: the oldest request of all can always go on.
  TRoomOrder::TTurn turn;
  if (request.Id == fias_id::KeyRequest)
    turn = TRoomOrder::Process().Take(FiasRoomOf(option_, Text(request, "RN"))->Key());
  worker.Queue.push_back({request, std::move(answer), std::move(turn)});
  worker.Wake.notify_one();
}

bool TFiasKeyService::Stop(std::chrono::milliseconds wait) {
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
      job.Answer(Answer(job.Request, fias_status::Retry, kTurnedAway));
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
    Log("FIAS发卡器" + worker->Encoder.KeyCoder + "的操作在" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
        "毫秒内未结束");
    if (abandoned)
      abandoned->Answer(
          Answer(abandoned->Request, fias_status::Retry, "发卡器没有响应, 接口正在停止"));
  }
  return outlived_ == 0;
}

void TFiasKeyService::Run(TWorker& worker) {
  for (;;) {
    TFiasRecord request;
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
    TFiasRecord answer;
    try {
      answer = CarryOut(request, worker.Encoder, std::move(turn));
    } catch (const std::exception& e) {
      Log(std::string("FIAS请求处理失败: ") + e.what());
      answer = Answer(request, fias_status::Retry, "处理失败, 请重试");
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

TFiasRecord TFiasKeyService::CarryOut(const TFiasRecord& request, const TFiasEncoder& encoder,
                                      TRoomOrder::TTurn turn) {
  if (request.Id == fias_id::KeyRequest)
    return Issue(request, encoder, std::move(turn));
  if (request.Id == fias_id::KeyDelete)
    return Erase(request, encoder);
  return Read(request, encoder);
}

TFiasRecord TFiasKeyService::Issue(const TFiasRecord& request, const TFiasEncoder& encoder,
                                   TRoomOrder::TTurn turn) {
  const std::string roomNumber = Text(request, "RN");
  const TFiasRoom room = *FiasRoomOf(option_, roomNumber);
  const DateTime departureDay = *ParseFiasDate(Field(request, "GD"));
  const std::optional<std::pair<int, int>> time = ParseFiasClock(Field(request, "DT"));
  const std::pair<int, int> clock =
      time.value_or(std::pair{option_.DepartureHour, option_.DepartureMinute});
  TCardIssue issue;
  issue.RegisterId = Text(request, "G#");
  issue.BuildingCode = room.BuildingCode;
  issue.FloorCode = room.FloorCode;
  issue.RoomCode = room.RoomCode;
  issue.GuestName = Text(request, "GN");
  issue.IsCopy = Text(request, "KT") == "D";
  issue.StartRule = TCardIssue::TStartRule::Stay;
  issue.CopyNeedsDatabase = true;
  // From now, as an issue request's check-in is moved: the card opens at once; a card
  // cut ahead opens on its arrival day.
  const std::int64_t delay = SysOption != nullptr ? SysOption->DelayMinutes : 0;
  DateTime start = IncMinute(Now(), -delay);
  if (const std::optional<DateTime> arrival = ParseFiasDate(Field(request, "GA"))) {
    issue.ArrivalDay = *arrival;
    if (*arrival > Today())
      start = IncMinute(*arrival, option_.ArrivalHour * 60LL + option_.ArrivalMinute);
  }
  issue.FreshStart = start;
  issue.CheckInTime = start;
  issue.CheckOutTime = IncMinute(departureDay, clock.first * 60LL + clock.second);
  if (issue.CheckOutTime <= Now() && departureDay == Today()) {
    // A day-use room, or a late check-out sent without its time: open until the day's
    // end rather than refuse a guest who is still in the house.
    issue.CheckOutTime = IncMinute(departureDay, option_.DayUseHour * 60LL + option_.DayUseMinute);
    Log("FIAS房间(" + roomNumber + ")今天离店, 离店时间已过: 卡有效到" +
        FormatDateTime(issue.CheckOutTime).substr(0, 16));
  }
  if (issue.CheckOutTime <= Now())
    return Answer(request, fias_status::Unprocessable, "离店时间已过");
  if (!issue.IsCopy && issue.CheckOutTime <= start)
    return Answer(request, fias_status::Unprocessable, "离店时间早于到店时间");

  std::int64_t cardNo = 0;
  const TEncoderResult result = encoder.Encoder->IssueCard(issue, cardNo, std::move(turn));
  switch (result.State) {
    case TEncoderResult::TState::TurnedAway:
      return Answer(request, fias_status::Retry, kTurnedAway);
    case TEncoderResult::TState::Refused:
      return Answer(request, fias_status::Unprocessable, "本地数据库无法使用, 不能复制房卡");
    case TEncoderResult::TState::Invalid:
      return Answer(request, fias_status::Unprocessable, result.Why);
    case TEncoderResult::TState::Failed:
      return Answer(request, fias_status::Retry, result.Why);
    case TEncoderResult::TState::Done:
      break;
  }
  Log("FIAS房间(" + roomNumber + ")发卡成功, CardNo=" + std::to_string(cardNo));
  return Answer(request, fias_status::Ok, "发卡成功");
}

std::optional<TFiasRecord> TFiasKeyService::CardOnEncoder(const TFiasRecord& request,
                                                          TBaseDoorlock* driver,
                                                          std::int64_t& cardNo) const {
  if (driver == nullptr)
    return Answer(request, fias_status::Retry, "没有门锁设备");
  try {
    if (!driver->ReadCard(cardNo)) {
      const std::string why = driver->LastFailure();
      return Answer(request, fias_status::Retry, "没有读到卡: " + (why.empty() ? "读卡失败" : why));
    }
  } catch (const std::invalid_argument& e) {
    // Card data without a card number: a blank card or another system's.
    Log(std::string("FIAS读卡: ") + e.what());
    return Answer(request, fias_status::NotFound, "空白卡或不是本系统的卡");
  }
  return std::nullopt;
}

TFiasRecord TFiasKeyService::Erase(const TFiasRecord& request, const TFiasEncoder& encoder) {
  const std::string roomNumber = Text(request, "RN");
  const std::string roomKey = FiasRoomOf(option_, roomNumber)->Key();
  std::optional<TFiasRecord> refusal;
  TEncoder& on = *encoder.Encoder;
  // The card is read, told and erased under one hold of the encoder's lock.
  const TEncoderResult result = on.Run("注销卡失败", [&] {
    std::int64_t cardNo = 0;
    if ((refusal = CardOnEncoder(request, on.Driver(), cardNo)))
      return false;
    // Only the room's own card is erased: another guest's card on the encoder stays.
    if (SysOption != nullptr && SysOption->SaveDoorlockRecord) {
      std::optional<TIssuedCard> card;
      if (DoorlockRecordManager != nullptr)
        card = DoorlockRecordManager->FindIssuedCard(std::to_string(cardNo));
      if (!card) {
        refusal = Answer(request, fias_status::NotFound,
                         "卡号" + std::to_string(cardNo) + "没有发卡记录, 未注销");
        return false;
      }
      if (card->RoomNo != roomKey) {
        refusal = Answer(request, fias_status::NotFound,
                         "卡属于房间" + FiasRoomNumberOf(option_, card->RoomNo) + ", 未注销");
        return false;
      }
      // Sharers of a room: one reservation's check-out leaves the other's card alone.
      if (const std::string reservation = Text(request, "G#");
          !reservation.empty() && card->RegisterId != reservation) {
        refusal = Answer(request, fias_status::NotFound, "卡属于另一个预订, 未注销");
        return false;
      }
    }
    return on.Driver()->EraseCard();
  });
  if (result.State == TEncoderResult::TState::TurnedAway)
    return Answer(request, fias_status::Retry, kTurnedAway);
  if (refusal)
    return *refusal;
  if (!result.Ok())
    return Answer(request, fias_status::Retry, result.Why);
  return Answer(request, fias_status::Ok, "注销卡成功");
}

TFiasRecord TFiasKeyService::Read(const TFiasRecord& request, const TFiasEncoder& encoder) {
  std::int64_t cardNo = 0;
  std::optional<TFiasRecord> refusal;
  TEncoder& on = *encoder.Encoder;
  const TEncoderResult result = on.Run("读卡失败", [&] {
    refusal = CardOnEncoder(request, on.Driver(), cardNo);
    return !refusal;
  });
  if (result.State == TEncoderResult::TState::TurnedAway)
    return Answer(request, fias_status::Retry, kTurnedAway);
  if (refusal)
    return *refusal;
  std::optional<TIssuedCard> card;
  if (DoorlockRecordManager != nullptr)
    card = DoorlockRecordManager->FindIssuedCard(std::to_string(cardNo));
  if (!card)
    return Answer(request, fias_status::NotFound, "卡号" + std::to_string(cardNo) + "没有发卡记录");
  TFiasRecord answer = Answer(request, fias_status::Ok, "读卡成功, 卡号" + std::to_string(cardNo));
  // The card's reservation and room, not what the request may have named.
  std::erase_if(answer.Fields,
                [](const auto& field) { return field.first == "G#" || field.first == "RN"; });
  if (!card->RegisterId.empty())
    answer.Fields.emplace_back("G#", FiasFieldData(card->RegisterId, option_.CodePage));
  answer.Fields.emplace_back(
      "RN", FiasFieldData(FiasRoomNumberOf(option_, card->RoomNo), option_.CodePage));
  answer.Fields.emplace_back("GN", FiasFieldData(FiasClearText(card->GuestName), option_.CodePage));
  answer.Fields.emplace_back("GD", FormatFiasDate(card->CheckOutTime));
  answer.Fields.emplace_back("DT", FormatFiasClock(card->CheckOutTime));
  return answer;
}
