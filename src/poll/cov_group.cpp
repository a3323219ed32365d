/*
 * Keeps the values of one BACnet/IP port group current through change-of-value subscriptions, and
 * reads at the interval whatever no working subscription covers. Run opens a client and gives it
 * to session, whose loop publishes queued notifications first, then makes a pass if one is due,
 * then renews subscriptions, and otherwise waits for whichever comes first. They share watched_,
 * one entry per object: subscribeDue and heard update it, and covers judges from it whether an
 * address can be left out of a pass. Of the two contexts, `ticks` ends the loops and `reads`
 * governs requests and publishing. After a session Run cancels what is still subscribed, closes
 * the client and starts over unless the service is stopping.
 */
#include "poll/cov_group.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "base/duration.hpp"
#include "poll/metrics.hpp"
#include "poll/ticker.hpp"
#include "proto/bacnet/decoded.hpp"
#include "proto/bacnet/transactor.hpp"
#include "proto/objectref.hpp"

namespace korvane::poll {

namespace {

using namespace std::chrono_literals;

// What cancelling every subscription may take when the group stops.
constexpr Duration cancelLimit = 1s;

// A subscriber process identifier of its own, so that notifications meant
// for another run (or another program on this host) are told apart.
uint32_t freshProcessID() {
  std::random_device random;
  return std::uniform_int_distribution<uint32_t>(1, UINT32_MAX)(random);
}

// Present value and status flags are what a notification carries.
bool coverable(const bacnet::ObjectRef& ref) {
  // A negative index means the whole property. A reference to one array element is left to the
  // interval reads.
  return ref.arrayIndex < 0 &&
         (ref.property == bacnet::propPresentValue || ref.property == bacnet::propStatusFlags);
}

std::string objectName(bacnet::ObjectID id) {
  return bacnet::objectText(id.Type, id.Instance);
}

// Ticks of `interval` from `start` in (after, until].
int64_t ticksBetween(TimePoint start, Duration interval, TimePoint after, TimePoint until) {
  // Whole intervals up to each end, subtracted. With an interval of 10 s, after = 20 s and until =
  // 45 s past the start, that is 4 - 2 = 2, the ticks at 30 and 40. Neither end may lie before
  // `start`, as the division truncates towards zero.
  if (until <= after) return 0;
  return (until - start) / interval - (after - start) / interval;
}

}  // namespace

bool isCOVGroup(const BusGroup& bus) {
  // The emptiness test must come first, as front() on an empty vector is undefined.
  if (bus.ports.empty() || bus.ports.front().uri->Scheme() != "bacnet+ip") return false;
  const auto& jobs = bus.ports.front().jobs;
  // One job asking for subscriptions is enough to bring the whole port here; the other jobs on it
  // are read at the interval.
  return std::any_of(jobs.begin(), jobs.end(),
                     [](const DeviceJob* job) { return job->covLifetime.has_value(); });
}

COVGroup::COVGroup(const CycleEnv& env, const BusGroup& bus, Duration interval, ReadSlots& slots)
    : env_(env),
      bus_(bus),
      port_(bus.ports.front()),
      interval_(interval),
      slots_(slots),
      processID_(freshProcessID()) {
  for (const DeviceJob* job : port_.jobs) {
    if (!job->covLifetime) continue;
    for (const proto::ReadSpec& spec : job->specs) {
      auto ref = bacnet::ParseObjectRef(spec.Object);
      // An address skipped here gets no entry in watchedOf_, which is how readUncovered knows to
      // read it on each pass.
      if (!ref || !coverable(*ref)) continue;
      const bacnet::ObjectID object{ref->type, ref->instance};
      // Addresses naming the same object share one subscription, for instance its present value
      // and its status flags, or the same value wanted by two jobs.
      auto it = std::find_if(watched_.begin(), watched_.end(),
                             [&](const Watched& w) { return w.object == object; });
      if (it == watched_.end()) {
        watched_.push_back(Watched{.object = object, .lifetime = *job->covLifetime});
        it = watched_.end() - 1;
      }
      // The shortest lifetime asked for wins: jobs wanting 600 s and 120 s share a subscription of
      // 120 s.
      it->lifetime = std::min(it->lifetime, *job->covLifetime);
      it->addresses.push_back({.job = job, .spec = &spec, .property = ref->property});
      // Keyed by the address of the spec, so the jobs' spec lists must not change or move while
      // the group lives. The value is an index because watched_ may still grow and move its
      // elements.
      watchedOf_[&spec] = static_cast<size_t>(it - watched_.begin());
    }
  }
}

void COVGroup::missed(GroupProgress& progress, int64_t ticks) {
  progress.Missed(ticks);
  if (env_.metrics) env_.metrics->Missed(bus_.bus, ticks);
}

TimePoint COVGroup::nextSubscription() const {
  // With nothing to watch this stays at the maximum, and the wait in session is then bounded by
  // the tick alone.
  TimePoint next = TimePoint::max();
  for (const Watched& w : watched_) next = std::min(next, w.subscribeAt);
  return next;
}

// Sends a request for each object whose time has come. `retryAt` is when to try again if the
// device does not answer at all.
void COVGroup::subscribeDue(const Context& ctx, bacnet::Client& client, TimePoint retryAt) {
  bool silent = false;
  for (Watched& w : watched_) {
    const TimePoint now = Clock::now();
    if (w.subscribeAt > now) continue;
    // Once one request has shown the device to be lost, the remaining due objects are put off
    // unasked, so that a dead device costs one failed request and not one per object.
    if (silent) {
      w.subscribeAt = retryAt;
      continue;
    }
    const std::string where = fmt::format("{} bacnet/{}", port_.uri->Text(), objectName(w.object));
    const auto subscribed =
        client.SubscribeCOV(ctx, w.object, static_cast<uint32_t>(w.lifetime.count()));
    // Half the lifetime leaves the renewal time for every retry.
    w.subscribeAt = now + w.lifetime / 2;
    if (subscribed) {
      // Both times count from before the request was sent, so the cover assumed here does not
      // outlast the device's own. With a lifetime of 300 s the renewal falls due after 150 s and
      // the cover ends at 300 s.
      w.coveredUntil = now + w.lifetime;
      // Kept across renewals: the time allowed for a first notification runs once per session and
      // does not start afresh with each renewal.
      if (!w.firstConfirmed) w.firstConfirmed = now;
      env_.sink.log.Ok("cov " + where);
      continue;
    }
    // A failed renewal ends the cover at once, even if the earlier subscription has time left, so
    // the next readUncovered includes the object.
    w.coveredUntil.reset();
    // A context that has ended says nothing about the device, so no warning is logged.
    if (ctx.done()) return;
    silent = bacnet::lostDevice(subscribed.error());
    // Other failures keep the renewal time set above, half a lifetime ahead, so a device that
    // refuses is not asked again at each tick.
    if (silent) w.subscribeAt = retryAt;
    env_.sink.log.Warn("cov " + where,
                       fmt::format("korvane poll: cov {}: {} (read at the interval until a "
                                   "subscription takes)\n",
                                   where, subscribed.error()));
  }
}

bool COVGroup::covers(const Watched& w, TimePoint now) const {
  // Past this test firstConfirmed is set, since subscribeDue sets it along with the cover and
  // session clears both together. That makes the dereference below valid.
  if (!w.coveredUntil || *w.coveredUntil <= now) return false;
  // A device notifies at once when it takes a subscription: one interval
  // gives it time to.
  if (w.heard || now - *w.firstConfirmed < interval_) return true;
  const std::string where = fmt::format("{} bacnet/{}", port_.uri->Text(), objectName(w.object));
  env_.sink.log.Warn("cov silent " + where,
                     fmt::format("korvane poll: cov {}: the device took the subscription but "
                                 "sends no notifications (read at the interval instead)\n",
                                 where));
  return false;
}

Counts COVGroup::readUncovered(const Context& ctx, bacnet::Client& client) {
  // One moment for the whole pass, so that all addresses of an object are judged alike, however
  // long the reads take.
  const TimePoint now = Clock::now();
  Counts counts;
  bool firstRead = true;
  for (const DeviceJob* job : port_.jobs) {
    std::vector<proto::ReadSpec> uncovered;
    for (const proto::ReadSpec& spec : job->specs) {
      const auto w = watchedOf_.find(&spec);
      if (w == watchedOf_.end() || !covers(watched_[w->second], now)) uncovered.push_back(spec);
    }
    // A device whose addresses are all covered is not contacted in this pass.
    if (uncovered.empty()) continue;
    counts += pollDeviceAddrs(ctx, env_, client, *port_.uri, *job, uncovered, firstRead);
  }
  return counts;
}

Counts COVGroup::pass(const Context& ctx, bacnet::Client& client, TimePoint nextTick) {
  // Subscribing comes first: an object whose subscription has just failed is then read in this
  // same pass, and one just confirmed is not read needlessly.
  subscribeDue(ctx, client, nextTick);
  return readUncovered(ctx, client);
}

void COVGroup::heard(const Context& reads, bacnet::Client& client, const bacnet::COVNotification& n,
                     GroupProgress& progress) {
  const auto w = std::find_if(watched_.begin(), watched_.end(),
                              [&](const Watched& x) { return x.object == n.object; });
  const std::string& uri = port_.uri->Text();
  if (w == watched_.end()) {
    // One text whatever the object, so that a flood is one counted warning.
    env_.sink.log.Warn("cov stray " + uri,
                       fmt::format("korvane poll: cov {}: a notification for an object poll did "
                                   "not subscribe to (ignored)\n",
                                   uri));
    return;
  }
  // A single notification is proof enough that they get through, whatever properties it carries.
  // It also brings back the cover of an object that covers had given up as silent.
  if (!w->heard) {
    w->heard = true;
    env_.sink.log.Ok(
        [&] { return fmt::format("cov silent {} bacnet/{}", uri, objectName(w->object)); });
  }
  const TimePoint start = Clock::now();
  progress.Began();
  const WallTime at = std::chrono::system_clock::now();
  Counts counts;
  // Values are gathered and published per job, since each job has its own variables; an object
  // watched by two jobs is published for both.
  for (const DeviceJob* job : port_.jobs) {
    std::vector<proto::Value> values;
    for (const auto& [owner, spec, property] : w->addresses) {
      if (owner != job) continue;
      const auto v = std::find_if(n.values.begin(), n.values.end(), [&](const bacnet::COVValue& x) {
        return x.ref.property == property && x.ref.arrayIndex < 0;
      });
      // A property missing from the notification is not a failed read; the address just gets no
      // value this time.
      if (v == n.values.end()) continue;
      env_.sink.log.Ok([&] { return fmt::format("read {} bacnet/{}", uri, spec->Object); });
      values.push_back(proto::Value{
          .Spec = *spec,
          .Bytes = v->raw,
          .Decoded = bacnet::toDecoded(v->values, {n.object.Type, property}),
          .TS = at,
      });
    }
    if (values.empty()) continue;
    counts.ok += static_cast<int>(values.size());
    // A copy, because the job is shared and const while the timestamp belongs to this one message.
    TopicVars vars = job->vars;
    vars.Timestamp = unixSeconds(std::chrono::system_clock::now());
    publishValues(reads, env_, client, *job, vars, std::move(values));
  }
  progress.Ended(counts, Clock::now() - start);
  if (env_.metrics) env_.metrics->Reads(uri, counts.ok, counts.failed, at);
}

Result<> COVGroup::session(const Context& reads, const Context& ticks, bacnet::Client& client,
                           GroupProgress& progress) {
  // Done before the first subscription, as a device may notify the moment it accepts one.
  client.KeepNotifications(processID_);
  // watched_ outlives the connection, so what was learnt in an earlier session is wiped. The
  // minimum time makes each object due in the first pass.
  for (Watched& w : watched_) {
    w.subscribeAt = TimePoint::min();
    w.coveredUntil.reset();
    w.firstConfirmed.reset();
    w.heard = false;
  }
  const TimePoint start = Clock::now();
  const Duration bound = portGroupTimeBound(port_, env_);
  for (TimePoint due = start;;) {
    if (ticks.done()) return {};
    // What came during the last pass or renewal goes out before the next
    // one starts, however close the passes follow each other.
    while (auto n = client.TakeNotification()) heard(reads, client, *n, progress);
    if (Clock::now() >= due) {
      const TimePoint next = nextTick(start, interval_, due);
      // The wait for a slot ends at the next tick. Without one by then this tick is given up and
      // counted as missed.
      if (slots_.Acquire(ticks, next)) {
        progress.Began();
        const TimePoint began = Clock::now();
        const Counts counts = pass(reads.withTimeout(bound), client, next);
        // Given back before the check for a stop, so that the early return does not keep the slot
        // from other groups.
        slots_.Release();
        if (ticks.done()) return {};
        const Duration elapsed = Clock::now() - began;
        progress.Ended(counts, elapsed);
        if (env_.metrics) {
          env_.metrics->Pass(bus_.bus, elapsed);
          env_.metrics->Reads(port_.uri->Text(), counts.ok, counts.failed,
                              std::chrono::system_clock::now());
        }
      } else if (!ticks.done()) {
        missed(progress, 1);
      }
      // As a ticker does: a pass that overran its tick is followed at once
      // by the last tick it overran, and the ticks before that are dropped.
      const TimePoint now = Clock::now();
      // With an interval of 10 s, take a pass due at 10 that ends at 45, so that next is 20. The
      // ticks 20, 30 and 40 were overrun: ticksBetween gives 2 dropped, and due becomes 50 - 10 =
      // 40, already past, so a pass starts at once. Had it ended at 25, nothing would be dropped
      // and due would be 20.
      if (now < next) {
        due = next;
      } else {
        if (const int64_t dropped = ticksBetween(start, interval_, next, now); dropped > 0) {
          missed(progress, dropped);
        }
        due = nextTick(start, interval_, now) - interval_;
      }
      continue;
    }
    // `due` lies ahead at this point. Passing it as the retry time moves a silent device's
    // renewals to the next pass, so this branch cannot spin on them.
    if (nextSubscription() <= Clock::now()) {
      // A renewal between two ticks: one request per object, outside any pass.
      subscribeDue(reads.withTimeout(bound), client, due);
      continue;
    }
    // Waits under `ticks`, so that a stop ends it at once, and no longer than until the next pass
    // or renewal.
    auto n = client.NextNotification(ticks.withDeadline(std::min(due, nextSubscription())));
    if (n) {
      heard(reads, client, *n, progress);
      continue;
    }
    if (ticks.done()) return {};
    // Running out of time only means that a pass or renewal is due. Other errors end the session,
    // and Run then opens the device anew.
    if (!n.error().is(bacnet::errTimeout) && !n.error().is(errDeadlineExceeded)) {
      return fail(wrapf(n.error(), "wait for notifications"));
    }
  }
}

void COVGroup::cancelAll(bacnet::Client& client) {
  // The service may be stopping, its reads cut short already: the
  // cancellations have a short while of their own, so that the device
  // frees the places it keeps for subscribers now, not at their lifetime.
  const Context ctx = Context::background().withTimeout(cancelLimit);
  const TimePoint now = Clock::now();
  for (const Watched& w : watched_) {
    // Objects without a current subscription have nothing to cancel, and asking would use up the
    // short time the others share.
    if (!w.coveredUntil || *w.coveredUntil <= now) continue;
    if (ctx.done()) return;
    discardResult(client.SubscribeCOV(ctx, w.object, std::nullopt),
                  "a subscription not cancelled lapses with its lifetime");
  }
}

void COVGroup::Run(const Context& reads, const Context& ticks, GroupProgress& progress) {
  const proto::DeviceURI& uri = *port_.uri;
  const Duration bound = portGroupTimeBound(port_, env_);
  while (!ticks.done()) {
    auto made = env_.clients.make(uri);
    // The raw pointer is borrowed from `made`, which owns the client and lives until the end of
    // this turn of the loop.
    auto* client = made ? dynamic_cast<bacnet::Client*>(made->get()) : nullptr;
    const TimePoint began = Clock::now();
    Result<> opened = !made     ? fail(made.error())
                      : !client ? fail(errorf("{} is no BACnet device", uri.Text()))
                                : client->Open(reads.withTimeout(bound), uri);
    if (!opened) {
      // A failed opening is reported as a pass of its own, so that the group's progress and counts
      // show the device as offline.
      progress.Began();
      const Counts counts = groupOffline(ticks, env_, port_, opened.error());
      progress.Ended(counts, Clock::now() - began);
      // Ticks are counted from the start of this attempt: with an interval of 60 s, an opening
      // that fails after 75 s is tried again at 120 s.
      discardResult(ticks.sleepUntil(nextTick(began, interval_, Clock::now())),
                    "ended by the service");
      continue;
    }
    env_.sink.log.Ok("open " + uri.Text());
    const Result<> ended = session(reads, ticks, *client, progress);
    // Has to come before Close, since the cancellations travel over the same client.
    cancelAll(*client);
    discardResult(client->Close(), "the device is opened anew or the service stops");
    // session returns success solely when `ticks` is done, so `continue` leads out of the loop
    // here.
    if (ended || ticks.done()) continue;
    env_.sink.log.Warn("open " + uri.Text(),
                       fmt::format("korvane poll: cov {}: {} (connecting again at the next tick)\n",
                                   uri.Text(), ended.error()));
    discardResult(ticks.sleepUntil(nextTick(began, interval_, Clock::now())),
                  "ended by the service");
  }
}

}  // namespace korvane::poll
