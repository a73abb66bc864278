# Warnings and sanitizers of the project's own targets. Everything here is a
# directory-wide compile option of the top-level project, so it reaches the
# library, the tools, the tests and the benchmarks, and no dependency found
# outside the tree (their headers are system headers).
include(CheckCXXCompilerFlag)

add_compile_options(-Wall -Wextra)
if(QUB_WERROR)
  add_compile_options(-Werror)
endif()

if(QUB_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUB_FUZZ needs clang (libFuzzer); configure with CC=clang CXX=clang++")
  endif()
  # The fuzz build is a sanitized build: for this configuration only (a
  # plain variable over the option), the user's cache keeps its own setting.
  set(QUB_SANITIZE ON)
  # Coverage for the fuzzers over every object; the sanitizer runtime answers
  # the coverage hooks in programs that are not fuzzers (the test suite).
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The standard library's templates get no coverage hooks (see the list).
  add_compile_options(-fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/cmake/fuzz_coverage_ignore.txt)
endif()

if((QUB_SANITIZE OR QUB_FUZZ) AND QUB_TSAN)
  message(FATAL_ERROR "QUB_SANITIZE (or QUB_FUZZ) and QUB_TSAN exclude each other: configure two build trees")
endif()

if(QUB_SANITIZE)
  set(qub_checks address,undefined)
  # -fsanitize=undefined of gcc leaves the float-to-integer conversions out.
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=float-cast-overflow)
  check_cxx_compiler_flag(-fsanitize=float-cast-overflow QUB_HAVE_FLOAT_CAST_CHECK)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(QUB_HAVE_FLOAT_CAST_CHECK)
    string(APPEND qub_checks ,float-cast-overflow)
  endif()
  add_compile_options(-fsanitize=${qub_checks} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${qub_checks})
  message(STATUS "Sanitizers: ${qub_checks}")
endif()

if(QUB_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
