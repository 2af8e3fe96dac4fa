// Linked into each program itself (not into the core library, whose test programs keep
// the signals' defaults): the program's first steps (PrepareProcess) taken before any
// library's initialisation runs. The system loader calls the functions of an
// executable's .preinit_array once it has loaded and relocated the libraries, before
// their initialisers: those of the libraries that the database's client library brings
// in (TLS, Kerberos, LDAP) take several milliseconds, during which a stop signal used
// to end the process by its default action instead of being the stop request. Only
// the loading itself remains before it.
//
// Not in the sanitizers' builds: their run-time puts its own initialisation in the
// same place, and what it intercepts must not be called before it. Those builds take
// their first steps in main, as on Windows.

#include "platform/ProcessSetup.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DOORLOCK_NO_PREINIT
#endif
#endif
#else
#define DOORLOCK_NO_PREINIT
#endif

#ifndef DOORLOCK_NO_PREINIT
namespace {

void PrepareBeforeLibraries(int, char**, char**) {
  PrepareProcess();
}

}  // namespace

__attribute__((section(".preinit_array"),
               used)) void (*const kPrepareBeforeLibraries)(int, char**,
                                                            char**) = PrepareBeforeLibraries;
#endif
