# Precompiled headers for the third-party headers that nearly every source
# includes (the standard library, nlohmann/json, fmt, Boost.Asio's coroutine
# support, GoogleTest, pybind11). Each set is compiled once, by a target of
# its own, and reused by every target that declares it:
#
#   halyn_precompiled_headers(<set> [FOR_EXECUTABLES] HEADERS <header>...
#                             LIBS <target>... [PROPERTIES <prop> <value>...]
#                             [COMPILE_OPTIONS <option>...])
#     declares the set; LIBS are the libraries the headers come from.
#   halyn_use_precompiled_headers(<target> <set>)
#     makes <target> include the set's compiled header first.
#
# A compiled header is only valid with the flags and macros it was made with,
# so a user of a set also links the set's LIBS (same include paths and
# definitions), has the set's PROPERTIES and COMPILE_OPTIONS, and is of the
# same kind: libraries compile with -fPIC, executables (FOR_EXECUTABLES sets)
# with -fPIE. A
# mismatch is never silent: GCC warns with -Winvalid-pch and parses the
# headers instead.
option(HALYN_PRECOMPILED_HEADERS "Precompile the heavy third-party headers" ON)

function(halyn_precompiled_headers set)
  if(NOT HALYN_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(ARG "FOR_EXECUTABLES" "" "HEADERS;LIBS;PROPERTIES;COMPILE_OPTIONS" ${ARGN})
  set(usage halyn_pch_${set}_usage)
  add_library(${usage} INTERFACE)
  target_link_libraries(${usage} INTERFACE ${ARG_LIBS})

  set(source ${CMAKE_CURRENT_BINARY_DIR}/halyn_pch_${set}.cpp)
  if(ARG_FOR_EXECUTABLES)
    file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
    add_executable(halyn_pch_${set} ${source})
  else()
    file(CONFIGURE OUTPUT ${source} CONTENT "")
    add_library(halyn_pch_${set} OBJECT ${source})
  endif()
  target_link_libraries(halyn_pch_${set} PRIVATE ${usage})
  target_precompile_headers(halyn_pch_${set} PRIVATE ${ARG_HEADERS})
  if(ARG_PROPERTIES)
    set_target_properties(halyn_pch_${set} PROPERTIES ${ARG_PROPERTIES})
  endif()
  target_compile_options(halyn_pch_${set} PRIVATE ${ARG_COMPILE_OPTIONS})
endfunction()

function(halyn_use_precompiled_headers target set)
  if(NOT HALYN_PRECOMPILED_HEADERS)
    return()
  endif()
  target_link_libraries(${target} PRIVATE halyn_pch_${set}_usage)
  target_precompile_headers(${target} REUSE_FROM halyn_pch_${set})
endfunction()

set(HALYN_PCH_STANDARD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <deque>
  <exception> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <stdexcept> <string> <string_view> <system_error> <thread>
  <type_traits> <unordered_map> <utility> <variant> <vector>)

set(HALYN_PCH_LIBRARY_HEADERS
  <nlohmann/json.hpp>
  <fmt/format.h>
  <boost/asio/any_io_executor.hpp>
  <boost/asio/async_result.hpp>
  <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp>)

set(HALYN_PCH_LIBRARIES nlohmann_json::nlohmann_json fmt::fmt Boost::system Threads::Threads)
