// The Windows side of the pending temporary files, as output_file.cpp and
// output_file_windows.cpp share it: the record, the list the console
// control handler walks, and the operations behind the shared outline. They
// and the control handler are defined in output_pending_windows.cpp.
#pragma once

#include <mutex>
#include <string>

#include "common/output/output_file_pending.h"

namespace lodmake::output_pending {

// A temporary file waiting for its move. The console control handler runs
// on a thread of its own; it and the owner change the list only under the
// lock.
struct Pending : Record<Pending> {
  std::wstring temp;    // full name of the temporary file; emptied once gone
  std::wstring target;  // the name it replaces
};

// Guarded by the lock that Hold takes.
using PendingList = List<Pending, Pending*>;
extern PendingList pending_files;

// Holds the list's lock for its lifetime.
class Hold {
 public:
  Hold();

 private:
  std::lock_guard<std::mutex> guard_;
};

// Puts a new temporary file on the list, taking the list's lock itself;
// the first one installs the console control handler.
void link_pending(Pending* pending);

}  // namespace lodmake::output_pending
