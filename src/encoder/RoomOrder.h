#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

// Card issues for one room in the order they arrived, whichever encoder cuts them: a
// request takes its turn when it arrives and waits for it before its card's start is
// chosen, so that a copy that arrived before a new key copies the stay it was asked
// for, and a new key's start is stored before a later copy looks for it. Rooms are
// independent; a turn never waits while an encoder's lock is held by its owner.
class TRoomOrder {
 public:
  // One request's place in its room's order. Move-only; its end (done, failed or
  // never served) lets the next request of the room go on.
  class TTurn {
   public:
    TTurn() = default;
    TTurn(TTurn&& other) noexcept;
    TTurn& operator=(TTurn&& other) noexcept;
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;
    ~TTurn();

    // Whether this is a place in an order (not a default-made one).
    bool Taken() const { return order_ != nullptr; }
    // Waits until every request of the room that arrived earlier is over.
    void Wait();

   private:
    friend class TRoomOrder;
    TTurn(TRoomOrder& order, std::string room, std::uint64_t number);
    void Release();

    TRoomOrder* order_ = nullptr;
    std::string room_;
    std::uint64_t number_ = 0;
  };

  // A place after every request of `room` that arrived so far.
  TTurn Take(const std::string& room);

  // The order the card issues of the whole process keep.
  static TRoomOrder& Process();

 private:
  struct TRoom {
    std::uint64_t Next = 0;         // the number the next arrival gets
    std::uint64_t Serving = 0;      // the number whose turn it is
    std::set<std::uint64_t> Ended;  // places after Serving that ended before their turn
  };

  void Wait(const std::string& room, std::uint64_t number);
  void End(const std::string& room, std::uint64_t number);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, TRoom> rooms_;
};
