#include <cstdio>
#include <new>

#include "app/run.h"
#include "io/strict_io.h"

int main(int argc, char** argv) {
  try {
    return kestrel::run_kestrel(argc, argv);
  } catch (const std::bad_alloc&) {
    kestrel::fatal_error("out of memory");
  }
}
