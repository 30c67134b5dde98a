// zel-hook's operator new and delete. A run allocates a few small blocks
// (the payload, the environment's index, names, the mount tables it reads)
// and ends within milliseconds, so they come from a fixed arena in .bss: no
// brk or mmap call for them, no allocator state to set up, and only the
// arena's pages that are filled are touched. A block is reused only when it
// is the last one handed out and is given back (a buffer that lives while
// one call reads into it), so that such buffers, one after another, touch
// the same pages: each new page costs the process a page fault. C++ blocks
// the arena cannot hold, and everything the C library allocates, come from
// malloc as before. The sanitizer builds keep the sanitizer's own
// allocator, which checks every block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_ARENA_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_ARENA_OFF 1
#endif

#if !defined(ZEL_ARENA_OFF)

namespace {

// Holds an event's or a request's blocks with a payload of some kilobytes
// and a mount table of some hundred lines; a larger payload's buffer comes
// from malloc.
constexpr size_t kArenaSize = size_t{32} * 1024;

// Every block is aligned as malloc aligns its blocks.
constexpr size_t kAlignment = alignof(std::max_align_t);

alignas(kAlignment) char arena[kArenaSize];

// Bytes of the arena handed out so far.
size_t arenaUsed = 0;

// Where the last block handed out starts.
size_t lastStart = 0;

// Returns `size` bytes from the arena, or null when it has no room left.
void* fromArena(size_t size) {
  const size_t start = (arenaUsed + kAlignment - 1) & ~(kAlignment - 1);
  if (start > kArenaSize || size > kArenaSize - start) {
    return nullptr;
  }
  arenaUsed = start + size;
  lastStart = start;
  return arena + start;
}

// Whether `block` came from the arena.
bool inArena(const void* block) {
  const auto address = reinterpret_cast<uintptr_t>(block);
  const auto first = reinterpret_cast<uintptr_t>(arena);
  return address >= first && address < first + kArenaSize;
}

// Returns `size` bytes (at least one) from the arena or malloc; null only
// when both have none.
void* tryAllocate(size_t size) {
  if (size == 0) {
    size = 1;
  }
  if (void* block = fromArena(size)) {
    return block;
  }
  return std::malloc(size);
}

// As operator new must: on failure the new-handler runs (the program's ends
// the process quietly) and the allocation is tried again; with no handler
// the process aborts, as the program is built without exceptions.
void* allocate(size_t size) {
  for (;;) {
    if (void* block = tryAllocate(size)) {
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      std::abort();
    }
    handler();
  }
}

// Gives a block back: to malloc when it came from there; the arena's last
// block is handed out again, any other arena block is left where it is.
void release(void* block) {
  if (!inArena(block)) {
    std::free(block);
    return;
  }
  if (static_cast<char*>(block) == arena + lastStart) {
    arenaUsed = lastStart;
  }
}

}  // namespace

void* operator new(size_t size) {
  return allocate(size);
}

void* operator new[](size_t size) {
  return allocate(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return tryAllocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return tryAllocate(size);
}

void operator delete(void* block) noexcept {
  release(block);
}

void operator delete[](void* block) noexcept {
  release(block);
}

void operator delete(void* block, size_t) noexcept {
  release(block);
}

void operator delete[](void* block, size_t) noexcept {
  release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
  release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
  release(block);
}

#endif
