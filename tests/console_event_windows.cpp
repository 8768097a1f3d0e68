// Ctrl-C to a Windows lodmake.exe while it writes its module: the console
// handler removes the temporary file, and neither a partial module nor the
// temporary file stays behind.
//
//   console_event_windows LODMAKE_EXE INPUT OUTPUT
//
// Starts LODMAKE_EXE -o OUTPUT INPUT on this process's console, waits until
// the temporary file (".lodmake-" and six characters, beside OUTPUT)
// appears, then sends CTRL_C_EVENT to every process of the console; this
// one ignores it. A new process group and CTRL_BREAK_EVENT to it alone are
// tried first, as a user's script would send it.
//
// Exit status: 0 when the run ended on the event and left neither file;
// 1 when something stayed behind or the run was not ended; 77 when the
// event could not be delivered (no console: run it on a terminal) or the
// run finished before the temporary file was seen.
#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int kSkip = 77;

// The directory part of `path`, with its separator ("" for none).
std::string directory_of(const std::string& path) {
  const std::size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// The name of a temporary file of the tool's in `dir`; empty for none.
std::string temporary_in(const std::string& dir) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((dir + ".lodmake-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  FindClose(search);
  return dir + found.cFileName;
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Started {
  PROCESS_INFORMATION info{};
  bool ok = false;
};

Started start(const std::string& command, DWORD flags) {
  Started started;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  std::string line = command;
  started.ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                              &startup, &started.info) != 0;
  return started;
}

// Waits (up to a minute) for the temporary file while the tool runs; true
// when it was seen.
bool wait_for_temporary(const Started& run, const std::string& dir) {
  for (int i = 0; i < 60000; ++i) {
    if (!temporary_in(dir).empty()) return true;
    if (WaitForSingleObject(run.info.hProcess, 1) == WAIT_OBJECT_0) return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: console_event_windows LODMAKE_EXE INPUT OUTPUT\n");
    return 2;
  }
  const std::string tool = argv[1], input = argv[2], output = argv[3];
  const std::string dir = directory_of(output);
  const std::string command = "\"" + tool + "\" -o \"" + output + "\" \"" + input + "\"";
  if (GetConsoleWindow() == nullptr && !AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::printf("no console: %" PRIu32 "\n", static_cast<std::uint32_t>(GetLastError()));
  }

  // First the tool in a group of its own, with Ctrl-Break sent to the
  // group alone; where that cannot be sent, the tool in this console's
  // group, with Ctrl-C sent to the whole console.
  Started run = start(command, CREATE_NEW_PROCESS_GROUP);
  if (!run.ok) {
    std::printf("cannot start %s: %" PRIu32 "\n", tool.c_str(),
                static_cast<std::uint32_t>(GetLastError()));
    return 1;
  }
  const char* sent = "CTRL_BREAK_EVENT to the tool's group";
  if (!wait_for_temporary(run, dir)) {
    std::printf("the run ended before its temporary file was seen\n");
    return kSkip;
  }
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, run.info.dwProcessId)) {
    std::printf("GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group) failed: %" PRIu32 "\n",
                static_cast<std::uint32_t>(GetLastError()));
    TerminateProcess(run.info.hProcess, 3);
    WaitForSingleObject(run.info.hProcess, INFINITE);
    CloseHandle(run.info.hProcess);
    CloseHandle(run.info.hThread);
    const std::string left = temporary_in(dir);
    if (!left.empty()) DeleteFileA(left.c_str());
    DeleteFileA(output.c_str());

    run = start(command, 0);
    // Set after the start: a child inherits the flag.
    SetConsoleCtrlHandler(nullptr, TRUE);
    sent = "CTRL_C_EVENT to the console";
    if (!run.ok || !wait_for_temporary(run, dir)) {
      std::printf("the second run ended before its temporary file was seen\n");
      return kSkip;
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
      std::printf("GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) failed: %" PRIu32 "\n",
                  static_cast<std::uint32_t>(GetLastError()));
      TerminateProcess(run.info.hProcess, 3);
      return kSkip;
    }
  }
  if (WaitForSingleObject(run.info.hProcess, 60000) != WAIT_OBJECT_0) {
    std::printf("%s: the tool did not end\n", sent);
    TerminateProcess(run.info.hProcess, 3);
    return 1;
  }
  DWORD status = 0;
  GetExitCodeProcess(run.info.hProcess, &status);
  std::printf("%s: the tool ended with status 0x%" PRIx32 "\n", sent,
              static_cast<std::uint32_t>(status));
  const std::string left = temporary_in(dir);
  int result = 0;
  if (!left.empty()) {
    std::printf("the temporary file %s stayed behind\n", left.c_str());
    result = 1;
  }
  if (exists(output)) {
    std::printf("a module %s was written\n", output.c_str());
    result = 1;
  }
  return result;
}
