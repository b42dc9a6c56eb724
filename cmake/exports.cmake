# The export list of QvArc32.dll and the Visual Basic declarations are made from the public
# header, so an export added there is exported and declared without anyone listing it again.

find_package(Python3 COMPONENTS Interpreter)
set(QV_EXPORTS_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/qv_exports.py)
set(QV_PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/qvarc32.h)

# qv_stdcall_exports(<target>): the 32-bit DLL exports its stdcall functions under their plain
# names, as Visual Basic Declare statements and GetProcAddress look them up. The export list is
# made from the header at build time; the linker strips the "@bytes" from the exported names.
# Its own import library would then lose them too, and programs built here call "_Name@bytes",
# so the import library is made again by dlltool from the decorated list (--kill-at: each
# decorated symbol imports the plain name).
function(qv_stdcall_exports target)
  if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "Python 3 is needed to make the export list of QvArc32.dll")
  endif()
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool is needed to make the import library (the MinGW toolchain files find it)")
  endif()
  set(def ${CMAKE_BINARY_DIR}/qvarc32.def)
  add_custom_command(OUTPUT ${def}
    COMMAND ${Python3_EXECUTABLE} ${QV_EXPORTS_SCRIPT} def ${QV_PUBLIC_HEADER} ${def}
    DEPENDS ${QV_EXPORTS_SCRIPT} ${QV_PUBLIC_HEADER}
    COMMENT "Export list of QvArc32.dll from qvarc32.h"
    VERBATIM)
  target_sources(${target} PRIVATE ${def})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --def ${def} --dllname $<TARGET_FILE_NAME:${target}>
            --output-lib $<TARGET_LINKER_FILE:${target}>
    COMMENT "Import library of QvArc32.dll with stdcall names"
    VERBATIM)
endfunction()

# qv_declarations_test(): the committed Visual Basic module must say what the header says;
# ctest reports a drift and the command that mends it.
function(qv_declarations_test)
  if(Python3_Interpreter_FOUND)
    add_test(NAME VisualBasicDeclarationsMatchHeader
      COMMAND ${Python3_EXECUTABLE} ${QV_EXPORTS_SCRIPT} bas ${QV_PUBLIC_HEADER}
              ${PROJECT_SOURCE_DIR}/include/QvArc32.bas --check)
  endif()
endfunction()

# qv_version_script(<target> <node>): on ELF systems the shared library exports the functions
# of the header and nothing else. Hidden visibility alone is not enough: the standard library
# declares namespace std with default visibility, so its template instantiations (hash table
# members, tables of std::to_chars) would otherwise be exported as weak or unique symbols that
# other libraries in the process could bind to. The version script is made from the header at build time, and each
# export carries the version node <node>.
function(qv_version_script target node)
  if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "Python 3 is needed to make the export list of libqvarc32.so")
  endif()
  set(map ${CMAKE_BINARY_DIR}/qvarc32.map)
  add_custom_command(OUTPUT ${map}
    COMMAND ${Python3_EXECUTABLE} ${QV_EXPORTS_SCRIPT} map ${QV_PUBLIC_HEADER} ${map} ${node}
    DEPENDS ${QV_EXPORTS_SCRIPT} ${QV_PUBLIC_HEADER}
    COMMENT "Version script of libqvarc32.so from qvarc32.h"
    VERBATIM)
  # Listed as a source so it is made before the link; LINK_DEPENDS relinks when it changes.
  target_sources(${target} PRIVATE ${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
endfunction()

# qv_symbols_test(<target>): ctest compares the dynamic symbol table of the built shared library
# with the header (.ci/check_symbols.sh: every declared function exported, nothing else).
function(qv_symbols_test target)
  find_program(QV_NM NAMES nm)
  find_program(QV_READELF NAMES readelf)
  if(QV_NM AND QV_READELF)
    add_test(NAME SharedLibraryExportsMatchHeader
      COMMAND sh ${PROJECT_SOURCE_DIR}/.ci/check_symbols.sh $<TARGET_FILE:${target}>)
    set_tests_properties(SharedLibraryExportsMatchHeader PROPERTIES
      ENVIRONMENT "NM=${QV_NM};READELF=${QV_READELF};HEADER=${QV_PUBLIC_HEADER}")
  endif()
endfunction()
