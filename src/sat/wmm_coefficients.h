// The magnetic model's coefficient table as the build writes it from
// data/WMM2025.COF (see cof_to_cpp.cmake): read-only data, any thread.
#pragma once

#include <cstddef>

namespace orbivane::wmm {

// Degree and order of the model; (12 + 1) * (12 + 2) / 2 - 1 lines.
inline constexpr int MAX_DEGREE = 12;
inline constexpr size_t LINES = (MAX_DEGREE + 1) * (MAX_DEGREE + 2) / 2 - 1;

struct CoefficientLine {
  int n, m;
  double g, h;        // nT at the epoch
  double g_dot, h_dot;  // nT per year
};

struct ModelFile {
  double epoch;  // decimal year
  const char* name;
  const char* released;
  size_t count;  // lines the file held
  CoefficientLine lines[LINES];
};

extern const ModelFile MODEL_FILE;

}  // namespace orbivane::wmm
