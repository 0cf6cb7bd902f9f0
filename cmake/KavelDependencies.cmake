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

# The desktop shell: Qt 6 (Widgets for tray, menus and alerts; Quick for views and floating panels),
# and X11 for global keys, synthetic keys and window activation.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Qml Quick)
find_package(X11 REQUIRED)
