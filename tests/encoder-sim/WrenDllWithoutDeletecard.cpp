// A library that looks like the encoder library but lacks deletecard, for the test of
// the loader's error.
#include "encoder/WrenDll.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

EXPORT std::int32_t WRENDLL_CALL opencomm(std::int32_t) {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL closecomm() {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL makecard(const char*, const char*, const char*, const char*,
                                          const char*, const char*, const char*) {
  return 0;
}
EXPORT std::int32_t WRENDLL_CALL readcard(char*, const char*) {
  return 0;
}
