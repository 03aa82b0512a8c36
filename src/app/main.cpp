#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/run.h"
#include "io/file_names.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> words = kestrel::utf8_arguments(argc, argv);
    std::vector<const char*> word_pointers;
    for (const std::string& word : words) word_pointers.push_back(word.c_str());
    return kestrel::run_kestrel(static_cast<int>(word_pointers.size()), word_pointers.data());
  } catch (const std::bad_alloc&) {
    std::printf("kestrel: out of memory.\n");
    return 1;
  }
}
