// Records the largest single allocation the current thread makes while a probe is alive, so a
// test can show that a count from the peer reserved no memory. Backed by a replacement of the
// global operator new in the test binary.
#pragma once

#include <cstddef>

namespace zarvent::v8::test {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;
  size_t largest() const;
};

}  // namespace zarvent::v8::test
