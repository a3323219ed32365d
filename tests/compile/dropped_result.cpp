// Built by the compile.* tests. With DROP set, a call drops its Result and
// the build must fail; without it the same file must build, so a failure
// with DROP has the dropped result as its reason and no other.
#include "base/error.hpp"

namespace {

korvane::Result<int> answer() {
  return 42;
}
korvane::Result<> check() {
  return {};
}

}  // namespace

int main() {
#if DROP == 1
  answer();
#elif DROP == 2
  check();
#else
  korvane::discardResult(answer(), "only its type matters here");
  if (!check()) return 1;
#endif
  return 0;
}
