// The check both write-limit tests make: a module that does not fit under
// a file size limit of `limit` bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

// Converts `input` into `out` with the file size limited to `limit` bytes,
// first with no file at `out`, then over an old output there. Whatever the
// severity of "lm0002" (counting `limit` bytes), no short module becomes the
// output: as an error, status 1; lowered to a warning (-W lm0002) or
// suppressed (-S), status 0; the old output stays as it was, and a printed
// report is followed by notes with the cause and the outcome.
inline void expect_short_write(const std::string& input, const std::string& out,
                               std::uint64_t limit) {
  RunOptions options;
  options.file_size_limit = limit;
  const std::string message =
      "Write failed: Only wrote " + std::to_string(limit) + " bytes to " + out + "\n";
  const std::string note = "lodmake: note: File too large: " + out +
                           " may not grow to the size of the module (a limit on file sizes)\n"
                           "lodmake: note: no module was written: " +
                           out + " is as it was before the run\n";

  RunResult r = run_lodmake({"-o", out, input}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0002", "Error", message) + note);
  EXPECT_FALSE(file_exists(out));

  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  write_file(out, old);
  struct Lowered {
    const char* option;
    std::string err;
  };
  for (const Lowered& lowered :
       {Lowered{"-W", report("lm0002", "Warning", message) + note}, Lowered{"-S", ""}}) {
    SCOPED_TRACE(lowered.option);
    r = run_lodmake({lowered.option, "lm0002", "-o", out, input}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, lowered.err);
    EXPECT_EQ(read_file(out), old);
  }
}

}  // namespace testing_support
