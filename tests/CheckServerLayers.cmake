# Run as: cmake -DSERVER=<server source folder> -P CheckServerLayers.cmake
# The site server's includes point down only (server/CMakeLists.txt): each
# layer names the layers it may include besides its own.
set(below_front commands view html store base)
set(below_commands html store base)
set(below_view html store base)
set(below_html store base)
set(below_store base)
set(below_base "")
set(below_admin store base)

file(GLOB_RECURSE sources RELATIVE ${SERVER} ${SERVER}/*.h ${SERVER}/*.cpp)
set(wrong "")
foreach(source ${sources})
  string(REGEX MATCH "^[a-z]+" layer "${source}")
  file(STRINGS ${SERVER}/${source} includes REGEX "^#include \"server/")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"server/([a-z]+)/.*" "\\1" used "${line}")
    list(FIND below_${layer} ${used} at)
    # The program's entry point is the one place that reaches the admin tool.
    if(NOT used STREQUAL layer AND at EQUAL -1 AND NOT source STREQUAL "front/main.cpp")
      string(APPEND wrong "  ${source}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "includes that point up or across:\n${wrong}")
endif()
