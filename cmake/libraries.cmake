# The format libraries kestrel_core links, all in this one place: zlib,
# liblzma, libFLAC and libzstd (the codecs of CHD disc images; zlib also
# deflates what kestrel writes compressed).
#
# Linux: Debian's -dev packages (zlib1g-dev liblzma-dev libflac-dev
# libzstd-dev). Windows: static libraries, so that kestrel.exe stays one file
# needing no DLL besides Windows' own: zlib from libz-mingw-w64-dev, the
# others cross-built from Debian's sources by scripts/windows-libraries into
# KESTREL_WINDOWS_LIBRARIES.

if(WIN32)
  set(KESTREL_WINDOWS_LIBRARIES "${CMAKE_SOURCE_DIR}/build-windows-libraries" CACHE PATH
      "Prefix holding liblzma, libFLAC and libzstd built for Windows (scripts/windows-libraries makes it)")
  if(NOT EXISTS "${KESTREL_WINDOWS_LIBRARIES}/lib/liblzma.a")
    message(FATAL_ERROR "No liblzma, libFLAC and libzstd for Windows in ${KESTREL_WINDOWS_LIBRARIES}: "
                        "make them with scripts/windows-libraries")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH "${KESTREL_WINDOWS_LIBRARIES}")
  set(ZLIB_USE_STATIC_LIBS ON)
endif()

find_package(ZLIB REQUIRED)

# One imported library found by its header and library names; `defines` are
# what its header needs to be used as a static library on Windows.
function(kestrel_find_library target header library_names defines)
  string(TOUPPER "${target}" upper)
  find_path(KESTREL_${upper}_INCLUDE_DIR ${header})
  if(WIN32)
    list(TRANSFORM library_names PREPEND "lib")
    list(TRANSFORM library_names APPEND ".a")
  endif()
  find_library(KESTREL_${upper}_LIBRARY NAMES ${library_names})
  if(NOT KESTREL_${upper}_INCLUDE_DIR OR NOT KESTREL_${upper}_LIBRARY)
    message(FATAL_ERROR "${target} not found (${header}): on Debian, apt-get install "
                        "zlib1g-dev liblzma-dev libflac-dev libzstd-dev")
  endif()
  add_library(kestrel::${target} UNKNOWN IMPORTED)
  set_target_properties(kestrel::${target} PROPERTIES
    IMPORTED_LOCATION "${KESTREL_${upper}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${KESTREL_${upper}_INCLUDE_DIR}")
  if(WIN32 AND defines)
    set_target_properties(kestrel::${target} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${defines}")
  endif()
endfunction()

kestrel_find_library(lzma lzma.h "lzma" "LZMA_API_STATIC")
kestrel_find_library(flac FLAC/stream_decoder.h "FLAC" "FLAC__NO_DLL")
kestrel_find_library(zstd zstd.h "zstd" "")

add_library(kestrel_libraries INTERFACE)
target_link_libraries(kestrel_libraries INTERFACE ZLIB::ZLIB kestrel::lzma kestrel::flac kestrel::zstd)
