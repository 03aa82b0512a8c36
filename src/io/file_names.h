// File names and the program's words as UTF-8 text on every system. Linux hands
// a program its words as bytes and takes file names as bytes, UTF-8 in practice;
// Windows speaks UTF-16 and would turn every character outside the user's code
// page into "?". These helpers convert at that edge, so the rest of the program
// handles UTF-8 only and a Japanese or accented name works on both systems.
// Names are printed as the UTF-8 bytes they are, on both systems alike.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel {

// The program's words, its own name first, as UTF-8 text.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// std::fopen for a UTF-8 name.
std::FILE* open_file(const char* name, const char* mode);

// The path a UTF-8 name stands for, for the std::filesystem queries.
std::filesystem::path file_path(const char* name);
inline std::filesystem::path file_path(const std::string& name) { return file_path(name.c_str()); }
// A name beside `name` for writing it under until it is complete: the same
// folder (a rename is then one step), marked with this process's number.
std::string temporary_name(const std::string& name);
// What tells a folder (or a file) from every other on this machine, whatever
// name or link leads to it (its volume and file number); empty when it cannot
// be told.
std::string folder_identity(const std::filesystem::path& folder);
// The UTF-8 text of a path, for printing and for file_path.
std::string path_text(const std::filesystem::path& path);

}  // namespace kestrel
