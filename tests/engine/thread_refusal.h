// Makes the next thread start fail the way it does when the system has no
// room left: the address space is limited to just above what the process
// holds, leaving room for small allocations but none for a thread stack.
//
// Use it in a fresh process (a "threadsafe" death test) in which no thread
// has ended yet: an ended thread's cached stack would be reused.
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace orbivane::testing_support {

// Virtual memory reserved by this process, in kB (0 when unknown).
inline long vm_size_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return 0;
}

// False under the sanitizers: their runtimes reserve terabytes of shadow
// memory, and a limit cannot be placed just above their use.
inline bool can_refuse_threads() {
  const long vm = vm_size_kb();
  return vm > 0 && vm <= 64L * 1024 * 1024;
}

inline void refuse_threads() {
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(vm_size_kb() + 2048) * 1024;
  setrlimit(RLIMIT_AS, &lim);
}

}  // namespace orbivane::testing_support
