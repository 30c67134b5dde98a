/*
 * Picks out every life recorded under one name, as pointers into the timeline's lives kept in
 * their order.
 */
#include "companion-check/timeline.h"

namespace zel::check {

std::vector<const Life*> livesOf(const Timeline& timeline, const std::string& name) {
  std::vector<const Life*> lives;
  for (const Life& life : timeline.lives) {
    if (life.name == name) {
      lives.push_back(&life);
    }
  }
  return lives;
}

}  // namespace zel::check
