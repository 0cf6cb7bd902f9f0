# Every target of ours compiles with the same warnings, kept at zero. The presets and CI turn them
# into errors; a plain configure (a packager's, or any build type outside the presets) only warns,
# so a new compiler's false positive cannot stop a user's build.
option(KAVEL_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (on in the presets and CI)" OFF)

function(kavel_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # In a unity build every source but the generated one is an included file, so GCC reports a
  # class that uses a type of its own file's anonymous namespace (a test fixture, say) as if a
  # header did it.
  if(CMAKE_UNITY_BUILD)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  # With sanitizer instrumentation GCC 12 reports uses of uninitialised members inside the standard
  # library's std::function and std::optional that cannot happen; the optimised tree keeps the check.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(KAVEL_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
