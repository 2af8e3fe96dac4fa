#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "encoder/host/MessageStreams.h"

MessageStreams::MessageStreams() {
  // A crash or a missing file shows no box: nobody sees this process.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  input_ = GetStdHandle(STD_INPUT_HANDLE);
  // A handle of its own: the C runtime closes the one behind its descriptor 1 below.
  const HANDLE self = GetCurrentProcess();
  HANDLE output = nullptr;
  if (!DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &output, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    output = GetStdHandle(STD_OUTPUT_HANDLE);
  output_ = output;
  // From now on standard output is standard error, for the system's handle (which a
  // library loaded later takes for its own C runtime) and for this C runtime.
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, error);
  std::fflush(stdout);
  _dup2(_fileno(stderr), _fileno(stdout));
}

MessageStreams::~MessageStreams() = default;

std::size_t MessageStreams::Read(char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - got, 1 << 20));
    if (!ReadFile(static_cast<HANDLE>(input_), data + got, ask, &n, nullptr) || n == 0)
      break;
    got += n;
  }
  return got;
}

bool MessageStreams::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(static_cast<HANDLE>(output_), bytes.data(), ask, &n, nullptr) || n == 0)
      return false;
    bytes.remove_prefix(n);
  }
  return true;
}
