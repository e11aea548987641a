# Installation: the library with its soname links and public header, the host platform library with
# its header, a CMake package (find_package(pelkorii) gives the imported targets
# pelkorii::zylcamera_pelkoriiproc and pelkorii::pelkorii_platform) and a pkg-config file, pelkorii.pc.
include(CMakePackageConfigHelpers)

set(PELKORII_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pelkorii)

# Installed libraries find each other beside themselves ($ORIGIN), wherever the prefix is, and liblog
# in its own folder. The platform header is named by its full path: install() runs from the top.
set_target_properties(zylcamera_pelkoriiproc pelkorii_platform PROPERTIES
  INSTALL_RPATH "$ORIGIN;${ANDROID_LOG_LIBDIR}")
set_target_properties(pelkorii_platform PROPERTIES
  PUBLIC_HEADER ${CMAKE_CURRENT_SOURCE_DIR}/platform/pelkorii_platform.h)

install(TARGETS zylcamera_pelkoriiproc pelkorii_platform EXPORT pelkoriiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT pelkoriiTargets NAMESPACE pelkorii:: DESTINATION ${PELKORII_CMAKE_DIR})

# The package names liblog's folder too: the loader does not search it by itself, and a program that
# links the library directly against liblog needs it.
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/pelkoriiConfig.cmake @ONLY CONTENT [=[
# The pelkorii package: libzylcamera_pelkoriiproc and the host platform library.
include("${CMAKE_CURRENT_LIST_DIR}/pelkoriiTargets.cmake")
set(PELKORII_ANDROID_LOG_LIBDIR "@ANDROID_LOG_LIBDIR@")
]=])
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pelkoriiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pelkoriiConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/pelkoriiConfigVersion.cmake
  DESTINATION ${PELKORII_CMAKE_DIR})

# pkg-config: paths relative to the file's own folder, so the installed tree can be moved as a whole.
file(RELATIVE_PATH PELKORII_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" PELKORII_PC_TO_PREFIX "${PELKORII_PC_TO_PREFIX}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/pelkorii.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/@PELKORII_PC_TO_PREFIX@
exec_prefix=${prefix}
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: pelkorii
Description: Two-exposure HDR video on the Pelkor II companion chip (libzylcamera_pelkoriiproc)
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lzylcamera_pelkoriiproc
Libs.private: -lpelkorii_platform -L@ANDROID_LOG_LIBDIR@ -llog -lpthread -lm
Cflags: -I${includedir}
]=])
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pelkorii.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
