/*
 * Converts file names and the program's words between UTF-8 and what each system takes. On POSIX
 * the bytes pass through unchanged; on Windows they go through UTF-16 to the wide C runtime and
 * Win32 calls. It also builds a per-process temporary name beside a target, and a string that
 * identifies a folder by its device and file number.
 */
#include "io/file_names.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <memory>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrel {

std::string temporary_name(const std::string& name) {
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const auto process = static_cast<unsigned long>(getpid());
#endif
  // For "out.mkv" in process 1234 this gives "out.mkv.kestrel-1234.part", so two processes writing
  // one name use different files.
  return name + ".kestrel-" + std::to_string(process) + ".part";
}

#ifndef _WIN32

std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::FILE* open_file(const char* name, const char* mode) { return std::fopen(name, mode); }

std::filesystem::path file_path(const char* name) { return std::filesystem::path(name); }

std::string path_text(const std::filesystem::path& path) { return path.string(); }

std::string folder_identity(const std::filesystem::path& folder) {
  struct stat about;
  if (stat(folder.c_str(), &about) != 0) return std::string();
  // Device and inode, joined by a colon; empty when stat fails.
  return std::to_string(static_cast<unsigned long long>(about.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(about.st_ino));
}

#else

namespace {

std::wstring to_utf16(const char* text) {
  // With a length of -1 the first call counts the terminating null too. A size of 0 means the
  // conversion failed, and an empty string is returned.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  wide.pop_back();  // the terminating null, which the string keeps anyway
  return wide;
}

std::string to_utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.pop_back();
  return narrow;
}

struct LocalFreer {
  void operator()(wchar_t** words) const { LocalFree(words); }
};

}  // namespace

// The C runtime's argv holds the words in the ANSI code page; the UTF-16
// command line holds them as typed.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*[], LocalFreer> words(CommandLineToArgvW(GetCommandLineW(), &count));
  // Only when the command line cannot be split are the runtime's argv words used as they are.
  if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> utf8;
  for (int i = 0; i < count; ++i) utf8.push_back(to_utf8(words[i]));
  return utf8;
}

std::FILE* open_file(const char* name, const char* mode) {
  return _wfopen(to_utf16(name).c_str(), to_utf16(mode).c_str());
}

std::filesystem::path file_path(const char* name) { return std::filesystem::path(to_utf16(name)); }

std::string path_text(const std::filesystem::path& path) { return to_utf8(path.c_str()); }

std::string folder_identity(const std::filesystem::path& folder) {
  // Access 0 only reads attributes, and FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a
  // folder at all. The share flags leave others free to open, write or delete it meanwhile.
  const HANDLE handle = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  BY_HANDLE_FILE_INFORMATION about;
  const bool known = GetFileInformationByHandle(handle, &about) != 0;
  CloseHandle(handle);
  if (!known) return std::string();
  return std::to_string(about.dwVolumeSerialNumber) + ":" + std::to_string(about.nFileIndexHigh) + ":" +
         std::to_string(about.nFileIndexLow);
}

#endif

}  // namespace kestrel
