# Precompiled headers: the standard library, nlohmann/json, GoogleTest and Qt are parsed once per
# kind of target instead of once per source file (they cost 2-4 s of every compile otherwise).
#
# A precompiled header only serves compiles with the same flags (GCC checks -fPIC/-fPIE and the
# macros it saw; a mismatch is a -Winvalid-pch error here). So targets are grouped by kind: their
# type (library or program) and the imported libraries they compile against that bring compile
# definitions or options (GTest, Qt modules, libtorch, cpp-httplib ...). Each kind with enough C++
# sources gets one small host target that only builds the header; the kind's targets reuse it
# (REUSE_FROM). Our own targets add compile definitions only PRIVATE-ly; those name paths and
# settings that the precompiled headers never see, so they do not matter.
#
# Nothing to do per target: kavel_precompile_headers() (called once after every folder is added)
# finds them. -DKAVEL_PRECOMPILED_HEADERS=OFF builds without, e.g. to check that every file
# includes what it uses. ccache caches both the headers and the compiles that use them (it needs
# sloppiness pch_defines,time_macros).
#
# Two things a precompiled header brings out: every listed header is seen first, so a local helper
# that shares a name with a std function (e.g. `quoted`) loses to it by argument-dependent lookup;
# and GCC 12 reports its known false -Warray-bounds on inlined std::string sums (`std::string(n, c)
# + "..."`) more often; write `.append(...)` or a single literal there.
option(KAVEL_PRECOMPILED_HEADERS "Precompile the heavy third-party headers, one per kind of target" ON)

# A kind needs this many C++ sources before its own header (5-15 s to build) pays for itself.
set(KAVEL_PCH_MINIMUM_SOURCES 6)

set(_kavelPchStandardHeaders
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring> <deque>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream>
  <stdexcept> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)

# Every target of a folder tree (the folders below the top one included).
function(_kavel_pch_collect_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _kavel_pch_collect_targets(${child} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The imported libraries whose usage requirements reach the compiles of `target` and carry compile
# definitions or options, sorted: with the target type, they make its kind.
function(_kavel_pch_flag_sources target out)
  get_target_property(direct ${target} LINK_LIBRARIES)
  set(queue "")
  if(direct)
    list(APPEND queue ${direct})
  endif()
  set(seen "")
  set(result "")
  while(queue)
    list(POP_FRONT queue item)
    # Link-only entries (a static library's private dependencies) reach no compile; nor do plain
    # library files and flags.
    if(item MATCHES "^\\$<" OR item MATCHES "^-")
      continue()
    endif()
    if(NOT TARGET ${item})
      # An imported target of another folder (pkg_check_modules' are local to theirs): its flags
      # cannot be seen from here, so it makes a kind of its own.
      if(item MATCHES "::" AND NOT item IN_LIST result)
        list(APPEND result ${item})
      endif()
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    # nlohmann/json's definitions are all switched off by default: it changes no compile.
    if(imported AND NOT item STREQUAL "nlohmann_json::nlohmann_json")
      get_target_property(definitions ${item} INTERFACE_COMPILE_DEFINITIONS)
      get_target_property(options ${item} INTERFACE_COMPILE_OPTIONS)
      if(definitions OR options)
        list(APPEND result ${item})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(_kavel_pch_cxx_source_count target out)
  get_target_property(sources ${target} SOURCES)
  set(count 0)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(cpp|cxx|cc)$")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# The headers of one kind: always the standard library and nlohmann/json; GoogleTest for tests;
# the most used classes of the Qt modules the kind compiles against.
function(_kavel_pch_headers flagSources out)
  set(headers ${_kavelPchStandardHeaders} <nlohmann/json.hpp>)
  if("GTest::gtest" IN_LIST flagSources OR "GTest::gmock" IN_LIST flagSources)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  if("Qt6::Core" IN_LIST flagSources)
    list(APPEND headers <QObject> <QString> <QVariant> <QCoreApplication> <QTimer>)
  endif()
  if("Qt6::Gui" IN_LIST flagSources)
    list(APPEND headers <QGuiApplication> <QImage>)
  endif()
  if("Qt6::Qml" IN_LIST flagSources)
    list(APPEND headers <QQmlEngine> <QQmlContext>)
  endif()
  if("Qt6::Quick" IN_LIST flagSources)
    list(APPEND headers <QQuickItem> <QQuickWindow>)
  endif()
  if("Qt6::Widgets" IN_LIST flagSources)
    list(APPEND headers <QApplication>)
  endif()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

function(kavel_precompile_headers)
  if(NOT KAVEL_PRECOMPILED_HEADERS)
    return()
  endif()
  _kavel_pch_collect_targets(${CMAKE_SOURCE_DIR} targets)

  # Group the C++ targets by kind.
  set(kinds "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    _kavel_pch_cxx_source_count(${target} count)
    if(count EQUAL 0)
      continue()
    endif()
    _kavel_pch_flag_sources(${target} flagSources)
    if(type STREQUAL "EXECUTABLE")
      set(shape program)
    else()
      set(shape library)  # static and shared libraries both compile with -fPIC
    endif()
    # Qt Test defines the target's own folders (QT_TESTCASE_BUILDDIR), which its headers use: such
    # a target is a kind of its own.
    set(key "${shape};${flagSources}")
    if("Qt6::Test" IN_LIST flagSources)
      string(APPEND key ";${target}")
    endif()
    string(MD5 kind "${key}")
    string(SUBSTRING ${kind} 0 8 kind)
    if(NOT kind IN_LIST kinds)
      list(APPEND kinds ${kind})
      set(kindShape_${kind} ${shape})
      set(kindFlagSources_${kind} "${flagSources}")
      set(kindSources_${kind} 0)
    endif()
    list(APPEND kindTargets_${kind} ${target})
    math(EXPR kindSources_${kind} "${kindSources_${kind}} + ${count}")
  endforeach()

  set(hostSource ${CMAKE_BINARY_DIR}/KavelPrecompiledHeaders/host.cpp)
  file(CONFIGURE OUTPUT ${hostSource} CONTENT "int main() { return 0; }\n")
  set(hostLibrarySource ${CMAKE_BINARY_DIR}/KavelPrecompiledHeaders/library.cpp)
  file(CONFIGURE OUTPUT ${hostLibrarySource} CONTENT "// Only the precompiled header is built.\n")
  foreach(kind IN LISTS kinds)
    if(kindSources_${kind} LESS KAVEL_PCH_MINIMUM_SOURCES)
      continue()
    endif()
    # A readable name: the shape and what sets the flags, e.g. KavelPrecompiledProgram_gtest_qt.
    set(tags "")
    foreach(source IN LISTS kindFlagSources_${kind})
      if(source MATCHES "^GTest::")
        set(tag gtest)
      elseif(source STREQUAL "Qt6::Test")
        set(tag qttest)
      elseif(source MATCHES "^Qt6::")
        set(tag qt)
      elseif(source MATCHES "^torch")
        set(tag torch)
      else()
        string(REGEX REPLACE "^PkgConfig::" "" tag ${source})
        string(MAKE_C_IDENTIFIER ${tag} tag)
        string(TOLOWER ${tag} tag)
      endif()
      if(NOT tag IN_LIST tags)
        list(APPEND tags ${tag})
      endif()
    endforeach()
    list(SORT tags)
    string(REPLACE ";" "_" tags "${tags}")
    if(kindShape_${kind} STREQUAL "program")
      set(host KavelPrecompiledProgram)
    else()
      set(host KavelPrecompiledLibrary)
    endif()
    if(tags)
      set(host ${host}_${tags})
    endif()
    _kavel_pch_headers("${kindFlagSources_${kind}}" headers)
    # The host builds only the header when every flag source can be linked from here; otherwise
    # the kind's first target builds it for the others.
    set(visible TRUE)
    foreach(source IN LISTS kindFlagSources_${kind})
      if(NOT TARGET ${source})
        set(visible FALSE)
      endif()
    endforeach()
    # A Qt Test kind has one target, whose own folders the header must see: it builds it itself.
    if("Qt6::Test" IN_LIST kindFlagSources_${kind})
      set(visible FALSE)
    endif()
    set(members ${kindTargets_${kind}})
    if(visible)
      if(kindShape_${kind} STREQUAL "program")
        add_executable(${host} EXCLUDE_FROM_ALL ${hostSource})
      else()
        add_library(${host} STATIC EXCLUDE_FROM_ALL ${hostLibrarySource})
      endif()
      target_link_libraries(${host} PRIVATE ${kindFlagSources_${kind}})
      kavel_target_warnings(${host})
    else()
      list(POP_FRONT members host)
    endif()
    target_precompile_headers(${host} PRIVATE ${headers})
    foreach(target IN LISTS members)
      target_precompile_headers(${target} REUSE_FROM ${host})
    endforeach()
  endforeach()
endfunction()
