/*
 * Turns raw datagrams into a pcap file and returns what tshark reads from it as text. A Capture
 * writes a hex dump into its own temporary directory and has text2pcap convert it once, in the
 * constructor; each later query runs tshark on that file, and the destructor removes the
 * directory. Programs run through one helper that records a test failure on a nonzero status but
 * still returns the output, so callers may get empty text.
 */
#include "integration/support/tshark.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "integration/support/process.hpp"

namespace korvane::test {

namespace fs = std::filesystem;

namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// text2pcap's input: each packet as offset-prefixed lines of 16 octets.
std::string hexdump(const std::vector<std::vector<uint8_t>>& datagrams) {
  std::string out;
  for (const auto& d : datagrams) {
    // A datagram of 20 octets gives a line at 000000 with 16 and one at 000010 with 4. The offset
    // returning to zero starts the next packet.
    for (size_t off = 0; off < d.size(); off += 16) {
      const size_t n = std::min<size_t>(16, d.size() - off);
      out += fmt::format("{:06x} {}\n", off, hexSpaced(std::span(d).subspan(off, n)));
    }
    out += "\n";
  }
  return out;
}

std::string run(const std::string& program, std::vector<std::string> args) {
  ProcessOptions options;
  options.args = std::move(args);
  ProcessResult r = runProcess(program, options);
  EXPECT_EQ(r.status, 0) << program << ": " << r.error << r.err;
  return r.out;
}

}  // namespace

bool haveTshark() {
  return onPath("tshark") && onPath("text2pcap");
}

std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size()) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

Capture::Capture(const std::vector<std::vector<uint8_t>>& datagrams, uint16_t port) {
  char tmpl[] = "/tmp/korvane-tshark-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string dump = (fs::path(dir_) / "packets.txt").string();
  pcap_ = (fs::path(dir_) / "packets.pcap").string();
  // The temporary stream is closed at the end of this statement, so the dump is complete before
  // text2pcap opens it.
  std::ofstream(dump) << hexdump(datagrams);
  const std::string ports = fmt::format("{0},{0}", port);
  run("text2pcap", {"-q", "-4", "127.0.0.1,127.0.0.1", "-u", ports, dump, pcap_});
}

Capture::~Capture() {
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Capture::tshark(std::vector<std::string> args) const {
  args.insert(args.begin(), {"-r", pcap_});
  return run("tshark", std::move(args));
}

std::vector<std::vector<std::string>> Capture::fields(const std::vector<std::string>& names) const {
  std::vector<std::string> args{"-T", "fields", "-E", "separator=|", "-E", "occurrence=a"};
  for (const std::string& name : names) args.insert(args.end(), {"-e", name});
  std::vector<std::string> rows = split(tshark(std::move(args)), "\n");
  // Splitting "a\nb\n" gives "a", "b" and "", so the empty piece is dropped.
  rows.pop_back();  // the last row ends with a line feed too
  std::vector<std::vector<std::string>> out;
  for (const std::string& row : rows) out.push_back(split(row, "|"));
  return out;
}

std::vector<std::string> Capture::details() const {
  // Pieces after the first lose their leading "Frame ", as the separator is cut out.
  return split(tshark({"-V"}), "\nFrame ");
}

}  // namespace korvane::test
