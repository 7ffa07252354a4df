# Installs the build into a temporary prefix, then builds the consumer program
# against it by both routes a team would take (pkg-config, find_package) and
# runs both; checks that every installed header compiles on its own and that
# the installed zvc runs.
#
#   cmake -DBUILD=<build dir> -DSOURCE=<packaging dir> -DWORK=<scratch dir>
#         -DCXX=<compiler> [-DFLAGS=<sanitizer flags>] [-DZVSITE=1] -P CheckInstall.cmake
cmake_minimum_required(VERSION 3.24)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

include(${CMAKE_CURRENT_LIST_DIR}/CheckRun.cmake)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

# The files a user expects, found by a walk rather than a guess at the libdir.
file(GLOB_RECURSE pc_files ${prefix}/*/zvclient.pc)
file(GLOB_RECURSE config_files ${prefix}/*/zvclientConfig.cmake)
file(GLOB_RECURSE library ${prefix}/*/libzvclient.so.1)
list(LENGTH pc_files pcs)
list(LENGTH config_files configs)
list(LENGTH library libraries)
if(NOT pcs EQUAL 1 OR NOT configs EQUAL 1 OR NOT libraries EQUAL 1)
  message(FATAL_ERROR "want one zvclient.pc, zvclientConfig.cmake and libzvclient.so.1, found:\n"
    "${pc_files}\n${config_files}\n${library}")
endif()
get_filename_component(libdir ${library} DIRECTORY)
foreach(name libzvclient.so libzvclient.so.1)
  if(NOT IS_SYMLINK ${libdir}/${name})
    message(FATAL_ERROR "${libdir}/${name} is not a link to the versioned library")
  endif()
endforeach()
set(programs zvc)
if(ZVSITE)
  list(APPEND programs zvsite)
endif()
foreach(program ${programs})
  if(NOT EXISTS ${prefix}/bin/${program})
    message(FATAL_ERROR "${prefix}/bin/${program} was not installed")
  endif()
endforeach()
# The installed programs find the installed library by themselves (no
# LD_LIBRARY_PATH, no ldconfig), and each comes with its manual page and bash
# completion.
set(bare_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)
file(REAL_PATH ${library} installed_library)
foreach(program ${programs})
  run("ldd ${program}" ${bare_env} ldd ${prefix}/bin/${program})
  if(output MATCHES "libzvclient\\.so\\.1 => (/[^ ]+)")
    file(REAL_PATH ${CMAKE_MATCH_1} found)
    if(NOT found STREQUAL installed_library)
      message(FATAL_ERROR "installed ${program} takes ${found}, not ${installed_library}")
    endif()
  elseif(program STREQUAL "zvc" OR output MATCHES "libzvclient")
    message(FATAL_ERROR "installed ${program} does not find libzvclient.so.1:\n${output}")
  endif()
  run("installed ${program} --version" ${bare_env} ${prefix}/bin/${program} --version)
  if(NOT output MATCHES "^${program} [0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "installed ${program} --version printed: ${output}")
  endif()
  foreach(file share/man/man1/${program}.1.gz share/bash-completion/completions/${program})
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "${prefix}/${file} was not installed")
    endif()
  endforeach()
endforeach()
run("installed zvc --version" ${bare_env} ${prefix}/bin/zvc --version)
if(NOT output MATCHES "^zvc [0-9.]+ \\(libzvclient\\.so\\.1\\)\n$")
  message(FATAL_ERROR "installed zvc --version printed: ${output}")
endif()
set(run_env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir})

# Every public header stands on its own with the documented include folder.
set(includedir ${prefix}/include/zvclient)
file(GLOB_RECURSE headers RELATIVE ${includedir} ${includedir}/*.h)
foreach(header ${headers})
  file(WRITE ${WORK}/header.cpp "#include <${header}>\n")
  run("compiling ${header} alone" ${CXX} -std=c++17 -fsyntax-only -I${includedir}
    ${WORK}/header.cpp)
endforeach()

# Route 1: pkg-config.
get_filename_component(pcdir ${pc_files} DIRECTORY)
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir}
  pkg-config --cflags --libs zvclient)
separate_arguments(pc_flags UNIX_COMMAND "${output}")
run("building the consumer with pkg-config" ${CXX} -std=c++17 ${flags}
  ${SOURCE}/consumer/consumer.cpp ${pc_flags} -o ${WORK}/consumer-pkgconfig)
run("running the pkg-config consumer" ${run_env} ${WORK}/consumer-pkgconfig)
set(expected "ZVclient: the connection to the server could not be opened\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the pkg-config consumer printed: ${output}")
endif()

# Route 2: find_package.
run("configuring the consumer with find_package" ${CMAKE_COMMAND} -S ${SOURCE}/consumer
  -B ${WORK}/consumer-build -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run("building the find_package consumer" ${CMAKE_COMMAND} --build ${WORK}/consumer-build)
run("running the find_package consumer" ${WORK}/consumer-build/consumer)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the find_package consumer printed: ${output}")
endif()
file(REMOVE_RECURSE ${WORK})
