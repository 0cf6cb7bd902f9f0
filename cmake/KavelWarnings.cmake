# Every target of ours compiles with the same warnings, kept at zero.
function(kavel_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
