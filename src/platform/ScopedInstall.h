#pragma once

// Puts a value into a process-wide variable (a pointer to a process-wide object, or the
// interface kind) for the life of this object, then puts the previous value back.
// Keep() leaves the installed value in place for good, for objects that must stay
// reachable after their owner's scope (a connection thread that outlived the server).
class TScopedInstallBase {
 public:
  virtual ~TScopedInstallBase() = default;
  virtual void Keep() = 0;
};

template <typename T>
class TScopedInstall final : public TScopedInstallBase {
 public:
  TScopedInstall(T& slot, T value) : slot_(&slot), previous_(slot) { slot = value; }
  ~TScopedInstall() override {
    if (slot_ != nullptr)
      *slot_ = previous_;
  }
  TScopedInstall(const TScopedInstall&) = delete;
  TScopedInstall& operator=(const TScopedInstall&) = delete;

  void Keep() override { slot_ = nullptr; }

 private:
  T* slot_;
  T previous_;
};
