/*
 * Turns the telegrams a receiver hears into published readings and tells when a meter falls
 * silent. Run fills the meter table once, then opens the receiver and opens it again after each
 * failure. While it is open, listen alternates between a silence check and a wait for the next
 * telegram, which handle passes to publish for each entry of that meter. The table outlives the
 * single connections, so the time a meter was last heard and its last access number survive a
 * reopening.
 */
#include "poll/receiver_group.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/duration.hpp"
#include "poll/messages.hpp"
#include "poll/metrics.hpp"

namespace korvane::poll {

namespace {

using namespace std::chrono_literals;

constexpr Duration kDefaultSilentAfter = 15min;
// After a receiver failed or could not be opened, the next attempt.
constexpr Duration kReopenPause = 10s;
constexpr Duration kOpenLimit = 10s;

}  // namespace

bool isReceiverGroup(const BusGroup& bus) {
  return !bus.ports.empty() && bus.ports.front().uri->Scheme().starts_with("wmbus+");
}

void ReceiverGroup::presence(const Meter& m, bool online, std::string_view why, WallTime at) {
  if (!m.job->presenceTpl) return;
  TopicVars vars = m.job->vars;
  vars.Timestamp = unixSeconds(std::chrono::system_clock::now());
  const Sink sink{env_.sink.pub, env_.sink.log, m.job->uri.Text()};
  publishPresence(sink, *m.job->presenceTpl, online, why, at, vars, *m.spec);
}

// An online meter still in time can only bring the returned moment forward. With 15 minutes, now
// 10:12 and meters last heard at 10:00 and 10:10, it starts at 10:27 and ends at 10:15. Meters
// already offline are skipped, or each check would announce them again.
TimePoint ReceiverGroup::checkSilence(TimePoint now) {
  TimePoint next = now + silentAfter_;
  for (auto& [id, m] : meters_) {
    const TimePoint due = m.lastHeard + silentAfter_;
    if (m.offline) continue;
    if (due > now) {
      next = std::min(next, due);
      continue;
    }
    m.offline = true;
    const std::string why = fmt::format("not heard for {}", formatDuration(silentAfter_));
    env_.sink.log.Warn("silent " + id, fmt::format("korvane poll: meter {} on {}: {}\n", id,
                                                   m.job->uri.Text(), why));
    presence(m, false, why, std::chrono::system_clock::now());
  }
  return next;
}

void ReceiverGroup::handle(const Context& reads, wmbus::Client& client, const wmbus::Reception& r,
                           GroupProgress& progress) {
  // The second ID is tried only when the first finds no entry, so a telegram is never published
  // under both.
  auto range = meters_.equal_range(r.MeterID());
  if (range.first == range.second) range = meters_.equal_range(r.ID());
  if (range.first == range.second) return;  // a meter nobody asked for
  const TimePoint start = Clock::now();
  progress.Began();
  Counts counts;
  for (auto it = range.first; it != range.second; ++it) {
    counts += publish(reads, client, r, it->second);
  }
  const Duration elapsed = Clock::now() - start;
  progress.Ended(counts, elapsed);
  if (env_.metrics) {
    env_.metrics->Reads(bus_.ports.front().uri->Text(), counts.ok, counts.failed,
                        std::chrono::system_clock::now());
    env_.metrics->Pass(bus_.bus, elapsed);
  }
}

Counts ReceiverGroup::publish(const Context& reads, wmbus::Client& client,
                              const wmbus::Reception& r, Meter& m) {
  const DeviceJob& job = *m.job;
  const std::string where = fmt::format("{} wmbus/{}", job.uri.Text(), m.spec->Secondary);
  // Set before the telegram is judged: one that cannot be decoded still shows that the meter is
  // sending, so it restarts the silence time even though it reports offline presence below.
  m.lastHeard = Clock::now();
  m.offline = false;
  Counts counts;
  const std::string why =
      !r.Got ? r.Got.error().message()
             : (r.Got->Result != wmbus::Outcome::Decoded ? r.Got->Why : std::string());
  if (!why.empty()) {
    ++counts.failed;
    env_.sink.log.Warn("read " + where, fmt::format("korvane poll: read {}: {}\n", where, why));
    presence(m, false, why, r.Heard.At);
    return counts;
  }
  // Meters send each reading more than once: its access number tells.
  if (r.Got->AccessNo && m.lastAccess == r.Got->AccessNo) return counts;
  // Stored only for a decoded telegram. If number 7 fails to decode, a good repeat of 7 is still
  // published; the next 7 after that returns above with zero counts.
  m.lastAccess = r.Got->AccessNo;
  ++counts.ok;
  env_.sink.log.Ok("read " + where);
  const proto::Value value = wmbus::readingOf(*m.spec, r);
  presence(m, true, "", value.TS);
  if (env_.onReading) env_.onReading(reads, client, job, value);
  if (!job.tpl) return counts;
  TopicVars vars = job.vars;
  vars.Timestamp = unixSeconds(std::chrono::system_clock::now());
  const Sink sink{env_.sink.pub, env_.sink.log, job.uri.Text()};
  // The batch template is used only when the device's own messages did not take the reading.
  if (!publishOwnMessages(sink, job, vars, value)) {
    publishBatch(sink, *job.tpl, std::span<const proto::Value>(&value, 1), vars);
  }
  return counts;
}

Result<> ReceiverGroup::listen(const Context& reads, const Context& ticks, wmbus::Client& client,
                               GroupProgress& progress) {
  while (!ticks.done()) {
    const TimePoint next = checkSilence(Clock::now());
    // The wait ends at the next moment a meter could fall silent, so a quiet receiver does not
    // delay the offline message.
    auto r = client.Listen(ticks.withDeadline(next));
    if (!r) {
      // Running into the deadline only means that a silence check is due, and an error while
      // stopping is no failure of the receiver. Both go back to the loop condition.
      if (r.error().is(errDeadlineExceeded) || ticks.done()) continue;
      return fail(r.error());
    }
    if (!*r) {
      // The file ended: what stays to do is telling when meters fall silent.
      while (!ticks.done()) {
        discardResult(ticks.sleepUntil(checkSilence(Clock::now())), "ended by the service");
      }
      return {};
    }
    handle(reads, client, **r, progress);
  }
  return {};
}

void ReceiverGroup::Run(const Context& reads, const Context& ticks, GroupProgress& progress) {
  const PortGroup& port = bus_.ports.front();
  const proto::DeviceURI& uri = *port.uri;
  silentAfter_ = kDefaultSilentAfter;
  if (const auto text = uri.Param("silent_after")) {
    // A silent_after that does not parse or is not above zero leaves the default in place.
    if (const auto d = parseDuration(*text); d && *d > Duration::zero()) silentAfter_ = *d;
  }
  const TimePoint start = Clock::now();
  for (const DeviceJob* job : port.jobs) {
    for (const proto::ReadSpec& spec : job->specs) {
      // Counting from the start gives a meter that is never heard the full silent time before it
      // goes offline. The entries point into the jobs and their specs, which must stay in place
      // while this runs.
      meters_.emplace(
          spec.Secondary,
          Meter{.job = job, .spec = &spec, .lastAccess = {}, .lastHeard = start, .offline = false});
    }
  }
  while (!ticks.done()) {
    Result<> ended = {};
    auto made = env_.clients.make(uri);
    // Points into the object `made` owns, so it is valid for this pass of the loop only.
    auto* client = made ? dynamic_cast<wmbus::Client*>(made->get()) : nullptr;
    if (!made) {
      ended = fail(made.error());
    } else if (client == nullptr) {
      ended = fail(errorf("{} is no receiver", uri.Text()));
    } else if (auto opened = client->Open(reads.withTimeout(kOpenLimit), uri); !opened) {
      ended = fail(wrapf(opened.error(), "open"));
    } else {
      env_.sink.log.Ok("open " + uri.Text());
      ended = listen(reads, ticks, *client, progress);
      discardResult(client->Close(), "the receiver is opened anew or the service stops");
    }
    // listen returns success only once `ticks` is done, so a success leaves the loop here, and
    // just a failure reaches the warning and the pause.
    if (ended || ticks.done()) continue;
    env_.sink.log.Warn("open " + uri.Text(),
                       fmt::format("korvane poll: receiver {}: {} (again in {})\n", uri.Text(),
                                   ended.error(), formatDuration(kReopenPause)));
    discardResult(ticks.sleep(kReopenPause), "ended by the service");
  }
}

}  // namespace korvane::poll
