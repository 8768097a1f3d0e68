// The Linux side of the pending temporary files, as output_file.cpp and
// output_file_posix.cpp share it: the record, the list the signal handler
// walks, and the operations behind the shared outline. They and the signal
// handler are defined in output_pending_posix.cpp.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <string>

#include "common/output/output_file_pending.h"
#include "common/output/unique_fd.h"

namespace lodmake::output_pending {

// A temporary file waiting for its rename. The signal handler walks these
// through the list's head and only reads `dir`, `name` and `next`; the list
// is changed only while the handled signals are blocked.
struct Pending : Record<Pending> {
  UniqueFd dir;        // holds `name` (and `target`)
  std::string target;  // the name it replaces, in dir
  // The file replaced, whose owner and mode the temporary file takes over
  // once written (a write by an ordinary user clears set-ID bits).
  std::optional<struct stat> replaced;
};

// Read by the signal handler, hence the atomic head.
using PendingList = List<Pending, std::atomic<Pending*>>;
static_assert(std::atomic<Pending*>::is_always_lock_free);
extern PendingList pending_files;

// Holds the cleanup signals back for its lifetime: the list and the files
// it names change only then.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  sigset_t saved_;
};

// Puts a new temporary file on the list, with the signals blocked (a Hold
// taken); the first one installs the signal handler.
void link_pending(Pending* pending);

}  // namespace lodmake::output_pending
