# All third-party libraries come from Debian packages (scripts/bootstrap); nothing is downloaded.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)

if(KAVEL_WITH_TORCH)
  # Debian's libtorch-dev ships a CMake package config.
  find_package(Torch REQUIRED)
endif()

if(KAVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # cpp-httplib is header-only; the fake servers of the tests use it.
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
endif()

if(KAVEL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# whisper.cpp with its GGML libraries: Debian has no package, so scripts/build-whisper-cpp (run by
# scripts/bootstrap) builds them CPU-only as shared libraries into .deps/whisper-prefix/lib, with
# GGML's CPU code beside them once for each kind of CPU (libggml-cpu-<kind>.so), which the program
# loads at run time. Programs find the folder through their run path (CMake's build tree one).
option(KAVEL_WITH_WHISPER "Build the whisper.cpp recognition backend (needs scripts/bootstrap first)" ON)
if(KAVEL_WITH_WHISPER)
  set(KAVEL_WHISPER_PREFIX ${CMAKE_SOURCE_DIR}/.deps/whisper-prefix CACHE PATH "Where whisper.cpp is installed")
  find_path(WHISPER_INCLUDE_DIR whisper.h PATHS ${KAVEL_WHISPER_PREFIX}/include NO_DEFAULT_PATH)
  foreach(lib whisper ggml ggml-base)
    string(MAKE_C_IDENTIFIER ${lib} var)
    find_library(WHISPER_LIB_${var} NAMES lib${lib}.so PATHS ${KAVEL_WHISPER_PREFIX}/lib NO_DEFAULT_PATH)
    list(APPEND whisperLibraries ${WHISPER_LIB_${var}})
  endforeach()
  # The kinds of CPU code the build made: the program expects each of them, so a missing one is
  # named rather than passed over. A new build of the prefix configures again.
  file(GLOB whisperCpuFiles ${KAVEL_WHISPER_PREFIX}/lib/libggml-cpu-*.so)
  set(KAVEL_WHISPER_CPU_KINDS "")
  foreach(file IN LISTS whisperCpuFiles)
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "^libggml-cpu-(.*)\\.so$" "\\1" kind ${name})
    list(APPEND KAVEL_WHISPER_CPU_KINDS ${kind})
  endforeach()
  file(GLOB whisperStamp ${KAVEL_WHISPER_PREFIX}/.built-from-*)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${whisperStamp})
  if(NOT WHISPER_INCLUDE_DIR OR "${whisperLibraries}" MATCHES "NOTFOUND" OR NOT KAVEL_WHISPER_CPU_KINDS)
    message(FATAL_ERROR "whisper.cpp not found in ${KAVEL_WHISPER_PREFIX}: run scripts/bootstrap, "
                        "or configure with -DKAVEL_WITH_WHISPER=OFF to build without the whisper backend")
  endif()
  add_library(whisper::whisper INTERFACE IMPORTED)
  target_include_directories(whisper::whisper SYSTEM INTERFACE ${WHISPER_INCLUDE_DIR})
  target_link_libraries(whisper::whisper INTERFACE ${whisperLibraries} Threads::Threads m ${CMAKE_DL_LIBS})
endif()

# The desktop shell: Qt 6 (Widgets for tray, menus and alerts; Quick for views and floating panels),
# and X11 for global keys, synthetic keys and window activation.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Qml Quick)
# Qt Test: the pages are driven by synthetic clicks and keys in their tests, and wait for their layout.
find_package(Qt6 6.4 REQUIRED COMPONENTS Test QuickTest)
find_package(X11 REQUIRED)
