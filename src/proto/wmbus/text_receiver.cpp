// Telegrams from a text file or a pipe, one a line: hexadecimal from the L
// field (spaces allowed), or an rtl_wmbus line
// "MODE;CRC_OK;3OF6_OK;TIMESTAMP;RSSI;RSSI;ID;0x<hex>". Blank lines and
// lines starting with '#' are skipped.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.hpp"
#include "base/numbers.hpp"
#include "platform/fd.hpp"
#include "proto/wmbus/receiver.hpp"

namespace korvane::wmbus {
namespace {

// Longer lines are no telegram (a telegram is at most 256 bytes, 512 digits).
constexpr size_t kMaxLine = 4096;

std::optional<std::vector<uint8_t>> parseHexLine(std::string_view text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    const int v = hexDigitValue(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0 || out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t pos = 0;;) {
    const size_t end = line.find(';', pos);
    fields.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) return fields;
    pos = end + 1;
  }
}

// An rtl_wmbus line: the telegram when its CRCs checked.
std::optional<Heard> parseRtlLine(std::string_view line) {
  const auto f = splitFields(line);
  if (f.size() < 8 || trimSpace(f[1]) != "1") return std::nullopt;
  std::string_view hex = trimSpace(f.back());
  if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
  auto bytes = parseHexLine(hex);
  if (!bytes) return std::nullopt;
  Heard h{.Bytes = std::move(*bytes), .Mode = asciiUpper(trimSpace(f[0])), .RSSI = {}, .At = {}};
  if (const auto rssi = parseInt(trimSpace(f[4]), 10, 32)) h.RSSI = static_cast<int>(*rssi);
  return h;
}

class TextReceiver : public Receiver {
 public:
  TextReceiver(std::string path, platform::Fd fd, bool regular)
      : path_(std::move(path)), fd_(std::move(fd)), regular_(regular) {}

  Result<std::optional<Heard>> Next(const Context& ctx) override {
    for (;;) {
      auto line = TRY(nextLine(ctx));
      if (!line) return std::optional<Heard>();
      const std::string_view text = trimSpace(*line);
      if (text.empty() || text.starts_with('#')) continue;
      auto heard = text.find(';') != std::string_view::npos ? parseRtlLine(text) : plain(text);
      if (!heard) {
        ++rejected_;
        continue;
      }
      heard->At = std::chrono::system_clock::now();
      return heard;
    }
  }
  size_t Rejected() const override { return rejected_; }
  // A file ends; a pipe (rtl_wmbus | korvane ...) is listened to as a receiver.
  bool Finite() const override { return regular_; }

 private:
  static std::optional<Heard> plain(std::string_view text) {
    auto bytes = parseHexLine(text);
    if (!bytes) return std::nullopt;
    return Heard{.Bytes = std::move(*bytes), .Mode = {}, .RSSI = {}, .At = {}};
  }

  // The next line without its end; nullopt at the end of the input.
  Result<std::optional<std::string>> nextLine(const Context& ctx) {
    for (;;) {
      const size_t end = buffer_.find('\n', scanned_);
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        if (skipping_ || line.size() > kMaxLine) {
          skipping_ = false;
          ++rejected_;
          continue;
        }
        return std::optional<std::string>(std::move(line));
      }
      scanned_ = buffer_.size();
      if (buffer_.size() > kMaxLine) {  // an endless line is dropped, not kept
        buffer_.clear();
        scanned_ = 0;
        skipping_ = true;
      }
      if (eof_) {
        if (buffer_.empty()) return std::optional<std::string>();
        std::string line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return std::optional<std::string>(std::move(line));
      }
      TRY(fill(ctx));
    }
  }

  Result<> fill(const Context& ctx) {
    TRY(ctx.waitFd(fd_.get(), POLLIN));
    char buf[8192];
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return {};
      return fail(platform::systemError(errno, "read " + path_));
    }
    if (n == 0) eof_ = true;
    buffer_.append(buf, static_cast<size_t>(n));
    return {};
  }

  std::string path_;
  platform::Fd fd_;
  bool regular_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no line end
  bool skipping_ = false;
  bool eof_ = false;
  size_t rejected_ = 0;
};

}  // namespace

Result<std::unique_ptr<Receiver>> OpenTextReceiver(const std::string& path) {
  if (path.empty()) return fail(errorf("wmbus+file: no file named (e.g. wmbus+file:///dev/stdin)"));
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(platform::systemError(errno, "open " + path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(platform::systemError(errno, "stat " + path));
  return std::unique_ptr<Receiver>(
      std::make_unique<TextReceiver>(path, std::move(fd), S_ISREG(st.st_mode)));
}

}  // namespace korvane::wmbus
