#include "platform/netaddr.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "base/ascii.hpp"
#include "platform/fd.hpp"
#include "platform/sockets.hpp"

namespace korvane::platform {

namespace {

Error addrError(std::string_view address, std::string_view what) {
  return errorf("address {}: {}", address, what);
}

// An empty string is excluded by hand, since all_of is true for it. The cast matters because
// isdigit is undefined for negative char values.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// 0 for "" (the system picks), the number, or a service name from /etc/services.
Result<uint16_t> portNumber(std::string_view address, std::string_view port,
                            std::string_view network) {
  if (port.empty()) return uint16_t{0};
  if (allDigits(port)) {
    // The length test comes first so that stoul cannot overflow and throw. "70000" passes it and
    // fails the range test; "000080" is refused for its length alone.
    if (port.size() > 5 || std::stoul(std::string(port)) > 65535) {
      return fail(addrError(address, "invalid port"));
    }
    return static_cast<uint16_t>(std::stoul(std::string(port)));
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  const std::string name(port), proto(network);
  // An unknown service may show up as a return of 0 with `found` left null, so both are tested.
  // The strings in `entry` point into `buf`.
  if (::getservbyname_r(name.c_str(), proto.c_str(), &entry, buf, sizeof buf, &found) != 0 ||
      found == nullptr) {
    return fail(errorf("lookup {}/{}: unknown port", network, port));
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}

// The resolver's failure in the words users know from other tools.
Error lookupError(std::string_view host, int rc, int sysErr) {
  switch (rc) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return errorf("lookup {}: no such host", host);
    case EAI_SYSTEM:
      return systemError(sysErr, fmt::format("lookup {}", host));
    default: {
      std::string text = ::gai_strerror(rc);
      if (!text.empty()) text[0] = asciiLower(text[0]);
      return errorf("lookup {}: {}", host, text);
    }
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// One getaddrinfo call on a helper thread. The waiter may give up and leave;
// the shared state then lives until the thread is done with it.
struct PendingLookup {
  // Own copies of the host and hints: the caller's may be gone while getaddrinfo still runs.
  std::string host;
  addrinfo hints{};
  int rc = 0;
  int sysErr = 0;
  AddrInfoPtr result;
  // Guards `rc`, `sysErr` and `result`: the helper writes them before setting this, and the waiter
  // reads them only after seeing it set.
  std::atomic<bool> finished{false};
  Fd done;
};

// getaddrinfo cannot be cancelled, so the caller waits on an eventfd instead and abandons the call
// when the context ends or `until` passes. An abandoned result is freed with the last reference to
// the shared state.
Result<AddrInfoPtr> lookupName(const Context& ctx, std::string_view host, const addrinfo& hints,
                               std::optional<TimePoint> until) {
  auto pending = std::make_shared<PendingLookup>();
  pending->host = std::string(host);
  pending->hints = hints;
  pending->done.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!pending->done.valid()) return fail(systemError(errno, fmt::format("lookup {}", host)));
  try {
    // The lambda holds its own shared_ptr, which keeps the state and the eventfd open after the
    // waiter leaves. The catch below covers a thread that cannot be started.
    std::thread([pending] {
      addrinfo* res = nullptr;
      pending->rc = ::getaddrinfo(pending->host.c_str(), nullptr, &pending->hints, &res);
      // errno is per thread, so it has to be saved here; the waiter would read its own.
      pending->sysErr = errno;
      pending->result.reset(res);
      // The release store publishes the fields above, and the write that wakes the waiter must
      // come after it, or the waiter could wake, find the flag unset and report a timeout.
      pending->finished.store(true, std::memory_order_release);
      const uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(pending->done.get(), &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(systemError(e.code().value(), fmt::format("lookup {}", host)));
  }
  auto ready = ctx.waitFd(pending->done.get(), POLLIN, until);
  if (!ready) return fail(wrapf(ready.error(), "lookup {}", host));
  if (!*ready || !pending->finished.load(std::memory_order_acquire)) {
    return fail(wrapf(errIOTimeout, "lookup {}", host));
  }
  if (pending->rc != 0) return fail(lookupError(host, pending->rc, pending->sysErr));
  return std::move(pending->result);
}

bool isIPv4Literal(const std::string& host) {
  in_addr a{};
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// inet_pton knows no zones, so "fe80::1%eth0" is tested as "fe80::1". Without a '%', find gives
// npos and substr takes the whole string.
bool isIPv6Literal(const std::string& host) {
  in6_addr a{};
  const auto zone = host.find('%');
  return ::inet_pton(AF_INET6, host.substr(0, zone).c_str(), &a) == 1;
}

}  // namespace

// Splits at the last colon, then rejects whatever makes that split ambiguous. "::1:502" would give
// the host "::1", whose colons demand brackets; "[::1]:502" has ']' at 4 and the colon at 5, so it
// passes. Host and port may each be empty, as in ":502".
Result<HostPort> splitHostPort(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail(addrError(address, "missing port in address"));
  HostPort hp;
  if (address.starts_with('[')) {
    const auto end = address.find(']');
    if (end == std::string_view::npos) return fail(addrError(address, "missing ']' in address"));
    // The last colon must directly follow the bracket. In "[::1]" it lies inside, so the port is
    // missing; in "[::1]:5:2" a colon follows the bracket but is not the last one.
    if (end + 1 != colon) {
      const bool extraColon = end + 1 < address.size() && address[end + 1] == ':';
      return fail(addrError(address,
                            extraColon ? "too many colons in address" : "missing port in address"));
    }
    hp.host = std::string(address.substr(1, end - 1));
  } else {
    hp.host = std::string(address.substr(0, colon));
    if (hp.host.find(':') != std::string::npos) {
      return fail(addrError(address, "too many colons in address"));
    }
  }
  hp.port = std::string(address.substr(colon + 1));
  if (hp.host.find_first_of("[]") != std::string::npos ||
      hp.port.find_first_of("[]") != std::string::npos) {
    return fail(addrError(address, "unexpected bracket in address"));
  }
  return hp;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string Ipv4Addr::toString() const {
  return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
}

// The port "0" only satisfies the split. joinHostPort brackets an IPv6 host, so "::1" fails for
// its address family and not for its colons.
Result<std::array<uint8_t, 4>> lookupIPv4(const Context& ctx, std::string_view host) {
  const auto addr = TRY(resolveIPv4(ctx, joinHostPort(host, "0")));
  return addr.ip;
}

Result<Ipv4Addr> resolveIPv4(const Context& ctx, std::string_view address) {
  // Service names are looked up under "udp". A successful resolve never returns an empty list,
  // which front() relies on, and AF_INET makes the cast to sockaddr_in valid.
  const auto addrs = TRY(detail::resolve(ctx, address, AF_INET, SOCK_DGRAM, "udp"));
  const auto* in = reinterpret_cast<const sockaddr_in*>(addrs.front().get());
  Ipv4Addr out;
  std::memcpy(out.ip.data(), &in->sin_addr, 4);
  out.port = ntohs(in->sin_port);
  return out;
}

namespace detail {

Result<std::vector<SockAddr>> resolve(const Context& ctx, std::string_view address, int family,
                                      int socktype, std::string_view network,
                                      std::optional<TimePoint> until) {
  const auto hp = TRY(splitHostPort(address));
  // Checked before the lookup, so a bad port fails without waiting for the resolver.
  const uint16_t port = TRY(portNumber(address, hp.port, network));

  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  AddrInfoPtr found;
  if (hp.host.empty() || isIPv4Literal(hp.host) || isIPv6Literal(hp.host)) {
    // A literal (or the local system) needs no resolver and cannot hang.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    // getaddrinfo refuses a call with neither host nor service, so "0" stands in for an empty
    // host; the real port is filled in below.
    const int rc = ::getaddrinfo(hp.host.empty() ? nullptr : hp.host.c_str(), "0", &hints, &res);
    found.reset(res);
    // A literal of the wrong family ends here, such as "::1" when AF_INET is asked for.
    if (rc == EAI_ADDRFAMILY || rc == EAI_NONAME || rc == EAI_FAMILY) {
      return fail(addrError(hp.host, "no suitable address found"));
    }
    if (rc != 0) return fail(lookupError(hp.host, rc, errno));
  } else {
    found = TRY(lookupName(ctx, hp.host, hints, until));
  }

  std::vector<SockAddr> out;
  for (const addrinfo* ai = found.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    SockAddr a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    // The port sits in a different structure for each family and is stored in network byte order.
    if (a.family() == AF_INET) {
      reinterpret_cast<sockaddr_in*>(a.get())->sin_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in6*>(a.get())->sin6_port = htons(port);
    }
    out.push_back(a);
  }
  if (out.empty()) return fail(addrError(hp.host, "no suitable address found"));
  return out;
}

}  // namespace detail
}  // namespace korvane::platform
