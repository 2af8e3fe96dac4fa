#pragma once

#include <cstddef>
#include <string_view>

// A process's standard input and output as the channel of its messages (the encoder
// host's): standard output is taken for the messages alone, and from then on what
// anything else in the process writes to standard output (a library that prints) goes
// to standard error. On Windows the streams are binary, and the system shows no
// message box for a crash or a missing file of the process: nobody would see it.
class MessageStreams {
 public:
  // Before anything else of the process writes to standard output.
  MessageStreams();
  ~MessageStreams();
  MessageStreams(const MessageStreams&) = delete;
  MessageStreams& operator=(const MessageStreams&) = delete;

  // Reads `size` bytes of standard input into `data`; returns how many it read: fewer
  // only when the input ended first.
  std::size_t Read(char* data, std::size_t size);
  // Writes all of `bytes` to the messages' output. False when its reader is gone.
  bool Write(std::string_view bytes);

 private:
  // The descriptors or handles of the input and of the messages' output.
  void* input_ = nullptr;
  void* output_ = nullptr;
};
