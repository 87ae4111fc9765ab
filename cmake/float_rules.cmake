# Refuses, when the build is configured, a compiler and flag set whose float
# arithmetic is not plain IEEE 754 single and double precision: the network is
# chaotic, so such a build would print other sweeps without a word.
# model/float_check.h holds the rules and says why; it is compiled here with
# the flags the build was given (CMAKE_CXX_FLAGS and those of the build type),
# and again by every file of the model, the program, the tools and the module.
#
# On 32-bit x86, whose compilers default to x87 arithmetic (FLT_EVAL_METHOD 2),
# -msse2 -mfpmath=sse is added when the flags name no -mfpmath; one that is
# named and not plain IEEE is refused.

string(TOUPPER "${CMAKE_BUILD_TYPE}" ondrel_build_type)
set(ondrel_given_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${ondrel_build_type}}")

# Contraction has no macro to test: flags that ask for it are refused here
# (the build passes -ffp-contract=off to every file in any case).
if(ondrel_given_flags MATCHES "-ffp-contract=(fast|on)|-ffp-model=fast")
  message(FATAL_ERROR "Ondrel needs plain IEEE single and double arithmetic, but the flags "
                      "(${CMAKE_MATCH_0}) let the compiler fuse a multiplication and an addition "
                      "into one rounding, which changes the sweeps. Build without them.")
endif()

# Compiles model/float_check.h with the given flags and `extra`; sets
# `result` to TRUE or FALSE and `reason` to the refusal's message.
function(ondrel_probe_float result reason extra)
  set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/float_check)
  file(WRITE ${dir}/float_check.cpp "#include \"model/float_check.h\"\nint ondrel_float_check;\n")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
  try_compile(ok ${dir}/build ${dir}/float_check.cpp
              CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}"
              COMPILE_DEFINITIONS ${extra}
              OUTPUT_VARIABLE output)
  set(${result} ${ok} PARENT_SCOPE)
  if(output MATCHES "(Ondrel needs[^\"\n]*)")
    set(${reason} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${reason} "model/float_check.h does not compile with these flags:\n${output}" PARENT_SCOPE)
  endif()
endfunction()

ondrel_probe_float(ondrel_float_ok ondrel_float_reason "")
if(NOT ondrel_float_ok AND ondrel_float_reason MATCHES "FLT_EVAL_METHOD"
   AND NOT ondrel_given_flags MATCHES "-mfpmath=")
  ondrel_probe_float(ondrel_sse_ok ondrel_sse_reason "-msse2;-mfpmath=sse")
  if(ondrel_sse_ok)
    message(STATUS "32-bit x86: floats computed with SSE2 (-msse2 -mfpmath=sse), as IEEE single and double")
    add_compile_options(-msse2 -mfpmath=sse)
    set(ondrel_float_ok TRUE)
  endif()
endif()
if(NOT ondrel_float_ok)
  message(FATAL_ERROR "${ondrel_float_reason}")
endif()
