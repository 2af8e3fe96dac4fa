// The price of the encoder host's process boundary: readcard on the simulated encoder
// library, N times loaded into this process and N times through the encoder host
// (TEncoderHostClient, as the server calls it), in turns, RUNS times each; prints the
// median microseconds per call of each way and the difference.
//
//   encoder-host-bench [--calls N] [--runs R]
//
// The library is copied from the build's run folder into a temporary folder with a
// card lying on the encoder, so that every readcard succeeds and the run folder's
// journal is left alone. "host + settings" also reads CallTimeoutSeconds from
// Option.ini at every call, as the server does.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "BenchCommon.h"
#include "config/OptionUnit.h"
#include "encoder/EncoderHostClient.h"
#include "encoder/WrenDll.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"
#include "platform/ScopedInstall.h"
#include "platform/SharedLibrary.h"

namespace fs = std::filesystem;

namespace {

// Microseconds per call of `calls` readcards through `readcard`.
double MicrosecondsPerCall(long calls, const std::function<std::int32_t(char*)>& readcard) {
  std::array<char, WrenReadcardBufferSize> buffer;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) {
    buffer.fill(' ');
    if (readcard(buffer.data()) != 0) {
      std::cerr << "readcard failed\n";
      std::exit(1);
    }
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / static_cast<double>(calls);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = bench::NumberArg(argc, argv, "--calls", 20000, 1, 100000000);
  const long runs = bench::NumberArg(argc, argv, "--runs", 3, 1, 100);
  const fs::path runFolder = ExecutableFolder().parent_path() / "bin";
  const fs::path folder =
      fs::temp_directory_path() / ("encoder-host-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove{folder};
  const fs::path library = folder / TWrenLibrary::FileName;
  fs::copy_file(runFolder / TWrenLibrary::FileName, library);
  IniFile(folder / "WrenSim.ini")
      .WriteString("Encoder", "Card", "0000002020080501143020080503120001");
  IniFile(folder / "Option.ini").WriteInteger("Encoder", "CallTimeoutSeconds", 60);

  SharedLibrary loaded(library);
  const auto opencomm = loaded.Function<TWrenOpencomm>("opencomm");
  const auto readcard = loaded.Function<TWrenReadcard>("readcard");
  opencomm(0);
  // The time-out as the server's encoders give it: the setting of the moment, when
  // there are settings.
  TEncoderHostClient host(library, runFolder, [] {
    return Option != nullptr ? Option->CallTimeoutSeconds() : TOption::DefaultCallTimeoutSeconds;
  });
  host.opencomm(0);
  TOption option(folder / "Option.ini");

  std::vector<double> inProcess, throughHost, withSettings;
  for (long run = 0; run < runs; ++run) {
    inProcess.push_back(
        MicrosecondsPerCall(calls, [&](char* buffer) { return readcard(buffer, nullptr); }));
    throughHost.push_back(
        MicrosecondsPerCall(calls, [&](char* buffer) { return host.readcard(buffer, nullptr); }));
    const TScopedInstall<TOption*> installed(Option, &option);
    withSettings.push_back(
        MicrosecondsPerCall(calls, [&](char* buffer) { return host.readcard(buffer, nullptr); }));
  }
  const double a = Median(inProcess), b = Median(throughHost), c = Median(withSettings);
  std::printf("readcard on the simulated encoder, %ld calls per run, median of %ld runs\n", calls,
              runs);
  std::printf("%-34s %10.1f us/call\n", "in process", a);
  std::printf("%-34s %10.1f us/call  (+%.1f)\n", "through the host", b, b - a);
  std::printf("%-34s %10.1f us/call  (+%.1f)\n", "through the host + settings read", c, c - a);
  return 0;
}
