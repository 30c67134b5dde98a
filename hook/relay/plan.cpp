/*
 * Decides which single step the hook takes next, from the invocation, the payload and the Progress
 * that earlier steps filled in; the caller carries the step out, records its result in Progress
 * and asks again until a stop comes back. Each check tests whether a field is still unset and asks
 * for the step that fills it, so the order of the checks is the order of the steps. A request that
 * needs an answer is published exclusively, first under its id and then once under names::retryId,
 * and an accepted one leads to a wait.
 */
#include "hook/relay/plan.h"

#include "hook/relay/event.h"
#include "hook/spool/names.h"

namespace zel {

namespace {

// Builds a Step that keeps the default Action::stop, with `end` as the reason.
Step stopWith(End end) {
  Step step;
  step.end = end;
  return step;
}

Step doing(Action action) {
  Step step;
  step.action = action;
  return step;
}

// The step after the publication of a request under the names tried so far.
Step nextForRequest(const std::string& id, const Progress& progress) {
  // Each publish appends one outcome, so the count of outcomes is the count of names tried: 0
  // before the first, 1 after the id alone, 2 after the retry name too.
  const size_t tries = progress.outcomes.size();
  // The first try takes the id itself, the one retry the id with its
  // suffix; a request file is never replaced.
  const std::string tried = tries <= 1 ? id : names::retryId(id);
  Step step;
  step.item = Item::request;
  // An accepted name leads to one wait on that name's own id. With outcomes {exists, written},
  // tries is 2, so the wait is on retryId(id).
  if (tries > 0 && progress.outcomes.back() == WriteOutcome::written) {
    if (progress.awaited) {
      return stopWith(End::awaited);
    }
    step.action = Action::await;
    step.id = tried;
    return step;
  }
  // A failure other than a taken name is not retried under the second name.
  if (tries > 0 && progress.outcomes.back() == WriteOutcome::failed) {
    return stopWith(End::publishFailed);
  }
  if (tries >= 2) {
    return stopWith(End::namesTaken);
  }
  step.action = Action::publish;
  step.id = tries == 0 ? id : names::retryId(id);
  step.name = names::requestFile(step.id);
  step.exclusive = true;
  return step;
}

}  // namespace

Step nextStep(const Invocation& invocation, std::string_view payload, const Progress& progress) {
  if (invocation.verb == Verb::none) {
    return stopWith(End::noVerb);
  }
  const bool permission = invocation.verb == Verb::permission;
  // Only a permission request needs a payload; an empty event goes on and is published.
  if (permission && payload.empty()) {
    return stopWith(End::requestEmpty);
  }
  if (!progress.spoolSought) {
    return doing(Action::findSpool);
  }
  // The lookup ran and found nothing usable, and every later step needs the directory.
  if (!progress.directory) {
    return stopWith(End::noSpool);
  }
  // The triage comes before the quota, so a request over the quota is still triaged first.
  if (permission && !progress.passesThrough) {
    return doing(Action::triage);
  }
  if (!progress.overQuota) {
    return doing(Action::countQuota);
  }
  // Over the quota the item is dropped and counted once, and no id is ever taken.
  if (*progress.overQuota) {
    return progress.dropped ? stopWith(End::dropped) : doing(Action::dropAndCount);
  }
  if (!progress.idTaken) {
    return doing(Action::takeId);
  }
  if (!progress.id) {
    return stopWith(End::noId);
  }
  // A pass-through request skips this path and goes on as an event below.
  if (permission && !*progress.passesThrough) {
    return nextForRequest(*progress.id, progress);
  }
  // An event is published once, and its first outcome ends the sequence as published or failed.
  if (!progress.outcomes.empty()) {
    return stopWith(progress.outcomes.back() == WriteOutcome::written ? End::published
                                                                      : End::publishFailed);
  }
  Step step;
  step.action = Action::publish;
  step.eventName = permission ? passThroughEventName : invocation.eventName;
  step.id = *progress.id;
  // Only the file name uses the sanitised form; eventName keeps the name unsanitised.
  step.name = eventFileName(sanitizedEventName(step.eventName), step.id);
  return step;
}

}  // namespace zel
