// poll: reads configured devices at an interval and publishes the readings to
// NATS, MQTT or both.

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "base/text.hpp"
#include "cli/command_line.hpp"
#include "cmd/buildinfo.hpp"
#include "cmd/commands.hpp"
#include "cmd/factory.hpp"
#include "cmd/read_output.hpp"
#include "install_paths.hpp"
#include "poll/run.hpp"

namespace korvane::cmd {

namespace {

// The first part of the help text stops in mid-sentence after "Profiles are loaded from", because
// help() puts the two profile directories there. A new paragraph therefore belongs above that last
// line or in the second part.
constexpr std::string_view aboutText =
    "Continuously read device values at a configured interval and publish\n"
    "results to NATS or MQTT. Runs as a foreground daemon; stops on\n"
    "SIGINT/SIGTERM, delivering what it can of the messages it holds.\n"
    "SIGHUP reads the config again: when it is good, the devices are read\n"
    "by it from then on and the held messages stay; when it is not, the\n"
    "error is logged and the running config goes on (nats and mqtt settings\n"
    "take effect at the next start). SIGPIPE is ignored; SIGQUIT, SIGKILL\n"
    "and any other signal end poll at once, losing the held messages.\n"
    "\n"
    "Each bus (a serial port, a gateway, a TCP device) is read on its own\n"
    "schedule: a slow or silent bus delays only itself, and ticks it misses\n"
    "are skipped and counted in the summary written once per interval.\n"
    "\n"
    "Use --once to run a single read cycle and exit (useful for testing).\n"
    "Use --dry-run to read devices and display results as a table without\n"
    "connecting to NATS or MQTT (implies --once).\n"
    "\n"
    "Config is a YAML file specifying interval, NATS and/or MQTT connection,\n"
    "and devices.\n"
    "Each device can optionally define extract rules \u2014 or reference a device\n"
    "profile (profile: <name>) \u2014 to pick specific values from decoded M-Bus\n"
    "frames and publish them as individual messages. A BACnet profile (as\n"
    "scan --profile writes it) names the objects to read: leave addresses out.\n"
    "A BACnet device with cov: true is told of changes instead of asked: each\n"
    "object read at its present value or status flags is subscribed to\n"
    "(SubscribeCOV, for cov_lifetime at a time, default 5m, renewed at half of\n"
    "it) and its values are published when they change; what the device will\n"
    "not subscribe is read at the interval. --once and --dry-run read them.\n"
    "Profiles are loaded from\n";

// This goes on with the sentence help() fills in. It opens with "(packaged)", which describes the
// directory named just before it, so the packaged directory has to be inserted last. The field
// list is aligned by hand: names start after 2 spaces and their text after 13 columns.
constexpr std::string_view aboutTextAfterDirs =
    "(packaged); use --profile-dir for additional locations.\n"
    "\n"
    "Devices sharing the same URI use a single connection per cycle (port\n"
    "opened once, not per device). Each address is read individually \u2014\n"
    "failed reads are logged and skipped without affecting other addresses.\n"
    "\n"
    "Config fields:\n"
    "  interval   Polling interval (e.g. 30s, 5m; default 5m; at least 10ms\n"
    "             unless --once or --dry-run)\n"
    "  delay      Delay between reads on the same port (e.g. 2s for M-Bus)\n"
    "  nats       NATS server: url (several comma-separated: the next is taken\n"
    "             when one fails or hangs), creds, nkey, user, password,\n"
    "             hold_limit, ping_interval (default 10s; a server that misses\n"
    "             two pings is left), ack_wait (default 10s: what the server\n"
    "             has not confirmed by then is sent again), jetstream (true: a\n"
    "             message counts as delivered once a stream stored it), stream\n"
    "             (with jetstream: the stream that must store them, checked at\n"
    "             start-up)\n"
    "  mqtt       MQTT broker: url (mqtt://host:1883, mqtts://host:8883; several\n"
    "             comma-separated are tried in turn), client_id (default\n"
    "             korvane-<hostname>-<config file name>), user, password (empty:\n"
    "             $MQTT_PASSWORD), ca_file, cert_file, key_file, qos (0 or 1,\n"
    "             default 1), keepalive (default 15s), status_topic (default\n"
    "             korvane/<client_id>/status: \"online\" retained while running,\n"
    "             \"offline\" retained as last will and on exit), hold_limit,\n"
    "             homeassistant (true: every published value becomes a sensor in\n"
    "             Home Assistant by MQTT discovery), homeassistant_prefix\n"
    "             (default homeassistant).\n"
    "             With mqtt only, poll publishes to MQTT; with both, to both.\n"
    "             Presence messages are retained. Use \"/\" in MQTT topics.\n"
    "  metrics    Prometheus metrics: listen (e.g. 127.0.0.1:9464; off when\n"
    "             absent), served at /metrics: pass durations and missed ticks\n"
    "             per bus, reads, up and last success per device, messages\n"
    "             published, confirmed, resent and dropped, the outbox and the\n"
    "             links. Passwords are masked.\n";

// The word after the @ and the name of the file under /etc/korvane are the same in these commands;
// change one in the example and the other has to follow.
constexpr std::string_view systemdText =
    "  sudo cp poll.yaml /etc/korvane/mysite.yaml\n"
    "  sudo systemctl enable --now korvane-poll@mysite\n"
    "  sudo systemctl reload korvane-poll@mysite    # after editing mysite.yaml\n"
    "Under systemd poll reports ready once it runs ($NOTIFY_SOCKET) and tells\n"
    "the watchdog it is well while every bus makes progress ($WATCHDOG_USEC).\n";

// The help names the directories this build searches, from its install prefix.
cli::HelpText help() {
  // Joined once, on the first call. Being static, the text outlives help(), so the returned
  // HelpText may refer to it without owning it. Only the short first string is a format; the long
  // texts are arguments, so a brace written in them would be printed as it stands.
  static const std::string about =
      fmt::format("{}{} (overrides) and {}\n{}", aboutText, installpaths::profileOverrideDir,
                  installpaths::packagedProfileDir, aboutTextAfterDirs);
  return {.synopsis = "--config <path> [--once] [--dry-run]",
          .about = about,
          .examples = systemdText,
          .section = "Systemd"};
}

}  // namespace

// Collects and checks the options, then leaves the polling to poll::Run. The order matters:
// options are bound to opts, Parse fills them, the checks read them, and only then is the mode
// settled. A wrong call returns a usage error before poll::Run is entered.
Result<> runPoll(std::span<const std::string> args, const cli::Streams& streams) {
  poll::Options opts;
  cli::CommandLine line("poll", help(), args, streams);
  cli::FlagSet& fs = line.Flags();
  // Each option is tied to a field of opts, which Parse writes, so opts is declared before the
  // command line and must outlive the parsing. The empty default is also what the check below
  // takes as "not given", so --config with an empty value is refused like a missing one.
  fs.StringVar(opts.config, "config", "", "path to poll config YAML");
  fs.BoolVar(opts.dryRun, "dry-run", false,
             "read devices but print table instead of publishing to NATS");
  fs.BoolVar(opts.once, "once", false, "run a single cycle and exit");
  fs.StringVar(opts.profileDir, "profile-dir", "",
               "additional dir(s) for device profiles; comma-separated; takes precedence over "
               "system dirs");
  // TRY leaves at once with a parse error. Otherwise there are two cases: no list at all means
  // help was asked for, which ends in success without needing --config; a list holds the words
  // that are not options.
  const auto operands = TRY(line.Parse());
  if (!operands) return {};
  // Everything poll needs comes through options, so a stray word is refused rather than ignored.
  // `poll site.yaml` fails here and names the word, before the missing --config is noticed.
  if (!operands->empty()) {
    return fail(usageErrorf("unexpected arguments: {}", formatList(*operands)));
  }
  if (opts.config.empty()) return fail(usageErrorf("--config <path> is required"));
  // This has to follow Parse, as dryRun holds its default of false until then. --dry-run alone
  // gives once = true as well, while --once alone leaves dryRun false.
  if (opts.dryRun) opts.once = true;
  opts.build = {buildinfo::version, buildinfo::commit};

  // poll::Run gets its clients and time budgets through these two functions, so it need not know
  // the scheme table. The lambda is there because a pointer to newClient would lose the default
  // argument: a call with only a URI fills in clientSchemes(). A scheme without a row becomes an
  // error when the function is called, not here.
  const poll::ClientSource clients{
      [](const proto::DeviceURI& uri) { return newClient(uri); },
      perSpecTimeout,
  };
  // The result goes back unwrapped, so a usage error that comes out of Run keeps its kind, and
  // with it the exit status 2.
  return poll::Run(opts, streams, clients);
}

}  // namespace korvane::cmd
