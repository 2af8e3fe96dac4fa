#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <thread>

#include "encoder/host/ParentWatch.h"

namespace {

// The id of the process that started this one; 0 when it cannot be told.
DWORD ParentId() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return 0;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

ULONGLONG CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
    return 0;
  return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

}  // namespace

// The job object that the server puts its children in kills them when the server ends;
// this watch is the second line, for a server that ends in a way that leaves the job
// open a while (seen under wine after an abrupt end). A parent that has already ended
// ends this process at once: no such process any more, or its id taken by a process
// that started after this one.
void EndWithParent() {
  const DWORD id = ParentId();
  if (id == 0)
    return;
  const HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (parent == nullptr) {
    if (GetLastError() == ERROR_INVALID_PARAMETER)
      TerminateProcess(GetCurrentProcess(), 1);
    return;  // there, but not to be watched by this process
  }
  if (CreationTime(parent) > CreationTime(GetCurrentProcess())) {
    CloseHandle(parent);
    TerminateProcess(GetCurrentProcess(), 1);
    return;
  }
  std::thread([parent] {
    WaitForSingleObject(parent, INFINITE);
    TerminateProcess(GetCurrentProcess(), 1);
  }).detach();
}
