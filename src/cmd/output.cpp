#include "cmd/output.hpp"

#include <cerrno>

#include "platform/fd.hpp"

namespace korvane::cmd {

Result<> writeOutput(std::ostream& out, std::string_view text) {
  errno = 0;
  out << text;
  out.flush();
  if (out) return {};
  // Standard output writes through stdio, which leaves the reason in errno.
  const int code = errno;
  if (code != 0) return fail(platform::systemError(code, "write output"));
  return fail(errorf("write output: stream failed"));
}

}  // namespace korvane::cmd
