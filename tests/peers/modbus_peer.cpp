// modbus-peer: a Modbus server built on libmodbus, an implementation nobody
// here wrote, for interoperability tests and benchmarks.
//
//   modbus-peer tcp|rtu [--set KIND:ADDR=V,V,...]... [--log-reads]
//
// KIND is holding, input, coils or discrete; values are numbers (0x.. allowed).
// It prints "listening tcp 127.0.0.1:PORT" or "listening rtu /dev/pts/N",
// then, after every write it served, the written registers or coils as
// "wrote holding 10: 41a4 0000" or "wrote coils 0: 1 0 1". RTU speaks as
// unit 1 on one pseudo-terminal and relays it to a second one, whose path it
// prints, so that client and server each open a terminal of their own.
// With --log-reads it prints every read request too, as "read fc3 100+10",
// so that a test counts the requests on the server's side.
// It runs until it is killed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int tableSize = 10000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "modbus-peer: %s\n", what.c_str());
  std::exit(1);
}

// One end of a raw pseudo-terminal pair: the master fd and the slave path.
struct Pty {
  int master;
  std::string path;
};

Pty openRawPty() {
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0)
    die("openpt: " + std::string(std::strerror(errno)));
  const char* name = ::ptsname(m);
  if (name == nullptr) die("ptsname");
  // Keep a slave open so the master never sees a hang-up between opens.
  const int s = ::open(name, O_RDWR | O_NOCTTY);
  termios t{};
  if (s < 0 || ::tcgetattr(s, &t) != 0) die("open pty slave");
  ::cfmakeraw(&t);
  ::tcsetattr(s, TCSANOW, &t);
  return {m, name};
}

// Copies bytes between the two masters for as long as the process runs.
void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  unsigned char buf[512];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; i++) {
      if (!(fds[i].revents & POLLIN)) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      for (ssize_t off = 0; n > 0 && off < n;) {
        const ssize_t w = ::write(fds[1 - i].fd, buf + off, static_cast<size_t>(n - off));
        if (w > 0) off += w;
      }
    }
  }
}

void setValues(modbus_mapping_t* map, const std::string& arg) {
  const size_t colon = arg.find(':'), eq = arg.find('=');
  if (colon == std::string::npos || eq == std::string::npos || eq < colon) die("bad --set " + arg);
  const std::string kind = arg.substr(0, colon);
  long addr = std::strtol(arg.substr(colon + 1, eq - colon - 1).c_str(), nullptr, 0);
  std::string rest = arg.substr(eq + 1);
  for (size_t start = 0; start <= rest.size(); addr++) {
    const size_t comma = rest.find(',', start);
    const long v = std::strtol(rest.substr(start, comma - start).c_str(), nullptr, 0);
    if (addr < 0 || addr >= tableSize) die("address out of range in " + arg);
    if (kind == "holding") {
      map->tab_registers[addr] = static_cast<uint16_t>(v);
    } else if (kind == "input") {
      map->tab_input_registers[addr] = static_cast<uint16_t>(v);
    } else if (kind == "coils") {
      map->tab_bits[addr] = v != 0;
    } else if (kind == "discrete") {
      map->tab_input_bits[addr] = v != 0;
    } else {
      die("unknown kind " + kind);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Prints what a served write left in the map.
void dumpWrite(const modbus_mapping_t* map, const uint8_t* pdu) {
  const int fc = pdu[0];
  const int addr = pdu[1] << 8 | pdu[2];
  const int count = fc == 5 || fc == 6 ? 1 : (pdu[3] << 8 | pdu[4]);
  if (addr + count > tableSize) return;
  const bool coils = fc == 5 || fc == 15;
  std::string line =
      std::string("wrote ") + (coils ? "coils " : "holding ") + std::to_string(addr) + ":";
  for (int i = 0; i < count; i++) {
    char item[8];
    if (coils) {
      std::snprintf(item, sizeof item, " %d", map->tab_bits[addr + i]);
    } else {
      std::snprintf(item, sizeof item, " %04x", map->tab_registers[addr + i]);
    }
    line += item;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool logReads = false;

void serve(modbus_t* ctx, modbus_mapping_t* map) {
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  const int header = modbus_get_header_length(ctx);
  for (;;) {
    const int rc = modbus_receive(ctx, query);
    if (rc < 0) return;     // connection gone
    if (rc == 0) continue;  // not for us
    if (modbus_reply(ctx, query, rc, map) < 0) return;
    const uint8_t* pdu = query + header;
    if (pdu[0] == 5 || pdu[0] == 6 || pdu[0] == 15 || pdu[0] == 16) dumpWrite(map, pdu);
    if (logReads && pdu[0] >= 1 && pdu[0] <= 4) {
      std::printf("read fc%d %d+%d\n", pdu[0], pdu[1] << 8 | pdu[2], pdu[3] << 8 | pdu[4]);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: modbus-peer tcp|rtu [--set KIND:ADDR=V,...]...");
  const std::string mode = argv[1];
  modbus_mapping_t* map = modbus_mapping_new(tableSize, tableSize, tableSize, tableSize);
  if (map == nullptr) die("mapping");
  for (int i = 2; i < argc; i++) {
    if (std::string(argv[i]) == "--log-reads") {
      logReads = true;
      continue;
    }
    if (std::string(argv[i]) != "--set" || i + 1 >= argc) die("bad option " + std::string(argv[i]));
    setValues(map, argv[++i]);
  }

  if (mode == "tcp") {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    const int listener = ctx ? modbus_tcp_listen(ctx, 4) : -1;
    if (listener < 0) die("listen: " + std::string(modbus_strerror(errno)));
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
    std::printf("listening tcp 127.0.0.1:%d\n", ntohs(bound.sin_port));
    std::fflush(stdout);
    for (;;) {
      int s = listener;
      if (modbus_tcp_accept(ctx, &s) < 0) die("accept");
      serve(ctx, map);
      ::close(modbus_get_socket(ctx));
    }
  }
  if (mode == "rtu") {
    const Pty server = openRawPty(), client = openRawPty();
    std::thread(relay, server.master, client.master).detach();
    modbus_t* ctx = modbus_new_rtu(server.path.c_str(), 9600, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
      die("rtu: " + std::string(modbus_strerror(errno)));
    }
    std::printf("listening rtu %s\n", client.path.c_str());
    std::fflush(stdout);
    for (;;) serve(ctx, map);
  }
  die("unknown mode " + mode);
}
