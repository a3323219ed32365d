// Wireless M-Bus telegrams taken apart per second: the link layer, the
// transport layer, decryption and the records, for a plain telegram,
// security mode 5 (AES-CBC) and mode 7 (two CMAC key derivations, the MAC,
// AES-CBC), against the wired decoder on a long frame with the same
// records.

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "proto/mbus/decode.hpp"
#include "proto/wmbus/telegram.hpp"

namespace {

using namespace korvane;

std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

constexpr wmbus::AESKey kKey = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11};
constexpr wmbus::AESKey kKey7 = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// The published examples of mode 5 with a short TPL header and of mode 7,
// both of meter 12345678, and the mode 5 example's plaintext as a plain
// telegram and as a wired long frame.
constexpr std::string_view kMode5 =
    "2E4493157856341233037A2A0020255923C95AAA26D1B2E7493B013EC4A6F6D3529B520EDFF0EA6DEFC99D6D69EBF"
    "3";
constexpr std::string_view kMode7 =
    "530824484433221103378E80753A63665544330A31900F002C25B30A0000AF5D74DF73A600D97278563412931533"
    "0375002007109058475F4BC91DF878B80A1B0F98B629024AAC727942BFC549233C0140829B93";
constexpr std::string_view kPlain =
    "2E4493157856341233037A2A0000002F2F0C1427048502046D32371F1502FD1700002F2F2F2F2F2F2F2F2F2F2F2F2"
    "F";
constexpr std::string_view kWired =
    "682D2D68080172785634129315330"
    "32A000000"
    "2F2F0C1427048502046D32371F1502FD1700002F2F2F2F2F2F2F2F2F2F2F2F2F0016";

void decodeTelegrams(benchmark::State& state, std::string_view telegram, const wmbus::AESKey& key) {
  wmbus::KeyRing keys;
  keys.add("12345678", key);
  wmbus::DecodeState decoder{.Keys = &keys, .Formats = {}};
  const auto bytes = hex(telegram);
  for (auto _ : state) {
    auto link = wmbus::readLinkFrame(bytes);
    auto t = wmbus::decodeTelegram(*link, decoder);
    if (!t || t->Result != wmbus::Outcome::Decoded) {
      state.SkipWithError("the telegram did not decode");
      break;
    }
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TelegramPlain(benchmark::State& state) {
  decodeTelegrams(state, kPlain, kKey);
}
void BM_TelegramMode5(benchmark::State& state) {
  decodeTelegrams(state, kMode5, kKey);
}
void BM_TelegramMode7(benchmark::State& state) {
  decodeTelegrams(state, kMode7, kKey7);
}

// The wired decoder on the same records, for comparison.
void BM_WiredLongFrame(benchmark::State& state) {
  auto frame = hex(kWired);
  // The length and checksum of the frame as built above.
  frame[1] = frame[2] = static_cast<uint8_t>(frame.size() - 6);
  uint8_t sum = 0;
  for (size_t i = 4; i + 2 < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame[frame.size() - 2] = sum;
  for (auto _ : state) {
    auto decoded = mbus::DecodeFrame(frame);
    if (!decoded || !*decoded) {
      state.SkipWithError("the frame did not decode");
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TelegramPlain);
BENCHMARK(BM_TelegramMode5);
BENCHMARK(BM_TelegramMode7);
BENCHMARK(BM_WiredLongFrame);

}  // namespace

BENCHMARK_MAIN();
