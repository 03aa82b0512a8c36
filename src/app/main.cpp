#include <cstdio>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include "app/run.h"
#include "io/file_names.h"

namespace {

// Files dropped onto kestrel.exe in Explorer start it in a console window of
// its own, which closes with the program: it waits for Enter first, so that
// the summary can be read. Started from a command prompt (which shares its
// console) or with its input redirected, it does not wait.
void hold_own_console_window() {
#ifdef _WIN32
  DWORD processes[2];
  if (_isatty(_fileno(stdin)) == 0 || GetConsoleProcessList(processes, 2) != 1) return;
  std::printf("Press Enter to close this window.");
  std::fflush(stdout);
  std::getchar();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  int status = 1;
  try {
    const std::vector<std::string> words = kestrel::utf8_arguments(argc, argv);
    std::vector<const char*> word_pointers;
    for (const std::string& word : words) word_pointers.push_back(word.c_str());
    status = kestrel::run_kestrel(static_cast<int>(word_pointers.size()), word_pointers.data());
  } catch (const std::bad_alloc&) {
    std::printf("kestrel: out of memory.\n");
    status = 1;
  }
  hold_own_console_window();
  return status;
}
