# Optional test machinery, probed rather than assumed: valgrind,
# ThreadSanitizer and libFuzzer are used only where the toolchain has them and
# they run here. What is left out becomes a test reported as skipped, whose
# output and the configure step's say what and why (ondrel_left_out).
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)

# A test named `name` that only says "left out: <what>: <why>" and is reported
# as skipped.
function(ondrel_left_out name what why)
  message(STATUS "Left out: ${name} (${what}: ${why})")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "left out: ${what}: ${why}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "left out:")
endfunction()

# Valgrind: the host's valgrind runs host programs only, and cannot run a
# sanitized one.
find_program(VALGRIND_EXECUTABLE valgrind)
set(ONDREL_VALGRIND OFF)
if(CMAKE_CROSSCOMPILING)
  set(ONDREL_VALGRIND_WHY "this tree is cross-built; valgrind cannot run it under the emulator")
elseif(ONDREL_SANITIZE)
  set(ONDREL_VALGRIND_WHY "valgrind cannot run a build with AddressSanitizer")
elseif(NOT VALGRIND_EXECUTABLE)
  set(ONDREL_VALGRIND_WHY "valgrind is not installed (scripts/setup test installs it)")
else()
  execute_process(COMMAND ${VALGRIND_EXECUTABLE} -q --error-exitcode=1 ${CMAKE_COMMAND} -E true
                  RESULT_VARIABLE valgrind_status OUTPUT_QUIET ERROR_QUIET)
  if(valgrind_status EQUAL 0)
    set(ONDREL_VALGRIND ON)
  else()
    set(ONDREL_VALGRIND_WHY "valgrind does not run programs on this machine")
  endif()
endif()

# ThreadSanitizer: only some architectures' compilers ship its runtime, it
# cannot run under qemu-user, and some kernels' memory layouts stop it; so a
# program with two threads is built and run with it. Only the optimised GCC
# tree runs the test (tests/model/CMakeLists.txt), so only it probes.
set(ONDREL_TSAN OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ONDREL_SANITIZE)
  if(CMAKE_CROSSCOMPILING)
    set(ONDREL_TSAN_WHY "this tree is cross-built; ThreadSanitizer does not run under qemu-user")
  else()
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=thread")
    set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=thread")
    set(CMAKE_REQUIRED_LIBRARIES Threads::Threads)
    find_package(Threads REQUIRED)
    check_cxx_source_runs("
      #include <thread>
      int shared = 0;
      int main() { std::thread t([] { shared = 1; }); t.join(); return shared - 1; }"
      ONDREL_TSAN_RUNS)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    unset(CMAKE_REQUIRED_LIBRARIES)
    if(ONDREL_TSAN_RUNS)
      set(ONDREL_TSAN ON)
    else()
      set(ONDREL_TSAN_WHY "the compiler cannot build or run a program with -fsanitize=thread here")
    endif()
  endif()
endif()

# libFuzzer (asked for with ONDREL_FUZZ, in the clang tree): clang's runtime
# package must be installed, and the target runs on this machine.
set(ONDREL_LIBFUZZER OFF)
if(ONDREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(ONDREL_LIBFUZZER_WHY "libFuzzer needs clang, and this tree is built by ${CMAKE_CXX_COMPILER_ID}")
  elseif(CMAKE_CROSSCOMPILING)
    set(ONDREL_LIBFUZZER_WHY "this tree is cross-built")
  else()
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
    check_cxx_source_compiles("
      #include <cstddef>
      #include <cstdint>
      extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }" ONDREL_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    if(ONDREL_HAVE_LIBFUZZER)
      set(ONDREL_LIBFUZZER ON)
    else()
      set(ONDREL_LIBFUZZER_WHY "clang cannot link -fsanitize=fuzzer here (scripts/setup test installs libclang-rt-14-dev)")
    endif()
  endif()
endif()
