// Child processes on Windows: CreateProcessW with exactly the three pipe ends to
// inherit (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), no console window, made inside the
// launcher's job object (PROC_THREAD_ATTRIBUTE_JOB_LIST), which kills them when its
// last handle closes (also when this process dies). Made in the job, not put into it
// after a suspended start: a process that died between the two left its child
// suspended outside the job, where nothing ever ended it. One thread per output pipe
// reads it, so that a read can wait with a deadline, and one waits for the process's
// end, which a read also sees: a process the child started may hold the pipes after
// the child has ended.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "encoder/ChildProcess.h"
#include "platform/WindowsText.h"

namespace {

constexpr std::size_t kMaxErrorOutput = 4096;

[[noreturn]] void Fail(const std::filesystem::path& program, DWORD code) {
  const std::u8string name = program.u8string();
  throw std::runtime_error("cannot start \"" + std::string(name.begin(), name.end()) +
                           "\": " + WindowsErrorText(code));
}

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Close() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE)
      CloseHandle(value);
    value = nullptr;
  }
  HANDLE Release() { return std::exchange(value, nullptr); }
};

// A pipe whose one end (`childEnd`) is inheritable and whose other is not.
void MakePipe(Handle& read, Handle& write, bool childReads) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &attributes, 0))
    throw std::runtime_error("Cannot make a pipe: " + WindowsErrorText(GetLastError()));
  read.value = r;
  write.value = w;
  SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
}

// What the pipe readers hand over. Shared with them, so that a reader still blocked on
// a pipe that a process the child started holds open may outlive the child's object.
struct PipeState {
  PipeState(HANDLE outputPipe, HANDLE errorPipe) : output(outputPipe), error(errorPipe) {}

  Handle output;
  Handle error;
  std::mutex mutex;
  std::condition_variable changed;
  std::string outputBytes;
  bool outputEnded = false;
  std::string errorText;
  bool errorEnded = false;
  bool processEnded = false;
};

// Reads `pipe` into `into` until the pipe ends (every holder of its write end has
// closed it or ended), keeping only the last kMaxErrorOutput bytes when `keepTail`.
void Pump(const std::shared_ptr<PipeState>& state, HANDLE pipe, std::string PipeState::*into,
          bool PipeState::*ended, bool keepTail) {
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0)
      break;
    std::lock_guard lock(state->mutex);
    std::string& text = (*state).*into;
    text.append(buffer, n);
    if (keepTail && text.size() > kMaxErrorOutput)
      text.erase(0, text.size() - kMaxErrorOutput);
    state->changed.notify_all();
  }
  std::lock_guard lock(state->mutex);
  (*state).*ended = true;
  state->changed.notify_all();
}

class WindowsChildProcess final : public ChildProcess {
 public:
  WindowsChildProcess(HANDLE process, HANDLE input, HANDLE output, HANDLE error)
      : process_(process), input_(input), state_(std::make_shared<PipeState>(output, error)) {
    outputReader_ =
        std::thread(Pump, state_, output, &PipeState::outputBytes, &PipeState::outputEnded, false);
    errorReader_ =
        std::thread(Pump, state_, error, &PipeState::errorText, &PipeState::errorEnded, true);
    // The process's own end, which its pipes' end does not tell while a process it
    // started holds them.
    endWatch_ = std::thread([state = state_, process = process_.value] {
      WaitForSingleObject(process, INFINITE);
      std::lock_guard lock(state->mutex);
      state->processEnded = true;
      state->changed.notify_all();
    });
  }

  ~WindowsChildProcess() override {
    CloseInput();
    if (!Ended(std::chrono::milliseconds(0)))
      TerminateProcess(process_.value, 1);
    WaitForSingleObject(process_.value, INFINITE);
    endWatch_.join();
    // The pipes' write ends died with the process, unless a process it started holds
    // them: a reader that has not seen its pipe's end yet is left to end by itself, so
    // that nobody waits for that other process.
    std::lock_guard lock(state_->mutex);
    for (auto [reader, ended] : {std::pair{&outputReader_, state_->outputEnded},
                                 std::pair{&errorReader_, state_->errorEnded}}) {
      if (ended)
        reader->join();
      else
        reader->detach();
    }
  }

  bool Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (input_.value == nullptr)
        return false;
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!WriteFile(input_.value, bytes.data(), ask, &n, nullptr) || n == 0)
        return false;
      bytes.remove_prefix(n);
    }
    return true;
  }

  ReadStatus Read(char* data, std::size_t size, Deadline deadline) override {
    std::unique_lock lock(state_->mutex);
    const auto whole = [&] { return state_->outputBytes.size() >= size || state_->outputEnded; };
    const auto ready = [&] { return whole() || state_->processEnded; };
    if (deadline) {
      if (!state_->changed.wait_until(lock, *deadline, ready))
        return ReadStatus::TimedOut;
    } else {
      state_->changed.wait(lock, ready);
    }
    // Once the process has ended, what it wrote before is in the pipe already: its
    // reader gets a moment to take it, and then nothing more is awaited, whoever else
    // holds the pipe.
    if (!whole())
      state_->changed.wait_for(lock, kSettle, whole);
    if (state_->outputBytes.size() < size)
      return ReadStatus::Ended;
    std::copy_n(state_->outputBytes.begin(), size, data);
    state_->outputBytes.erase(0, size);
    return ReadStatus::Complete;
  }

  bool AwaitOutput(Deadline deadline) override {
    std::unique_lock lock(state_->mutex);
    const auto ready = [&] {
      return !state_->outputBytes.empty() || state_->outputEnded || state_->processEnded;
    };
    if (!deadline) {
      state_->changed.wait(lock, ready);
      return true;
    }
    return state_->changed.wait_until(lock, *deadline, ready);
  }

  bool OutputBroken() override {
    std::lock_guard lock(state_->mutex);
    return state_->outputEnded || !state_->outputBytes.empty();
  }

  std::string TakeErrorOutput() override {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->errorText, std::string());
  }

  void CloseInput() override { input_.Close(); }

  void Kill() override {
    if (!Ended(std::chrono::milliseconds(0)))
      TerminateProcess(process_.value, 1);
  }

  std::optional<std::string> Ended(std::chrono::milliseconds wait) override {
    if (WaitForSingleObject(process_.value, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    {
      // What it wrote to standard error before it ended is still in the pipe: read to
      // the pipe's end (its write end died with the process), so that TakeErrorOutput
      // has all of it; bounded, in case a process it started still holds that end.
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_for(lock, kErrorEndWait, [this] { return state_->errorEnded; });
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.value, &code);
    char text[48];
    if (code >= 0xC0000000u)  // an exception's status: a crash
      std::snprintf(text, sizeof text, "exit status 0x%08lX", static_cast<unsigned long>(code));
    else
      std::snprintf(text, sizeof text, "exit status %lu", static_cast<unsigned long>(code));
    return std::string(text);
  }

  long Id() const override { return static_cast<long>(GetProcessId(process_.value)); }

 private:
  // How long a read waits, once the process has ended, for the bytes it wrote before.
  static constexpr std::chrono::milliseconds kSettle{100};
  // How long Ended waits for the end of standard error once the process has ended.
  static constexpr std::chrono::milliseconds kErrorEndWait{2000};

  Handle process_;
  Handle input_;
  std::shared_ptr<PipeState> state_;
  std::thread outputReader_;
  std::thread errorReader_;
  std::thread endWatch_;
};

}  // namespace

struct ChildProcessLauncher::Impl {
  Handle job;
  // Starts one child at a time: the inheritable pipe ends of one start must not reach
  // the child of another.
  std::mutex starting;
};

ChildProcessLauncher::ChildProcessLauncher() : impl_(std::make_unique<Impl>()) {
  impl_->job.value = CreateJobObjectW(nullptr, nullptr);
  if (impl_->job.value == nullptr)
    throw std::runtime_error("Cannot make a job object: " + WindowsErrorText(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(impl_->job.value, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    throw std::runtime_error("Cannot set up a job object: " + WindowsErrorText(GetLastError()));
}

ChildProcessLauncher::~ChildProcessLauncher() = default;

std::unique_ptr<ChildProcess> ChildProcessLauncher::Start(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& workingFolder) {
  const std::lock_guard lock(impl_->starting);
  Handle inRead, inWrite, outRead, outWrite, errRead, errWrite;
  MakePipe(inRead, inWrite, true);
  MakePipe(outRead, outWrite, false);
  MakePipe(errRead, errWrite, false);

  HANDLE inherited[3] = {inRead.value, outWrite.value, errWrite.value};
  HANDLE jobs[1] = {impl_->job.value};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
  std::string storage(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 2, 0, &size))
    Fail(program, GetLastError());
  struct DeleteList {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~DeleteList() { DeleteProcThreadAttributeList(list); }
  } deleteList{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs, sizeof jobs,
                                 nullptr, nullptr))
    Fail(program, GetLastError());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inRead.value;
  startup.StartupInfo.hStdOutput = outWrite.value;
  startup.StartupInfo.hStdError = errWrite.value;
  startup.lpAttributeList = attributes;

  const std::wstring application = program.wstring();
  std::wstring commandLine;
  AppendCommandLineArgument(commandLine, application);
  for (const std::string& argument : arguments)
    AppendCommandLineArgument(commandLine, WideFromUtf8(argument));

  const std::wstring folder = workingFolder.wstring();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                      &info))
    Fail(program, GetLastError());
  Handle process(info.hProcess), thread(info.hThread);
  return std::make_unique<WindowsChildProcess>(process.Release(), inWrite.Release(),
                                               outRead.Release(), errRead.Release());
}
