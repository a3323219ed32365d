// set-address: gives one M-Bus meter a new primary address. The meter is
// chosen by its secondary address (selected, then changed at address 253)
// or by its current primary address (checked, then changed at that very
// address, so that a meter selected earlier is left alone). A new address
// where a meter answers already is refused, for two meters at one address
// answer over each other; after the change the meter must answer at its
// new address, and no longer at its old one.

#include "cmd/set_address.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/text.hpp"
#include "cli/command_line.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/commands.hpp"
#include "cmd/mbus_open.hpp"
#include "proto/mbus/frames.hpp"
#include "proto/mbus/link_uri.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

constexpr int64_t noPrimary = -1;
constexpr int64_t maxPrimary = 250;

const cli::HelpText help{
    .synopsis = "<mbus-uri> [flags]",
    .about =
        "Re-address an M-Bus device by selecting it (by secondary or primary address)\n"
        "and assigning a new primary address.\n"
        "\n"
        "With --primary the change is sent to the device's current primary address,\n"
        "so it reaches that device only, even when another one is selected.\n",
    .examples =
        "  korvane set-address 'mbus+rtu:///dev/ttyS1?baud=2400&parity=E' --secondary 12345678 "
        "--new-primary 5\n"
        "  korvane set-address 'mbus+rtu:///dev/ttyS1?baud=2400&parity=E' --secondary "
        "12345678.SEC.10.02 --new-primary 5\n"
        "  korvane set-address 'mbus+rtu:///dev/ttyS1?baud=2400&parity=E' --primary 61 "
        "--new-primary 5\n",
};

struct SetAddressOptions {
  std::string secondary;
  int64_t primary = noPrimary;
  int64_t newPrimary = 0;
  bool force = false;
};

Result<> checkOptions(const SetAddressOptions& opt) {
  if (opt.newPrimary < 1 || opt.newPrimary > maxPrimary) {
    return fail(usageErrorf("--new-primary must be 1-250"));
  }
  if (opt.secondary.empty() && opt.primary < 0) {
    return fail(usageErrorf("either --secondary or --primary is required to select the device"));
  }
  if (opt.primary > maxPrimary) return fail(usageErrorf("--primary must be 0-250"));
  if (opt.secondary.empty() && opt.primary == opt.newPrimary) {
    return fail(usageErrorf("the meter is at primary address {} already", opt.primary));
  }
  return {};
}

// The dotted secondary address of the --secondary value, parsed.
Result<std::pair<std::string, mbus::SecondaryAddr>> parseSecondaryFlag(std::string_view text) {
  auto dotted = normalizeSecondaryFlag(text);
  if (!dotted) return fail(usageError(wrapf(dotted.error(), "invalid secondary address")));
  auto secondary = mbus::ParseSecondary(*dotted);
  if (!secondary) return fail(usageError(wrapf(secondary.error(), "parse secondary")));
  return std::pair(std::move(*dotted), *secondary);
}

// The pause of one inter-frame gap after an E5 that is about to be relied
// on. On a serial line several meters answering at once show as further
// bytes in that time: then the E5 speaks for more than the one meter meant.
Result<bool> answeredAlone(mbus::Client& client, const Context& ctx) {
  const Duration gap = client.InterFrameGap();
  if (gap <= Duration::zero()) return true;  // a gateway cannot show it
  auto more = client.ReadAck(ctx.withTimeout(gap));
  if (more) return false;
  if (more.error().is(errDeadlineExceeded)) return true;
  return fail(more.error());
}

Result<> selectBySecondary(mbus::Client& client, const Context& ctx, std::ostream& err,
                           const std::string& dotted, const mbus::SecondaryAddr& secondary) {
  err << fmt::format("Selecting device by secondary address: {}\n", dotted) << std::flush;
  auto acked = client.SelectDevice(ctx, secondary);
  if (!acked) return fail(wrapf(acked.error(), "select"));
  if (!*acked) return fail(errorf("no device responded to secondary address {}", dotted));
  err << "Device selected (E5 ack received)\n" << std::flush;
  if (!TRY(answeredAlone(client, ctx))) {
    return fail(
        errorf("more than one device matches secondary address {}; give the full ID.MFR.VER.MED "
               "(korvane scan <uri> --secondary lists them)",
               dotted));
  }
  return {};
}

// Nothing may answer at the address the meter is to take.
Result<> checkFree(mbus::Client& client, const Context& ctx, std::ostream& err, uint8_t a,
                   Duration wait) {
  err << fmt::format("Checking that primary address {} is free...\n", a) << std::flush;
  switch (client.ProbeAddress(ctx.withTimeout(wait), a)) {
    case mbus::ProbeNone:
      return {};
    case mbus::ProbeFound:
      return fail(
          errorf("address {} is taken: a meter answered there; choose a free address "
                 "(korvane scan lists them) or pass --force",
                 a));
    case mbus::ProbeCollision:
      return fail(
          errorf("address {} is taken: several meters answered there; choose a free "
                 "address (korvane scan lists them) or pass --force",
                 a));
    case mbus::ProbeError:
      break;
  }
  return fail(
      errorf("could not probe primary address {}: the line failed; check the port and "
             "its settings (korvane diagnose)",
             a));
}

// After the change: the meter at its new address alone, and gone from its
// old one when that is known. What went wrong decides the advice.
Result<> confirmMove(mbus::Client& client, const Context& ctx, std::ostream& err, uint8_t to,
                     std::optional<uint8_t> from, Duration wait) {
  err << fmt::format("Verifying at new address {}...\n", to) << std::flush;
  const mbus::ProbeResult atNew = client.ProbeAddress(ctx.withTimeout(wait), to);
  if (atNew == mbus::ProbeCollision) {
    return fail(
        errorf("more than one device now answers at primary address {}; give one of them another "
               "address with --secondary",
               to));
  }
  const bool stayed = from && client.ProbeAddress(ctx.withTimeout(wait), *from) != mbus::ProbeNone;
  if (atNew == mbus::ProbeFound && !stayed) {
    err << fmt::format("Success: device now responds at primary address {}\n", to);
    return {};
  }
  if (atNew == mbus::ProbeFound) {
    return fail(
        errorf("a meter answers at {}, but one still answers at {} too: the change may "
               "have reached another meter; run korvane scan to see the bus",
               to, *from));
  }
  if (stayed) {
    return fail(
        errorf("the meter did not take address {}: it still answers at {}; it may not "
               "allow re-addressing over the bus (see its manual)",
               to, *from));
  }
  return fail(
      errorf("no meter answers at the new address {} after the change; it may need a "
             "few seconds or a power cycle: korvane scan --secondary shows where it is",
             to));
}

Result<> checkAtPrimary(mbus::Client& client, const Context& ctx, std::ostream& err, uint8_t a) {
  err << fmt::format("Verifying device at primary address {}\n", a) << std::flush;
  if (auto sent = client.SendShort(ctx, mbus::cSndNke, a); !sent) {
    return fail(wrapf(sent.error(), "SND_NKE to {}", a));
  }
  auto acked = client.ReadAck(ctx);
  if (!acked) return fail(wrapf(acked.error(), "no E5 ack from primary address {}", a));
  if (!*acked) return fail(errorf("no E5 ack from primary address {}", a));
  err << "Device responded (E5 ack)\n" << std::flush;
  if (!TRY(answeredAlone(client, ctx))) {
    return fail(
        errorf("more than one device answers at primary address {}; choose one with --secondary "
               "(korvane scan <uri> --secondary lists them)",
               a));
  }
  return {};
}

}  // namespace

Result<std::string> normalizeSecondaryFlag(std::string_view text) {
  const auto parts = std::count(text.begin(), text.end(), '.') + 1;
  if (parts == 1) {
    if (text.size() != 8)
      return fail(errorf("secondary ID must be 8 digits (got {})", quote(text)));
    return std::string(text) + ".FFFF.FF.FF";
  }
  if (parts == 4) return std::string(text);
  return fail(errorf("expected ID or ID.MFR.VER.MED (got {})", quote(text)));
}

Result<> runSetAddress(std::span<const std::string> args, const cli::Streams& streams) {
  cli::CommandLine line("set-address", help, args, streams);
  cli::FlagSet& fs = line.Flags();
  SetAddressOptions opt;
  fs.StringVar(opt.secondary, "secondary", "",
               "Secondary address to select (ID or ID.MFR.VER.MED)");
  fs.IntVar(opt.primary, "primary", noPrimary,
            "Primary address to select (0-250, alternative to --secondary)");
  fs.IntVar(opt.newPrimary, "new-primary", 0, "New primary address to assign (1-250)");
  fs.BoolVar(opt.force, "force", false,
             "Assign the new address even when a meter answers there already");
  const auto operands = TRY(line.Parse());
  if (!operands) return {};
  if (operands->empty()) return fail(line.Missing("URI required"));
  TRY(checkOptions(opt));
  const int newPrimary = static_cast<int>(opt.newPrimary);
  // A wrong --secondary is refused before the bus is touched.
  std::optional<std::pair<std::string, mbus::SecondaryAddr>> secondary;
  if (!opt.secondary.empty()) secondary = TRY(parseSecondaryFlag(opt.secondary));

  const proto::DeviceURI uri = TRY(parseDeviceURI(operands->front()));
  const auto client = TRY(openMBus(uri));
  const CloseOnExit closer(*client);
  // Each probe waits for its answer as long as the URI says; a free address
  // and a meter gone from its old one take that wait in full.
  const Duration wait = mbus::timeoutParam(uri);
  const Context ctx = Context::background().withTimeout(10s + 3 * wait);
  std::ostream& err = streams.err;
  const auto target = static_cast<uint8_t>(newPrimary);
  std::optional<uint8_t> from;
  if (!secondary) from = static_cast<uint8_t>(opt.primary);

  if (!opt.force) TRY(checkFree(*client, ctx, err, target, wait));
  if (secondary) {
    TRY(selectBySecondary(*client, ctx, err, secondary->first, secondary->second));
  } else {
    TRY(checkAtPrimary(*client, ctx, err, *from));
  }
  err << fmt::format("Setting new primary address to {}...\n", newPrimary) << std::flush;
  auto changed = secondary ? client->SetPrimaryAddress(ctx, newPrimary)
                           : client->SetPrimaryAddressAt(ctx, *from, newPrimary);
  if (!changed) return fail(wrapf(changed.error(), "set-address"));
  TRY(ctx.sleep(client->InterFrameGap()));
  return confirmMove(*client, ctx, err, target, from, wait);
}

}  // namespace korvane::cmd
