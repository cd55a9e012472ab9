#include "v8/support/AllocationProbe.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool tracking = false;
thread_local size_t largestSeen = 0;

void* allocate(size_t n) {
  if (tracking && n > largestSeen) largestSeen = n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every unaligned form is replaced, the nothrow ones too: a block must be freed by the allocator
// that gave it out.
void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zarvent::v8::test {

AllocationProbe::AllocationProbe() {
  largestSeen = 0;
  tracking = true;
}

AllocationProbe::~AllocationProbe() { tracking = false; }

size_t AllocationProbe::largest() const { return largestSeen; }

}  // namespace zarvent::v8::test
