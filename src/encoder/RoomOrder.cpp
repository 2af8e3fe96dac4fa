#include "encoder/RoomOrder.h"

#include <utility>

TRoomOrder::TTurn::TTurn(TRoomOrder& order, std::string room, std::uint64_t number)
    : order_(&order), room_(std::move(room)), number_(number) {}

TRoomOrder::TTurn::TTurn(TTurn&& other) noexcept
    : order_(std::exchange(other.order_, nullptr)),
      room_(std::move(other.room_)),
      number_(other.number_) {}

TRoomOrder::TTurn& TRoomOrder::TTurn::operator=(TTurn&& other) noexcept {
  if (this != &other) {
    Release();
    order_ = std::exchange(other.order_, nullptr);
    room_ = std::move(other.room_);
    number_ = other.number_;
  }
  return *this;
}

TRoomOrder::TTurn::~TTurn() {
  Release();
}

void TRoomOrder::TTurn::Wait() {
  if (order_ != nullptr)
    order_->Wait(room_, number_);
}

void TRoomOrder::TTurn::Release() {
  if (order_ != nullptr)
    std::exchange(order_, nullptr)->End(room_, number_);
}

TRoomOrder::TTurn TRoomOrder::Take(const std::string& room) {
  std::lock_guard lock(mutex_);
  return TTurn(*this, room, rooms_[room].Next++);
}

TRoomOrder& TRoomOrder::Process() {
  static TRoomOrder order;
  return order;
}

void TRoomOrder::Wait(const std::string& room, std::uint64_t number) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return rooms_[room].Serving == number; });
}

void TRoomOrder::End(const std::string& room, std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    TRoom& entry = rooms_[room];
    if (number != entry.Serving) {
      entry.Ended.insert(number);  // its turn passes it by when it comes
      return;
    }
    ++entry.Serving;
    while (entry.Ended.erase(entry.Serving) == 1)
      ++entry.Serving;
    if (entry.Serving == entry.Next)
      rooms_.erase(room);  // nobody of the room is waiting or on its way
  }
  changed_.notify_all();
}
