# What `cmake --install` puts where (GNUInstallDirs), in two components:
#
#   Runtime      lib/libqvarc32.so.<major>, .so.<version>   bin/qvarc   share/man/man1/qvarc.1
#   Development  include/qvarc32.h, include/QvArc32.bas     lib/libqvarc32.so, lib/libqvarc32.a
#                lib/pkgconfig/qvarc32.pc                   lib/cmake/QvArc32/*.cmake
#
# On Windows the DLL and the tool go to bin/ and the import library to lib/.
#
# Both packages are relocatable: qvarc32.pc finds its prefix from its own place (${pcfiledir}),
# the CMake package from the place of its files, and the tool finds the library through a
# run path relative to itself. So `cmake --install build --prefix DIR` works for any DIR.

include(CMakePackageConfigHelpers)

set(QV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QvArc32)
set(QV_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The C++ run-time libraries a program written in C needs beside the static library: those the
# C++ compiler links by default that the C compiler does not (GCC: stdc++ and m).
set(QV_CXX_RUNTIME)
foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
  if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT lib IN_LIST QV_CXX_RUNTIME)
    list(APPEND QV_CXX_RUNTIME ${lib})
  endif()
endforeach()
# A consumer's C link of the static library gets them through the imported target. (A consumer
# that links with the C++ driver gets them twice, which is harmless.)
foreach(lib IN LISTS QV_CXX_RUNTIME)
  target_link_libraries(qvarc32_static INTERFACE $<INSTALL_INTERFACE:${lib}>)
endforeach()

# The installed tool finds the library in lib/ from bin/ wherever the prefix lies. Packagers
# who want no run path at all configure with -DCMAKE_SKIP_INSTALL_RPATH=ON.
if(UNIX AND NOT APPLE)
  file(RELATIVE_PATH qv_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(qvarc PROPERTIES INSTALL_RPATH "$ORIGIN/${qv_bin_to_lib}")
endif()

install(TARGETS qvarc32 qvarc32_static EXPORT QvArc32Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
          NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(TARGETS qvarc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/qvarc32.h ${PROJECT_SOURCE_DIR}/include/QvArc32.bas
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/doc/qvarc.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)

# CMake package: find_package(QvArc32) gives QvArc32::qvarc32 (shared) and
# QvArc32::qvarc32_static.
install(EXPORT QvArc32Targets NAMESPACE QvArc32:: DESTINATION ${QV_CMAKE_DIR}
  COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QvArc32Config.cmake.in
  ${PROJECT_BINARY_DIR}/QvArc32Config.cmake INSTALL_DESTINATION ${QV_CMAKE_DIR})
# Releases with the same major version are interchangeable, as the shared object's name says.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QvArc32ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QvArc32Config.cmake ${PROJECT_BINARY_DIR}/QvArc32ConfigVersion.cmake
  DESTINATION ${QV_CMAKE_DIR} COMPONENT Development)

# pkg-config: `pkg-config --libs qvarc32` links the shared library; `--static` adds the C++
# run-time libraries the static one needs.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(QV_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH qv_pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${QV_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" qv_pc_to_prefix "${qv_pc_to_prefix}")
  set(QV_PC_PREFIX "\${pcfiledir}/${qv_pc_to_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(QV_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(QV_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(WIN32)
  set(QV_PC_LIBNAME QvArc32)
else()
  set(QV_PC_LIBNAME qvarc32)
endif()
set(QV_PC_LIBS_PRIVATE)
foreach(lib IN LISTS QV_CXX_RUNTIME)
  string(APPEND QV_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
string(STRIP "${QV_PC_LIBS_PRIVATE}" QV_PC_LIBS_PRIVATE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvarc32.pc.in ${PROJECT_BINARY_DIR}/qvarc32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvarc32.pc DESTINATION ${QV_PKGCONFIG_DIR} COMPONENT Development)
