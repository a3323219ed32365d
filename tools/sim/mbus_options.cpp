/*
 * Turns the command line of the M-Bus simulator into Options, and meter specs into Meter objects.
 * Specs from --meter, from the lines of a --meters file and from the built-in defaults all go
 * through parseMeter, which fills a MeterConfig key by key and hands it to Meter::make for the
 * final checks. The first error ends parsing and travels up as a Result, gaining the spec, and for
 * a file the path and line number, on the way.
 */
#include "sim/mbus_options.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"

namespace korvane::sim::mbus {

namespace {

// Limit for both primary and answer-a. It keeps out 253, 254 and 255, which the bus treats as the
// selected meters and the two broadcasts.
constexpr uint8_t maxPrimary = 250;

// Empty parts are kept, so "a,,b" gives three parts and an empty string gives one. The parts are
// views into s, whose text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t pos = 0;;) {
    const size_t end = s.find(sep, pos);
    // For the last part end is npos and the count far too large; substr cuts it at the end of the
    // string.
    parts.push_back(s.substr(pos, end - pos));
    if (end == std::string_view::npos) return parts;
    pos = end + 1;
  }
}

// Rejects signs as well as letters: "+1234567" has the eight characters an id needs but is not all
// digits.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A captured frame: hexadecimal byte pairs separated by white space.
Result<Bytes> readHexFrame(const std::string& path) {
  const std::string text = TRY(platform::readFile(path));
  std::istringstream in(text);
  Bytes bytes;
  for (std::string tok; in >> tok;) {
    auto b = parseUint(tok, 16, 8);
    // The length test is needed besides the parse, since a lone digit such as 5 is a valid number
    // but not a byte pair.
    if (tok.size() != 2 || !b)
      return fail(errorf("{}: {} is not a hexadecimal byte", path, quote(tok)));
    bytes.push_back(static_cast<uint8_t>(*b));
  }
  // Only the bytes are checked here; Meter::make checks that they form a long frame.
  return bytes;
}

// The key is passed in only for the error text, so that ver and med can share this.
Result<uint8_t> hexByte(std::string_view key, std::string_view v) {
  auto n = parseUint(v, 16, 8);
  if (!n) return fail(errorf("{} must be a hexadecimal byte (00-FF), got {}", key, quote(v)));
  return static_cast<uint8_t>(*n);
}

Result<Profile> parseProfile(std::string_view v) {
  if (v == "heat") return Profile::Heat;
  if (v == "water") return Profile::Water;
  if (v == "electricity") return Profile::Electricity;
  return fail(errorf("profile must be heat, water or electricity, got {}", quote(v)));
}

// Sets one key of a meter's configuration.
Result<> setKey(MeterConfig& c, std::string_view key, std::string_view v, bool& hasID,
                const std::string& baseDir) {
  // Each value is checked before the meter is built, and a key given twice simply overwrites the
  // earlier value in most branches. A new key needs a branch here and an entry in usageText().
  if (key == "primary") {
    auto n = parseUint(v, 10, 8);
    if (!n || *n > maxPrimary) return fail(errorf("primary must be 0-250, got {}", quote(v)));
    c.primary = static_cast<uint8_t>(*n);
  } else if (key == "id") {
    if (v.size() != 8 || !allDigits(v)) {
      return fail(errorf("id must be 8 decimal digits, got {}", quote(v)));
    }
    // The test above makes value() succeed, and the largest id, 99999999, fits in 32 bits.
    c.id = static_cast<uint32_t>(parseUint(v).value());
    // Recorded apart from the number because 00000000 is a valid id, so c.id cannot show whether
    // one was given.
    hasID = true;
  } else if (key == "man") {
    // mfrCode returns nullopt for a bad code, the same state as a key not given, so it has to be
    // caught here or the default would quietly apply.
    c.mfr = mfrCode(v);
    if (!c.mfr) return fail(errorf("man must be 3 letters A-Z, got {}", quote(v)));
  } else if (key == "ver") {
    c.version = TRY(hexByte(key, v));
  } else if (key == "med") {
    c.medium = TRY(hexByte(key, v));
  } else if (key == "profile") {
    c.profile = TRY(parseProfile(v));
  } else if (key == "frame") {
    std::filesystem::path p(v);
    // With baseDir /tmp/bus, frame=a.hex is read from /tmp/bus/a.hex. Absolute paths are used as
    // they are, and with an empty baseDir a relative path is resolved against the working
    // directory.
    if (p.is_relative() && !baseDir.empty()) p = std::filesystem::path(baseDir) / p;
    c.frame = TRY(readHexFrame(p.string()));
  } else if (key == "baud") {
    auto n = parseInt(v, 10, 32);
    if (!n || *n <= 0) return fail(errorf("baud must be a positive number, got {}", quote(v)));
    c.baud = static_cast<int>(*n);
  } else if (key == "telegrams") {
    auto n = parseUint(v, 10, 8);
    // The word is tested before the parse result, which holds no number for "endless" and would
    // otherwise lead to the range error.
    if (v == "endless") {
      c.endless = true;
    } else if (!n || *n < 1 || *n > 16) {
      return fail(errorf("telegrams must be 1-16 or endless, got {}", quote(v)));
    } else {
      c.telegrams = static_cast<int>(*n);
    }
  } else if (key == "answer-a") {
    auto n = parseUint(v, 10, 8);
    if (!n || *n > maxPrimary) return fail(errorf("answer-a must be 0-250, got {}", quote(v)));
    // Address 0 is a real choice here; only an unset answerA makes the meter answer with its own
    // primary address.
    c.answerA = static_cast<uint8_t>(*n);
  } else if (key == "readdress") {
    if (v != "apply" && v != "ignore") {
      return fail(errorf("readdress must be apply or ignore, got {}", quote(v)));
    }
    c.keepsAddress = v == "ignore";
  } else if (key == "stop") {
    if (v != "1" && v != "2") return fail(errorf("stop must be 1 or 2, got {}", quote(v)));
    c.stopBits = v == "2" ? platform::StopBits::Two : platform::StopBits::One;
  } else {
    return fail(errorf("unknown key {}", quote(key)));
  }
  return {};
}

Result<MeterConfig> parseMeterConfig(std::string_view spec, const std::string& baseDir) {
  MeterConfig c;
  bool hasID = false;
  // A comma always ends an item, so no value, a frame path included, can contain one. An empty
  // item, as after a trailing comma, is refused below for lacking an equals sign.
  for (std::string_view item : split(spec, ',')) {
    // The one key without a value, so it has to be handled before the search for an equals sign.
    if (item == "nodata") {
      c.noData = true;
      continue;
    }
    // Splits at the first equals sign only, so a file name after frame= may contain further ones.
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      return fail(errorf("{} is not key=value", quote(item)));
    }
    TRY(setKey(c, item.substr(0, eq), item.substr(eq + 1), hasID, baseDir));
  }
  if (!hasID) return fail(Error("id is required"));
  return c;
}

// Port 0 is accepted and passed on as a value, distinct from --tcp not being given at all.
Result<uint16_t> parsePort(std::string_view v) {
  auto n = parseUint(v, 10, 16);
  if (!n) return fail(errorf("--tcp needs a port number (0 for any), got {}", quote(v)));
  return static_cast<uint16_t>(*n);
}

}  // namespace

Result<Meter> parseMeter(std::string_view spec, const std::string& baseDir) {
  auto config = parseMeterConfig(spec, baseDir);
  // A failed parse is turned into a failed meter, so both kinds of error get the spec added in the
  // one place below.
  auto meter = config ? Meter::make(*config) : fail(config.error());
  if (!meter) return fail(wrapf(meter.error(), "meter {}", quote(spec)));
  return meter;
}

Result<std::vector<Meter>> loadMeterFile(const std::string& path) {
  const std::string text = TRY(platform::readFile(path));
  const std::string baseDir = std::filesystem::path(path).parent_path().string();
  std::vector<Meter> meters;
  int lineNo = 0;
  for (std::string_view line : split(text, '\n')) {
    // Counted before blank and comment lines are skipped, so the number in an error message is the
    // line's place in the file.
    ++lineNo;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    // The length is last + 1 - first: with two leading blanks and the last character at index 5 it
    // is 4. Trimming also drops the carriage return of a CRLF line, which would otherwise end up
    // in the last value.
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    auto meter = parseMeter(line, baseDir);
    if (!meter) return fail(wrapf(meter.error(), "{} line {}", path, lineNo));
    meters.push_back(std::move(*meter));
  }
  return meters;
}

std::vector<Meter> defaultMeters() {
  std::vector<Meter> meters;
  // These specs are constants that must stay valid, since value() is called without a check. The
  // usage text lists the same addresses and ids and has to change with them.
  for (const char* spec :
       {"primary=1,id=10000001,profile=heat", "primary=2,id=10000002,profile=water",
        "primary=3,id=10000003,profile=electricity"}) {
    meters.push_back(parseMeter(spec).value());
  }
  return meters;
}

Result<Options> parseOptions(std::span<char* const> args) {
  Options o;
  bool anyMeters = false;
  // Starts at element 0, so args must hold options only, without a program or device name before
  // them.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // --name=value and --name value alike.
    std::optional<std::string_view> inlineValue;
    // Only the first equals sign counts: --meter=primary=5,id=12345678 leaves --meter as the name
    // and the rest as the value.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // Takes the inline value or else moves i on to the next argument, which the loop then does not
    // read as an option. Call it at most once per option, as a second call could consume another
    // argument.
    auto value = [&]() -> Result<std::string_view> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return fail(errorf("{} needs a value", arg));
      return std::string_view(args[++i]);
    };

    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after this, so a bad option later on the line still makes the whole call
      // fail.
      o.help = true;
    } else if (arg == "--rtu") {
      o.rtu = true;
    } else if (arg == "--log") {
      o.log = true;
    } else if (arg == "--echo") {
      o.echo = true;
    } else if (arg == "--tcp") {
      o.tcpPort = TRY(parsePort(TRY(value())));
    } else if (arg == "--delay") {
      const std::string_view v = TRY(value());
      auto d = parseDuration(v);
      // Zero is allowed and means no pause; only negative durations are refused.
      if (!d || *d < Duration::zero()) {
        return fail(errorf("--delay needs a duration such as 5ms, got {}", quote(v)));
      }
      o.delay = *d;
    } else if (arg == "--cut-after") {
      const std::string_view v = TRY(value());
      auto n = parseInt(v, 10, 32);
      if (!n || *n < 1)
        return fail(errorf("--cut-after needs a number of answers, got {}", quote(v)));
      o.cutAfter = static_cast<int>(*n);
    } else if (arg == "--meter") {
      o.meters.push_back(TRY(parseMeter(TRY(value()))));
      anyMeters = true;
    } else if (arg == "--meters") {
      auto file = TRY(loadMeterFile(std::string(TRY(value()))));
      // Appends, so repeated --meter and --meters options add up, in the order given.
      std::move(file.begin(), file.end(), std::back_inserter(o.meters));
      // Set even when the file holds nothing but comments: the bus then stays empty instead of
      // getting the default meters.
      anyMeters = true;
    } else {
      // Quotes args[i] and not arg, which may have lost its =value part above.
      return fail(errorf("unknown option {}", quote(args[i])));
    }
  }
  // Without a TCP port the pseudo-terminal is the only way to reach the bus. Given together, --rtu
  // and --tcp serve both.
  if (!o.tcpPort) o.rtu = true;
  if (!anyMeters) o.meters = defaultMeters();
  return o;
}

std::string usageText() {
  // The limits and defaults in this text are typed by hand and must follow the checks above and
  // the defaults in the meter code. Inside the literal a closing parenthesis must not be directly
  // followed by a double quote, which would end it.
  return R"(Usage: korvane-sim mbus [options]

A simulated M-Bus (EN 13757-2/-3) with several meters, on a pseudo-terminal
and/or behind a transparent TCP gateway on 127.0.0.1. It prints where it
listens, one line each ("listening rtu /dev/pts/7", "listening tcp
127.0.0.1:40123"), and runs until SIGINT or SIGTERM.

Options:
  --rtu             serve the bus on a pseudo-terminal (the default without --tcp)
  --tcp PORT        serve the bus as a gateway on 127.0.0.1:PORT (0: any free
                    port); one client at a time, further ones are closed at once
  --meter SPEC      put a meter on the bus (repeatable; see below)
  --meters FILE     put the meters of FILE on the bus, one SPEC per line (lines
                    starting with # are comments); relative frame paths are
                    taken from the file's directory
  --delay DURATION  pause before each answer (default 5ms)
  --echo            the line sends every byte of the master straight back, as
                    many level converters do (on the pty and behind the gateway)
  --cut-after N     the gateway closes a client's connection after N answers,
                    as gateways do that drop long or idle sessions
  --log             write every frame received and sent, and every byte thrown
                    away, to stderr with a timestamp
  -h, --help        show this text

A meter SPEC is a comma-separated list of key=value:
  id=NNNNNNNN       identification number, 8 decimal digits (required)
  primary=N         primary address 0-250 (default 0)
  man=ABC           manufacturer, 3 letters (default KRV, or the frame's)
  ver=HH            version, hexadecimal (default 01, or the frame's)
  med=HH            medium, hexadecimal (default from the profile, or the frame's)
  profile=NAME      the records it answers with (default heat):
                      heat         energy, volume, energy at the due date, the
                                   due date, flow and return temperature,
                                   temperature difference, power, flow, time
                      water        volume, flow, volume at the due date, the
                                   due date, time
                      electricity  energy, power, power and voltage of each of
                                   the three phases, time
  frame=FILE        answer with a captured long frame instead (hexadecimal bytes,
                    as in tests/data/mbus-frames/meters); its A field and, for CI
                    72, its id, manufacturer, version, medium and access number
                    are those of this meter
  baud=N            hear the master only while the line runs at N baud
  stop=1|2          hear the master only at this number of stop bits
  nodata            acknowledge, but never answer a data request
  telegrams=N       answer in N telegrams (1-16): each but the last ends with
                    DIF 1F ("more records follow"); a request with the frame
                    count bit toggled gets the next one (after the last, the
                    first again), with the bit unchanged the same one again;
                    SND_NKE starts over. The first telegram is the profile's
                    answer, telegram k holds one volume record of k m3.
                    telegrams=endless: every telegram ends with DIF 1F
  answer-a=N        answer data requests with A field N instead of its own
                    primary address, as a stray answer on the bus would
  readdress=ignore  acknowledge a new primary address (SND_UD CI 51) but keep
                    the old one, as meters do that take theirs from a switch
The pseudo-terminal shows its baud rate and stop bits but not parity or data
bits, so only these two can be matched; behind the gateway every meter hears.
Without --meter and --meters the bus carries a heat meter at primary address 1
(id 10000001), a water meter at 2 (10000002) and an electricity meter at 3
(10000003).

What the meters do:
  SND_NKE           E5 from each meter at the address; at 253 from the selected
                    meters, which are deselected; at 254 from all; at 255 from none
  REQ_UD2, REQ_UD1  the variable-data answer RSP_UD (CI 72), telegram by telegram
  SND_UD CI 52      to 253: selection by secondary address; F digits of the id and
                    FFFF, FF of manufacturer, version and medium are wildcards;
                    matching meters answer E5 and from then on at 253, the others
                    are deselected
  SND_UD CI 51      with the record 01 7A NN: the meter takes primary address NN;
                    any other SND_UD is only acknowledged
Meters answer a few bit times apart and a space wins on the bus, so when several
answer at once the master receives garbled bytes, as on a real bus.

Example:
  korvane-sim mbus --tcp 0 --meter primary=5,id=12345678,man=KAM,med=04,profile=heat
)";
}

}  // namespace korvane::sim::mbus
