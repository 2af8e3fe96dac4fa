// Child processes on Linux: fork and exec from the launcher's own thread, pipes made
// with O_CLOEXEC, every other descriptor closed in the child before exec, and
// PR_SET_PDEATHSIG so that the child is killed when that thread (and so this process)
// ends. A read also watches the child itself (a pidfd, or waitpid every few
// milliseconds where the system has none): a process the child started may hold the
// pipes after the child has ended, so their end alone does not tell.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "encoder/ChildProcess.h"

namespace {

constexpr std::size_t kMaxErrorOutput = 4096;
// How often a read looks whether the child has ended, where no pidfd tells at once.
constexpr int kEndCheckMs = 20;

// A descriptor that becomes readable when the process `pid` ends; -1 where the
// system has none (before Linux 5.3).
int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void CloseDescriptor(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// Writes to a pipe whose reader may be gone without SIGPIPE ending this process: the
// signal is blocked on this thread for the write, and one it raised is taken back.
bool WriteWithoutSigpipe(int fd, std::string_view bytes) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  bool written = true;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!written && !wasPending) {
    const timespec noWait{};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess(pid_t pid, int input, int output, int error)
      : pid_(pid),
        input_(input),
        output_(output),
        error_(error),
        processFd_(OpenProcessDescriptor(pid)) {}

  ~PosixChildProcess() override {
    CloseInput();
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    CloseDescriptor(output_);
    CloseDescriptor(error_);
    CloseDescriptor(processFd_);
  }

  bool Write(std::string_view bytes) override {
    return input_ >= 0 && WriteWithoutSigpipe(input_, bytes);
  }

  ReadStatus Read(char* data, std::size_t size, Deadline deadline) override {
    std::size_t got = 0;
    while (got < size) {
      if (output_ < 0)
        return ReadStatus::Ended;
      if (Ended(std::chrono::milliseconds(0))) {
        // What it wrote before its end is in the pipe already; nothing more will come
        // from it, whoever else holds the pipe.
        return ReadWhatIsThere(data, size, got);
      }
      int timeout = -1;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
          return ReadStatus::TimedOut;
        timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
      }
      if (processFd_ < 0 && (timeout < 0 || timeout > kEndCheckMs))
        timeout = kEndCheckMs;
      pollfd fds[3] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}, {processFd_, POLLIN, 0}};
      const int n = ::poll(fds, 3, timeout);  // negative descriptors are left out
      if (n < 0 && errno != EINTR)
        return ReadStatus::Ended;
      if (n <= 0)
        continue;
      if (error_ >= 0 && fds[1].revents != 0)
        DrainError();
      if (fds[0].revents != 0) {
        const ssize_t r = ::read(output_, data + got, size - got);
        if (r > 0)
          got += static_cast<std::size_t>(r);
        else if (r == 0 || (errno != EINTR && errno != EAGAIN))
          return ReadStatus::Ended;
      }
    }
    return ReadStatus::Complete;
  }

  bool AwaitOutput(Deadline deadline) override {
    for (;;) {
      if (output_ < 0 || Ended(std::chrono::milliseconds(0)))
        return true;
      int timeout = -1;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
          return false;
        timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
      }
      if (processFd_ < 0 && (timeout < 0 || timeout > kEndCheckMs))
        timeout = kEndCheckMs;
      pollfd fds[3] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}, {processFd_, POLLIN, 0}};
      const int n = ::poll(fds, 3, timeout);
      if (n < 0 && errno != EINTR)
        return true;
      if (n <= 0)
        continue;
      if (error_ >= 0 && fds[1].revents != 0)
        DrainError();
      if (fds[0].revents != 0)
        return true;
    }
  }

  bool OutputBroken() override {
    if (output_ < 0)
      return true;
    pollfd fd{output_, POLLIN, 0};
    return ::poll(&fd, 1, 0) != 0;
  }

  std::string TakeErrorOutput() override {
    DrainError();
    return std::exchange(errorText_, std::string());
  }

  void CloseInput() override { CloseDescriptor(input_); }

  void Kill() override {
    if (!ended_)
      ::kill(pid_, SIGKILL);
  }

  std::optional<std::string> Ended(std::chrono::milliseconds wait) override {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!ended_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        if (WIFSIGNALED(status))
          ended_ = "signal " + std::to_string(WTERMSIG(status));
        else
          ended_ = "exit status " + std::to_string(WEXITSTATUS(status));
        break;
      }
      if (r < 0 && errno != EINTR) {
        ended_ = "ended";  // reaped elsewhere: no status to tell
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ended_;
  }

  long Id() const override { return static_cast<long>(pid_); }

 private:
  // Reads, without waiting, what the output holds towards the `size` bytes of which
  // `got` are there: Complete when they are all there now, Ended otherwise.
  ReadStatus ReadWhatIsThere(char* data, std::size_t size, std::size_t& got) {
    while (got < size) {
      const ssize_t r = ::read(output_, data + got, size - got);
      if (r > 0)
        got += static_cast<std::size_t>(r);
      else if (r < 0 && errno == EINTR)
        continue;
      else
        return ReadStatus::Ended;
    }
    return ReadStatus::Complete;
  }

  // Reads what standard error holds now, keeping the last kMaxErrorOutput bytes.
  void DrainError() {
    char buffer[4096];
    while (error_ >= 0) {
      const ssize_t n = ::read(error_, buffer, sizeof buffer);
      if (n > 0) {
        errorText_.append(buffer, static_cast<std::size_t>(n));
        if (errorText_.size() > kMaxErrorOutput)
          errorText_.erase(0, errorText_.size() - kMaxErrorOutput);
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n == 0)
        CloseDescriptor(error_);
      break;  // EAGAIN: nothing more for now
    }
  }

  pid_t pid_;
  int input_;
  int output_;
  int error_;
  // Readable once the child has ended; -1 without pidfds.
  int processFd_;
  std::string errorText_;
  std::optional<std::string> ended_;
};

struct PipePair {
  int read = -1;
  int write = -1;
  PipePair() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("Cannot make a pipe: ") + std::strerror(errno));
    read = ends[0];
    write = ends[1];
  }
  ~PipePair() {
    CloseDescriptor(read);
    CloseDescriptor(write);
  }
};

// In the child between fork and exec: only async-signal-safe calls. Makes `fd` the
// descriptor `target`, open across exec.
void MoveTo(int fd, int target) {
  if (fd == target)
    ::fcntl(fd, F_SETFD, 0);
  else
    ::dup2(fd, target);
}

[[noreturn]] void ExecChild(pid_t parent, const PipePair& in, const PipePair& out,
                            const PipePair& err, const PipePair& report, const char* program,
                            char* const* argv, const char* folder) {
  // Killed when the thread that forked ends: it lives as long as the launcher. When
  // that happened before this line, the parent is another process by now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent)
    ::_exit(127);
  MoveTo(in.read, 0);
  MoveTo(out.write, 1);
  MoveTo(err.write, 2);
  // The report pipe as descriptor 3 (closed by a successful exec), nothing above it.
  if (report.write != 3)
    ::dup3(report.write, 3, O_CLOEXEC);
  if (::close_range(4, ~0U, 0) != 0) {
    const long max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (long fd = 4; fd < max; ++fd)
      ::close(static_cast<int>(fd));
  }
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (folder == nullptr || ::chdir(folder) == 0)
    ::execv(program, argv);
  const int error = errno;
  (void)!::write(3, &error, sizeof error);
  ::_exit(127);
}

std::unique_ptr<ChildProcess> StartProcess(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments,
                                           const std::filesystem::path& workingFolder) {
  const std::string folder = workingFolder.string();
  std::vector<std::string> texts;
  texts.push_back(program.string());
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts)
    argv.push_back(text.data());
  argv.push_back(nullptr);

  PipePair in, out, err, report;
  const pid_t parent = ::getpid();
  // No signal handler of this process may run in the child.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0)
    ExecChild(parent, in, out, err, report, texts[0].c_str(), argv.data(),
              folder.empty() ? nullptr : folder.c_str());
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0)
    throw std::runtime_error("cannot start \"" + PathText(program) +
                             "\": " + std::strerror(forkError));

  CloseDescriptor(report.write);
  int execError = 0;
  ssize_t n;
  while ((n = ::read(report.read, &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::runtime_error("cannot start \"" + PathText(program) +
                             "\": " + std::strerror(execError));
  }
  ::fcntl(out.read, F_SETFL, ::fcntl(out.read, F_GETFL) | O_NONBLOCK);
  ::fcntl(err.read, F_SETFL, ::fcntl(err.read, F_GETFL) | O_NONBLOCK);
  auto child = std::make_unique<PosixChildProcess>(
      pid, std::exchange(in.write, -1), std::exchange(out.read, -1), std::exchange(err.read, -1));
  return child;
}

}  // namespace

// The thread from which every child is forked, serving one start at a time.
struct ChildProcessLauncher::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> starts;
  bool stopping = false;
  std::thread thread;

  Impl() : thread([this] { Run(); }) {}
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !starts.empty(); });
      if (starts.empty())
        return;
      std::function<void()> start = std::move(starts.front());
      starts.pop_front();
      lock.unlock();
      start();
      lock.lock();
    }
  }
};

ChildProcessLauncher::ChildProcessLauncher() : impl_(std::make_unique<Impl>()) {}
ChildProcessLauncher::~ChildProcessLauncher() = default;

std::unique_ptr<ChildProcess> ChildProcessLauncher::Start(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& workingFolder) {
  std::packaged_task<std::unique_ptr<ChildProcess>()> task(
      [&] { return StartProcess(program, arguments, workingFolder); });
  std::future<std::unique_ptr<ChildProcess>> result = task.get_future();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->starts.emplace_back([&task] { task(); });
  }
  impl_->wake.notify_all();
  return result.get();
}
