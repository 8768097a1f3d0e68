// The pending temporary files on Windows and the console control events
// that remove them (the record and the list are in
// output_pending_windows.h): a console event (Ctrl-C, Ctrl-Break, the
// console closed) removes the pending temporary files before the process
// ends.
#include "common/output/output_pending_windows.h"

#include <windows.h>

#include <cerrno>
#include <mutex>

#include "common/output/output_file_pending.h"
#include "common/output/output_handles_windows.h"

namespace lodmake {

namespace {

using output_pending::pending_files;
using output_windows::errno_of;

std::mutex pending_lock;  // guards pending_files and handler_installed
bool handler_installed = false;

// Ctrl-C, Ctrl-Break, console closed, logoff, shutdown: the temporary
// files go, then the default handling ends the process. The lock stays
// held, so that no move can put a file in place meanwhile.
BOOL WINAPI remove_pending_on_event(DWORD event) {
  (void)event;
  pending_lock.lock();
  output_pending::remove_each();
  return FALSE;
}

}  // namespace

constinit output_pending::PendingList output_pending::pending_files;

output_pending::Hold::Hold() : guard_(pending_lock) {}

void output_pending::unlink_pending(Pending* p) {
  pending_files.unlink(p);
}

void output_pending::remove_file(Pending& p) {
  if (!p.temp.empty()) DeleteFileW(p.temp.c_str());
  p.temp.clear();
  p.name[0] = '\0';
}

bool output_pending::move_file(Pending& p) {
  // No name left: the control handler has removed the file.
  if (p.temp.empty()) {
    errno = EIO;
    return false;
  }
  if (MoveFileExW(p.temp.c_str(), p.target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    errno = errno_of(GetLastError());
    return false;
  }
  p.temp.clear();
  return true;
}

void output_pending::link_pending(Pending* p) {
  std::lock_guard<std::mutex> hold(pending_lock);
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(remove_pending_on_event, TRUE);
  pending_files.link(p);
}

}  // namespace lodmake
