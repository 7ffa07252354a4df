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
  "zvc|/usr/bin/zvc|libzvclient1 (="
  "zvc|./usr/share/doc/zvc/zvc.md|")
set(packages libzvclient1 libzvclient-dev zvc)
if(ZVSITE)
  list(APPEND expected "zvsite|/usr/bin/zvsite|lighttpd" "zvsite|/usr/bin/zvsite|libgit2")
  list(APPEND packages zvsite)
endif()
# Every package says under whose terms it comes and what changed, where
# Debian's tools look for it.
foreach(package ${packages})
  list(APPEND expected
    "${package}|./usr/share/doc/${package}/copyright|"
    "${package}|./usr/share/doc/${package}/changelog.Debian.gz|")
endforeach()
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

# Programs built against the library need this version or a later one of the
# same soname, not exactly this one.
file(GLOB library ${WORK}/libzvclient1_*.deb)
run("dpkg-deb -I ${library} shlibs" dpkg-deb -I ${library} shlibs)
if(NOT output MATCHES "^libzvclient 1 libzvclient1 \\(>= [0-9.]+\\)\n$")
  message(FATAL_ERROR "libzvclient1's shlibs file should ask for >= its version: ${output}")
endif()

# The changelog is compressed as Debian's tools compress it and names this
# version.
file(GLOB program ${WORK}/zvc_*.deb)
run("dpkg-deb -x ${program}" dpkg-deb -x ${program} ${WORK}/zvc-files)
run("gzip -dc changelog.Debian.gz" gzip -dc ${WORK}/zvc-files/usr/share/doc/zvc/changelog.Debian.gz)
if(NOT output MATCHES "^libzvclient \\(${VERSION}\\) ")
  message(FATAL_ERROR "zvc's changelog does not begin with version ${VERSION}:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK})
