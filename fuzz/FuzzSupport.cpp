/*
 * Gives the fuzz targets a shared temporary folder and a common check of a handler's reply.
 * HandleAndCheck records what the handler writes, then tests the terminator, the encoding and the
 * XML in that order. A broken property goes to FuzzFailure, which aborts the process.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/XmlDocument.h"

namespace {

class RecordingConnection : public TConnection {
 public:
  void Write(std::string_view bytes) override { written += bytes; }
  std::string written;
};

struct Folder {
  Folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "doorlock-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the path is taken from pattern only afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    path = pattern;
  }
  ~Folder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& FuzzFolder() {
  static const Folder folder;
  return folder.path;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length: 0xE2 >> 4 is 14, so n is 3 and two
    // continuation bytes must follow.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size())
      return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        return false;
    i += n;
  }
  return true;
}

void FuzzFailure(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "FUZZ PROPERTY FAILED: %.*s\ninput (%zu bytes)\n", int(what.size()),
               what.data(), input.size());
  std::abort();
}

std::string HandleAndCheck(TMessageHandler& handler, const std::string& request,
                           std::string_view input) {
  RecordingConnection connection;
  try {
    handler.HandleRequest(connection, request);
  } catch (const std::exception&) {
    if (!connection.written.empty())
      FuzzFailure("a refused request was answered", input);
    return {};
  }
  const std::string& reply = connection.written;
  if (reply.empty())
    return {};
  // For "<a/>" plus NUL, size is 5 and the first NUL must be at index 4.
  if (reply.back() != '\0' || reply.find('\0') != reply.size() - 1)
    FuzzFailure("the reply is not ended by exactly one NUL", input);
  const std::string text = reply.substr(0, reply.size() - 1);
  if (!IsUtf8(text))
    FuzzFailure("the reply is not UTF-8", input);
  TXmlDocument document;
  try {
    document.LoadFromText(text);
  } catch (const std::exception&) {
    FuzzFailure("the reply is not well-formed XML", input);
  }
  return document.Root().Name();
}
