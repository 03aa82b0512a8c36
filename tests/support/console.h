// Reading kestrel's console output in tests.
#pragma once

#include <string>

namespace kestrel::test {

// The two banner lines that begin every run.
std::string banner();
// What follows "<name>: " on the console up to and including the first line
// end: a file's description line, or a description cut short by an error.
// Empty when the prefix does not occur.
std::string line_after(const std::string& out, const std::string& name);

}  // namespace kestrel::test
