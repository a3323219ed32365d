#pragma once

// Datagrams as Wireshark's independent dissectors read them: text2pcap
// writes them as UDP packets between two ports of 127.0.0.1, and tshark
// shows the fields of each packet or its detailed view.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

// Whether tshark and text2pcap are installed; a test skips without them.
bool haveTshark();

// `text` cut at every `sep`.
std::vector<std::string> split(const std::string& text, const std::string& sep);

class Capture {
 public:
  // A capture of `datagrams`, each sent from and to UDP `port`.
  explicit Capture(const std::vector<std::vector<uint8_t>>& datagrams, uint16_t port = 47808);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Per packet, the values of the fields `names` in their order; a field
  // that occurs more than once shows its values joined by ",".
  std::vector<std::vector<std::string>> fields(const std::vector<std::string>& names) const;
  // Per packet, tshark's detailed view (-V).
  std::vector<std::string> details() const;

 private:
  std::string tshark(std::vector<std::string> args) const;

  std::string dir_;
  std::string pcap_;
};

}  // namespace korvane::test
