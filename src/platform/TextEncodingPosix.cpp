#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/TextEncodingSystem.h"

namespace text_encoding_detail {

namespace {

// One iconv descriptor per thread and direction: a descriptor keeps shift state and
// must not be shared between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (Valid())
      iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  template <typename SkipLength>
  std::string Convert(std::string_view input, SkipLength skipLength) {
    std::string out;
    if (!Valid()) {
      // No converter on this system: keep ASCII, replace everything else.
      out.reserve(input.size());
      for (char c : input)
        out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
      return out;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    std::size_t used = 0;
    while (inLeft > 0) {
      char* dst = out.data() + used;
      std::size_t dstLeft = out.size() - used;
      const std::size_t rc = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
      used = out.size() - dstLeft;
      if (rc != static_cast<std::size_t>(-1))
        break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ (unmappable or invalid) or EINVAL (incomplete at the end): one "?"
      // for the offending character, then carry on after it.
      const std::size_t skip = std::min(inLeft, skipLength(std::string_view(in, inLeft)));
      in += skip;
      inLeft -= skip;
      if (used == out.size())
        out.resize(out.size() * 2);
      out[used++] = '?';
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string ConvertUtf8ToGbk(std::string_view utf8) {
  thread_local Converter converter("CP936", "UTF-8");
  return converter.Convert(utf8, Utf8SkipLength);
}

std::string ConvertGbkToUtf8(std::string_view gbk) {
  thread_local Converter converter("UTF-8", "CP936");
  return converter.Convert(gbk, GbkSkipLength);
}

}  // namespace text_encoding_detail
