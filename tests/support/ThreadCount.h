// The number of threads of the test process, for tests that show threads end.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <mutex>
#include <thread>

namespace zarvent::testing {

inline std::size_t threadCount() {
  // A sanitizer's runtime starts a thread of its own with the process's first new thread; one
  // thread made and joined first puts it in every count, the baseline too.
  static std::once_flag settled;
  std::call_once(settled, [] { std::thread([] {}).join(); });
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace zarvent::testing
