// The check both write-limit tests make: a module that does not fit under
// a file size limit of `limit` bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_support.h"

namespace testing_support {

// Converts `input` into `out` with the file size limited to `limit` bytes.
// As an error: status 1, "lm0002" counting `limit` bytes, and no file left.
// Lowered to a warning (-W lm0002): status 0, the same count, and the short
// file left at `out` for the caller to read.
inline void expect_short_write(const std::string& input, const std::string& out,
                               std::uint64_t limit) {
  RunOptions options;
  options.file_size_limit = limit;
  const std::string message =
      "Write failed: Only wrote " + std::to_string(limit) + " bytes to " + out + "\n";

  RunResult r = run_lodmake({"-o", out, input}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0002", "Error", message));
  EXPECT_FALSE(file_exists(out));

  r = run_lodmake({"-W", "lm0002", "-o", out, input}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, report("lm0002", "Warning", message));
}

}  // namespace testing_support
