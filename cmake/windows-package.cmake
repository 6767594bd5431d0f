# The Windows ZIP, made from a cross build by CPack (cmake --build build-win64 --target package,
# or cpack in the build directory): everything `cmake --install` puts in place but the manual
# pages and bash completion, the DLLs and programs stripped, and beside them what a Windows
# developer links with:
#   bin/      kro.dll, QelEncryption.dll (libsodium and zlib linked in), kroctl.exe, kro-sim.exe
#   include/  kro.h (and QelEncryption.h)
#   lib/      kro.lib (Visual Studio's linker), libkro.dll.a (MinGW), kro.def (the exports)
#   LICENSE, README.txt (cmake/windows-package-README.txt)
# Visual Studio's lib.exe is not at hand on the build machine, so kro.lib is written by
# binutils' dlltool from the export list: an import library of the short form both linkers
# read. On 32-bit x86 the list names each function with its __stdcall "@n", so that kro.lib
# maps the decorated names a compiler makes of kro.h onto the DLL's plain export names.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KRO_PACKAGE_DEF ${KRO_STDCALL_DEF})
  set(KRO_PACKAGE_ARCH win32)
  set(KRO_DLLTOOL_KILL_AT --kill-at)
else()
  set(KRO_PACKAGE_DEF ${PROJECT_SOURCE_DIR}/src/api/kro.def)
  set(KRO_PACKAGE_ARCH win64)
  set(KRO_DLLTOOL_KILL_AT)
endif()
set(KRO_MSVC_IMPORT_LIB ${CMAKE_CURRENT_BINARY_DIR}/kro.lib)
add_custom_command(TARGET kro POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} ${KRO_DLLTOOL_KILL_AT} --input-def ${KRO_PACKAGE_DEF} --dllname $<TARGET_FILE_NAME:kro>
          --output-lib ${KRO_MSVC_IMPORT_LIB}
  VERBATIM)
install(FILES ${KRO_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${KRO_PACKAGE_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME kro.def)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows-package-README.txt DESTINATION . RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kro)
set(CPACK_PACKAGE_VENDOR kro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kro-${PROJECT_VERSION}-${KRO_PACKAGE_ARCH})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
# One archive of the components a Windows developer uses: the manual pages and the bash
# completion (tool_docs) stay out.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
# Unpacked, it is one directory named as the archive.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
