// The pending temporary files on Linux and the signals that remove them:
// while a temporary file exists, every signal whose default action ends the
// process is caught, the files are removed and the signal is raised again
// with its previous action (the record and the list are in
// output_pending_posix.h).
#include "common/output/output_pending_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include "common/output/output_file_pending.h"

namespace lodmake {

namespace {

using output_pending::Pending;
using output_pending::pending_files;

// Every signal that can be caught and whose default action ends the process
// (with or without a core dump); the real-time signals are added where the
// handler is installed. None of them may leave a temporary file behind.
constexpr int kCleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

bool is_cleanup_signal(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
  return std::find(std::begin(kCleanupSignals), std::end(kCleanupSignals), sig) !=
         std::end(kCleanupSignals);
}

// The actions in place before the handler was installed, by signal number;
// a signal that was ignored stays ignored.
struct sigaction previous_actions[NSIG];
bool handler_installed[NSIG];

// Removes the record's file if it is still there; async-signal-safe.
void unlink_file(const Pending& p) {
  if (p.name[0] != '\0') unlinkat(p.dir.get(), p.name, 0);
}

// The handler walks the list itself rather than through remove_each: it
// runs between any two instructions of the owner, so it takes no hold (its
// sa_mask blocks the other cleanup signals) and only reads the records.
extern "C" void remove_pending_and_reraise(int sig) {
  const int saved_errno = errno;
  for (const Pending* p = pending_files.first(); p != nullptr; p = p->next) unlink_file(*p);
  if (sig > 0 && sig < NSIG) sigaction(sig, &previous_actions[sig], nullptr);
  // Blocked until the handler returns, then delivered with the old action
  // (a fault raised by an instruction recurs there and ends the process).
  raise(sig);
  errno = saved_errno;
}

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (is_cleanup_signal(sig)) sigaddset(&set, sig);
  }
  return set;
}

// With the signals blocked, when the first file becomes pending.
void install_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_pending_and_reraise;
  action.sa_mask = cleanup_signal_set();
  for (int sig = 1; sig < NSIG; ++sig) {
    handler_installed[sig] = false;
    if (!is_cleanup_signal(sig) || sigaction(sig, nullptr, &previous_actions[sig]) != 0) continue;
    handler_installed[sig] = previous_actions[sig].sa_handler != SIG_IGN;
    if (handler_installed[sig]) sigaction(sig, &action, nullptr);
  }
}

// With the signals blocked, once no file is pending any more.
void restore_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (handler_installed[sig]) sigaction(sig, &previous_actions[sig], nullptr);
    handler_installed[sig] = false;
  }
}

}  // namespace

constinit output_pending::PendingList output_pending::pending_files;

output_pending::Hold::Hold() {
  const sigset_t set = cleanup_signal_set();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

output_pending::Hold::~Hold() {
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void output_pending::unlink_pending(Pending* p) {
  pending_files.unlink(p);
  if (pending_files.first() == nullptr) restore_handlers();
}

void output_pending::remove_file(Pending& p) {
  unlink_file(p);
  p.name[0] = '\0';
}

bool output_pending::move_file(Pending& p) {
  return renameat(p.dir.get(), p.name, p.dir.get(), p.target.c_str()) == 0;
}

void output_pending::link_pending(Pending* p) {
  if (pending_files.first() == nullptr) install_handlers();
  pending_files.link(p);
}

}  // namespace lodmake
