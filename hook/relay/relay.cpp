/*
 * Runs the plan of nextStep against the real spool. carryOut asks for a step, performs it with the
 * spool, triage, id and response functions, stores the result in Progress and asks again until a
 * stop. The verb handlers read the payload from standard input and start from an empty Progress.
 * publishEvent starts with the spool already found. publishItem writes a request unchanged and
 * wraps an event in a timestamped envelope.
 */
#include "hook/relay/relay.h"

#include "hook/io/io.h"
#include "hook/platform/clock.h"
#include "hook/relay/event.h"
#include "hook/relay/permission.h"
#include "hook/relay/response.h"

namespace zel {

namespace {

// Publishes `payload` as the item of `step` in `directory`.
WriteOutcome publishItem(const Step& step, std::string_view payload, std::string_view directory) {
  // The last argument is true for a request and false for an event, the same split as
  // Step::exclusive: only a request must take a free name.
  if (step.item == Item::request) {
    return publish(payload, directory, step.name, true);
  }
  // The envelope's timestamp is in milliseconds since the epoch, read from the wall clock when the
  // item is published.
  const int64_t milliseconds = epochMilliseconds(wallClockSeconds());
  // The envelope is written in its three pieces: a payload of up to 1 MiB
  // is not copied into a joined buffer first.
  const std::string head = eventEnvelopeHead(milliseconds);
  const std::string_view pieces[] = {head, eventEnvelopeBody(payload), "}"};
  return publishPieces(pieces, directory, step.name, false);
}

}  // namespace

Step carryOut(const Invocation& invocation, std::string_view payload,
              const Environment& environment, Progress progress) {
  for (;;) {
    Step step = nextStep(invocation, payload, progress);
    switch (step.action) {
      case Action::findSpool:
        progress.directory = spoolDirectory(environment);
        progress.spoolSought = true;
        break;
      case Action::triage:
        progress.passesThrough = passesThrough(payload);
        break;
      case Action::countQuota:
        // nextStep gives countQuota, dropAndCount, publish and await only once directory holds a
        // value, so these dereferences always find one.
        progress.overQuota = spoolOverQuota(*progress.directory);
        break;
      case Action::dropAndCount:
        bumpDroppedCounter(*progress.directory);
        progress.dropped = true;
        break;
      case Action::takeId:
        progress.id = itemId(payload);
        progress.idTaken = true;
        break;
      case Action::publish:
        progress.outcomes.push_back(publishItem(step, payload, *progress.directory));
        break;
      case Action::await:
        // Any response is written to standard output inside awaitResponse; the wait's length comes
        // from the invocation.
        awaitResponse(*progress.directory, step.id, invocation.wait.seconds);
        progress.awaited = true;
        break;
      case Action::stop:
        return step;
    }
  }
}

void runEvent(const Invocation& invocation, const Environment& environment) {
  const std::optional<std::string> payload = readStandardInput();
  // Unreadable standard input ends the verb before any step, with nothing written.
  if (!payload) {
    return;
  }
  carryOut(invocation, *payload, environment);
}

void publishEvent(std::string_view named, std::string_view payload, std::string_view directory) {
  Invocation invocation;
  invocation.verb = Verb::event;
  invocation.eventName = named;
  Progress found;
  found.spoolSought = true;
  // With the spool already sought and found, nextStep never asks for findSpool, so the empty
  // Environment passed below is never read.
  found.directory = std::string(directory);
  carryOut(invocation, payload, {}, std::move(found));
}

void runPermission(const Invocation& invocation, const Environment& environment) {
  const std::optional<std::string> payload = readStandardInput();
  if (!payload) {
    return;
  }
  carryOut(invocation, *payload, environment);
}

}  // namespace zel
