# Installs the build tree into a scratch prefix and proves the installed tree usable: the soname
# links, both headers, a program built with find_package(pelkorii) and one built through pkg-config,
# each run once. Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... [-DSANITIZE=...] -P
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output what)
  if(NOT last_output MATCHES "^handle 256 set 0")
    message(FATAL_ERROR "${what} printed: ${last_output}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE libdirs LIST_DIRECTORIES false ${prefix}/*/libzylcamera_pelkoriiproc.so)
list(LENGTH libdirs found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "installed library: ${libdirs}")
endif()
get_filename_component(libdir ${libdirs} DIRECTORY)
# The development link leads to the soname, the soname to the versioned file.
file(READ_SYMLINK ${libdir}/libzylcamera_pelkoriiproc.so dev_link)
file(READ_SYMLINK ${libdir}/libzylcamera_pelkoriiproc.so.1 soname_link)
if(NOT dev_link STREQUAL "libzylcamera_pelkoriiproc.so.1" OR NOT soname_link MATCHES "^libzylcamera_pelkoriiproc\\.so\\.1\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "soname links: ${dev_link} ${soname_link}")
endif()
foreach(f include/pelkorii_proc.h include/pelkorii_platform.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
foreach(f pkgconfig/pelkorii.pc cmake/pelkorii/pelkoriiConfig.cmake libpelkorii_platform.so.1)
  if(NOT EXISTS ${libdir}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()

# find_package and the imported target.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/integration/install_consumer -B ${WORK_DIR}/consumer
  -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/consumer)
expect_output("find_package consumer")

# pkg-config.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --cflags --libs pelkorii)
string(STRIP "${last_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(san_flags UNIX_COMMAND "${flags}")
run(cc -std=c99 ${san_flags} ${SOURCE_DIR}/tests/integration/install_consumer/main.c ${pc_flags}
  -Wl,-rpath,${libdir} -o ${WORK_DIR}/pc_consumer)
run(${WORK_DIR}/pc_consumer)
expect_output("pkg-config consumer")
file(REMOVE_RECURSE ${WORK_DIR})
