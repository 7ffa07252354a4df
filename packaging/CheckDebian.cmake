# Builds the Debian packages with cpack into a scratch directory and checks
# that each holds what it should where Debian wants it, depends on what it
# needs, and passes lintian without an error.
#
#   cmake -DBUILD=<build dir> -DWORK=<scratch dir>
#         [-DZVSITE=1 -DZVSITE_PROGRAM=<zvsite of the build>] -DVERSION=<version>
#         [-DTLS_PACKAGE=<OpenSSL's package>] -P CheckDebian.cmake
cmake_minimum_required(VERSION 3.24)

include(${CMAKE_CURRENT_LIST_DIR}/CheckRun.cmake)

file(REMOVE_RECURSE ${WORK})
run("cpack -G DEB" cpack -G DEB --config ${BUILD}/CPackConfig.cmake -B ${WORK})

run("dpkg-architecture" dpkg-architecture -qDEB_HOST_MULTIARCH)
string(STRIP "${output}" multiarch)
set(libdir /usr/lib/${multiarch})
# package name, a file it must hold, a dependency it must declare
set(expected
  "libzvclient1|.${libdir}/libzvclient.so.1 |libc6"
  "libzvclient-dev|.${libdir}/libzvclient.so |libzvclient1 (="
  "libzvclient-dev|/usr/include/zvclient/client/ZVclient.h|libzvclient1 (="
  "libzvclient-dev|.${libdir}/pkgconfig/zvclient.pc|libzvclient1 (="
  "libzvclient-dev|.${libdir}/cmake/zvclient/zvclientConfig.cmake|libzvclient1 (="
  "zvc|/usr/bin/zvc|libzvclient1 (="
  "zvc|./usr/share/doc/zvc/zvc.md|"
  "zvc|./usr/share/man/man1/zvc.1.gz|"
  "zvc|./usr/share/bash-completion/completions/zvc|")
if(TLS_PACKAGE)
  # OpenSSL is opened at run time, where dpkg-shlibdeps cannot see it.
  list(APPEND expected "libzvclient1|.${libdir}/libzvclient.so.1|${TLS_PACKAGE}")
endif()
set(packages libzvclient1 libzvclient-dev zvc)
set(programs zvc)
if(ZVSITE)
  list(APPEND expected "zvsite|/usr/bin/zvsite|lighttpd" "zvsite|/usr/bin/zvsite|libgit2"
    "zvsite|/usr/bin/zvsite|lighttpd-modules-lua"
    "zvsite|/usr/bin/zvsite|libtidy" "zvsite|/usr/bin/zvsite|libgumbo"
    "zvsite|/usr/bin/zvsite|libfcgi" "zvsite|/usr/bin/zvsite|libcrypt"
    "zvsite|./usr/share/man/man1/zvsite.1.gz|"
    "zvsite|./usr/share/bash-completion/completions/zvsite|"
    "zvsite|./usr/share/doc/zvsite/protocol.md|"
    "zvsite|./usr/lib/systemd/system/zvsite@.service|adduser"
    "zvsite|./usr/share/doc/zvsite/deploy.md|"
    "zvsite|./usr/lib/systemd/system/zvsite-fastcgi@.service|")
  list(APPEND packages zvsite)
  list(APPEND programs zvsite)
endif()
# Every package says under whose terms it comes and what changed, where
# Debian's tools look for it.
foreach(package ${packages})
  list(APPEND expected
    "${package}|./usr/share/doc/${package}/copyright|"
    "${package}|./usr/share/doc/${package}/changelog.gz|")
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
# version; the manual page is one man reads, under its NAME.
file(GLOB program ${WORK}/zvc_*.deb)
run("dpkg-deb -x ${program}" dpkg-deb -x ${program} ${WORK}/zvc-files)
run("gzip -dc changelog.gz" gzip -dc ${WORK}/zvc-files/usr/share/doc/zvc/changelog.gz)
if(NOT output MATCHES "^libzvclient \\(${VERSION}\\) ")
  message(FATAL_ERROR "zvc's changelog does not begin with version ${VERSION}:\n${output}")
endif()
run("man zvc.1.gz" ${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=80 man -l ${WORK}/zvc-files/usr/share/man/man1/zvc.1.gz)
if(NOT output MATCHES "NAME\n +zvc - [^\n]+\n" OR NOT output MATCHES "zvc get --lock")
  message(FATAL_ERROR "zvc's manual page reads:\n${output}")
endif()

# The library is in the system's folder, so the packaged programs carry no
# RUNPATH (Debian forbids one that points anywhere else).
foreach(name ${programs})
  file(GLOB deb ${WORK}/${name}_*.deb)
  run("dpkg-deb -x ${deb}" dpkg-deb -x ${deb} ${WORK}/${name}-files)
  run("readelf -d ${name}" readelf -d ${WORK}/${name}-files/usr/bin/${name})
  if(output MATCHES "RUNPATH|RPATH")
    message(FATAL_ERROR "the packaged ${name} carries a library search path:\n${output}")
  endif()
endforeach()

# The service's unit runs, as installed, with this build's zvsite; the user
# it runs as is made when the package is configured.
if(ZVSITE)
  run("the service's command line" bash ${CMAKE_CURRENT_LIST_DIR}/CheckService.sh
    ${WORK}/zvsite-files/usr/lib/systemd/system/zvsite@.service ${ZVSITE_PROGRAM})
  file(GLOB deb ${WORK}/zvsite_*.deb)
  run("dpkg-deb -I ${deb} postinst" dpkg-deb -I ${deb} postinst)
  if(NOT output MATCHES "adduser --system --group")
    message(FATAL_ERROR "zvsite's postinst does not make the service's user:\n${output}")
  endif()
endif()

# Lintian checks the packages against Debian's policy; warnings may stand,
# errors may not.
file(GLOB debs ${WORK}/*.deb)
execute_process(COMMAND lintian --fail-on error ${debs}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian found errors (${rc}):\n${out}\n${err}")
endif()
message(STATUS "lintian:\n${out}")
file(REMOVE_RECURSE ${WORK})
