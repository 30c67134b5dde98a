/* A probe of the macOS cross build (scripts/test, the macos-arm64 stage):
 * a program that calls a function from libSystem, compiled and linked for
 * macOS 11.0 like the project's own code. Exactly one of these is defined:
 *   PROBE_OLDER_CALL: backtrace, there since macOS 10.5: it must link.
 *   PROBE_NEWER_CALL: backtrace_async, new in macOS 12.0, through the
 *     system's header: it must be refused.
 *   PROBE_NEWER_CALL_DECLARED: backtrace_async declared here by hand, past
 *     the headers: the link must refuse it. */
#include <stddef.h>
#include <stdint.h>

#if defined(PROBE_OLDER_CALL)
#include <execinfo.h>
int main(void) {
  void* frames[4];
  return backtrace(frames, 4) > 0 ? 0 : 1;
}
#elif defined(PROBE_NEWER_CALL)
#include <execinfo.h>
int main(void) {
  void* frames[4];
  uint32_t task = 0;
  return backtrace_async(frames, 4, &task) > 0 ? 0 : 1;
}
#elif defined(PROBE_NEWER_CALL_DECLARED)
size_t backtrace_async(void** array, size_t length, uint32_t* task_id);
int main(void) {
  void* frames[4];
  uint32_t task = 0;
  return backtrace_async(frames, 4, &task) > 0 ? 0 : 1;
}
#else
#error "define one of PROBE_OLDER_CALL, PROBE_NEWER_CALL, PROBE_NEWER_CALL_DECLARED"
#endif
