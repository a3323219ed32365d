#pragma once

// The dry run's publisher: keeps every message of the single cycle and, at
// the cycle's end, prints the ones that are not values as "subject payload"
// lines and the values (extract and profile messages) as a table.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "poll/publisher.hpp"

namespace korvane::poll {

struct TableRow {
  std::string Subject;
  std::string Addr;  // the address, or the BACnet object
  double Value = 0;
  std::string Unit;
};

struct RawMessage {
  std::string Subject;
  std::string Payload;
};

class DryRunPublisher final : public Publisher {
 public:
  // Lines and table go to `out`; "No messages published." to `err`.
  DryRunPublisher(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  Result<> Publish(std::string_view subject, std::string_view payload, Retain retain) override;
  void Flush() override;

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::mutex mu_;  // guards rows_ and raw_: Publish and Flush may come from several threads
  std::vector<TableRow> rows_;
  std::vector<RawMessage> raw_;
};

}  // namespace korvane::poll
