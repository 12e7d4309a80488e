// What an uncaught exception prints before abort(), as GCC's default terminate handler says it,
// but with the exception's type left as its mangled name (St13runtime_error). GCC's handler
// demangles the name, and that brings libstdc++'s demangler into the exe (about 50 KB, with the
// printf it uses) for a line nobody but a developer reads; `c++filt -t` gives the readable name.
//
// libstdc++ installs __gnu_cxx::__verbose_terminate_handler as the terminate handler. Defined here,
// in an object linked into the exe itself, it is found before libstdc++'s archive is searched, so
// libstdc++'s own definition (and the demangler with it) is never pulled in.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  static bool terminating = false;
  if (terminating) {
    std::fputs("terminate called recursively\n", stderr);
    std::abort();
  }
  terminating = true;

  // Also called for a `throw;` with no exception being handled.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) {
    std::fputs("terminate called without an active exception\n", stderr);
    std::abort();
  }
  std::fputs("terminate called after throwing an instance of '", stderr);
  std::fputs(type->name(), stderr);
  std::fputs("'\n", stderr);
  try {
    throw;
  } catch (const std::exception& error) {
    std::fputs("  what():  ", stderr);
    std::fputs(error.what(), stderr);
    std::fputs("\n", stderr);
  } catch (...) {
  }
  std::abort();
}

}  // namespace __gnu_cxx
