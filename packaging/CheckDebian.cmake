# Builds the Debian packages with cpack into a scratch directory and checks
# that each holds what it should and depends on what it needs.
#
#   cmake -DBUILD=<build dir> -DWORK=<scratch dir> [-DZVSITE=1] -P CheckDebian.cmake
cmake_minimum_required(VERSION 3.24)

include(${CMAKE_CURRENT_LIST_DIR}/CheckRun.cmake)

file(REMOVE_RECURSE ${WORK})
run("cpack -G DEB" cpack -G DEB --config ${BUILD}/CPackConfig.cmake -B ${WORK})

# package name, a file it must hold, a dependency it must declare
set(expected
  "libzvclient1|/usr/lib/libzvclient.so.1|libc6"
  "libzvclient-dev|/usr/include/zvclient/client/ZVclient.h|libzvclient1 (="
  "libzvclient-dev|/zvclient.pc|libzvclient1 (="
  "libzvclient-dev|/zvclientConfig.cmake|libzvclient1 (="
  "zvc|/usr/bin/zvc|libzvclient1 (=")
if(ZVSITE)
  list(APPEND expected "zvsite|/usr/bin/zvsite|lighttpd" "zvsite|/usr/bin/zvsite|libgit2")
endif()
foreach(entry ${expected})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 package)
  list(GET parts 1 file)
  list(GET parts 2 dependency)
  file(GLOB deb ${WORK}/${package}_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no ${package} package was made")
  endif()
  run("dpkg-deb -c ${deb}" dpkg-deb -c ${deb})
  string(FIND "${output}" "${file}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${package} does not hold ${file}:\n${output}")
  endif()
  run("dpkg-deb -f ${deb}" dpkg-deb -f ${deb} Depends)
  string(FIND "${output}" "${dependency}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${package} does not depend on ${dependency}: ${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
