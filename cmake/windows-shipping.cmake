# What the Windows build ships besides compiled code, included by CMakeLists.txt:
# - krx.def, krx.dll's export list made from krx.h, which the DLL is linked with,
#   and the MSVC-style import library krx.lib made from it (beside the mingw one,
#   libkrx.dll.a, that the linker writes);
# - version resources on krx.dll and the program, and the program's icon, made from
#   packaging/krx-contrast-adjust.svg;
# - the shipped binaries stripped, their debug information in FILE.debug beside them
#   (a .gnu_debuglink names it; cmake/windows-debug-files.cmake);
# - target krx_windows_package: the MSI installer and a zip of the debug files.
enable_language(RC)

# The two builds, 64-bit (x64) and 32-bit (x86), each with its own installer: Program
# Files and Program Files (x86) side by side, so that a 64-bit machine can hold the
# DLL for 32-bit callers beside the one for 64-bit ones.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KRX_WINDOWS_ARCH x64)
  set(KRX_DLLTOOL_MACHINE i386:x86-64)
  set(KRX_MSI_PROGRAM_FILES ProgramFiles64Folder)
  set(KRX_MSI_WIN64 yes)
  set(KRX_MSI_UPGRADE_CODE 88D1CACB-EEB5-490A-9784-602C136FEB33)
  set(KRX_MSI_NAME "KRX ${PROJECT_VERSION}")
else()
  set(KRX_WINDOWS_ARCH x86)
  set(KRX_DLLTOOL_MACHINE i386)
  set(KRX_MSI_PROGRAM_FILES ProgramFilesFolder)
  set(KRX_MSI_WIN64 no)
  set(KRX_MSI_UPGRADE_CODE DADAB555-2083-4455-9713-AF5B1A3F5922)
  set(KRX_MSI_NAME "KRX ${PROJECT_VERSION} (x86)")
endif()

set(KRX_GENERATED ${PROJECT_BINARY_DIR}/generated)
set(KRX_BIN ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(KRX_LIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY})

# The installer's components by their GUIDs: the x64 package's as they were first
# given, the x86 package's made from them (the same component in another folder is
# another component to Windows Installer).
set(KRX_MSI_COMPONENTS
  ContrastAdjust D5E971B6-05A0-4739-BD90-F99715EA4A9E
  ServiceTool BB928EE8-AEB6-48F6-82E4-EF9D93D5985E
  ConsoleCompanion EB470BED-000B-4ECA-8ED1-A9A347609284
  PanelFile 41120AA3-06B6-4AEB-80A6-753D2D46D732
  ConfigTemplate 9E29A10E-1E49-4C75-ABA7-EE457859B526
  Library 4AF5A98E-0F68-4162-9513-789767C557FA
  Header 9D41C1B5-27CE-4DDA-814A-9DFC0261F30B
  ImportLibraries B07287CA-F4F1-4ABC-9C00-7BF125D5B4A6)
while(KRX_MSI_COMPONENTS)
  list(POP_FRONT KRX_MSI_COMPONENTS name guid)
  if(KRX_WINDOWS_ARCH STREQUAL "x64")
    set(KRX_GUID_${name} ${guid})
  else()
    string(UUID KRX_GUID_${name} NAMESPACE ${guid} NAME x86 TYPE SHA1 UPPER)
  endif()
endwhile()

# ---- krx.def and the import libraries -------------------------------------------
set(KRX_DEF_FILE ${KRX_LIB}/krx.def)
krx_export_list(${KRX_DEF_FILE} def "Module-definition file of krx.dll from krx.h")  # CMakeLists.txt
target_sources(krx PRIVATE ${KRX_DEF_FILE})  # the linker takes it as the export list

# llvm-dlltool writes the short import format of Microsoft's lib.exe, which
# link.exe (and lld-link) read.
find_program(KRX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(KRX_MSVC_IMPORT_LIBRARY ${KRX_LIB}/krx.lib)
add_custom_command(TARGET krx POST_BUILD
  COMMAND ${KRX_LLVM_DLLTOOL} -m ${KRX_DLLTOOL_MACHINE} -d ${KRX_DEF_FILE} -D krx.dll
          -l ${KRX_MSVC_IMPORT_LIBRARY}
  BYPRODUCTS ${KRX_MSVC_IMPORT_LIBRARY}
  COMMENT "MSVC import library krx.lib" VERBATIM)

# ---- The program's icon and the version resources -------------------------------
find_program(KRX_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KRX_IMAGEMAGICK_CONVERT convert REQUIRED)
set(KRX_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/krx-contrast-adjust.svg)
set(KRX_ICON ${KRX_GENERATED}/contrast-adjust.ico)
set(KRX_ICON_SIZES 16 24 32 48 64 256)
set(icon_commands "")
set(icon_pngs "")
foreach(size IN LISTS KRX_ICON_SIZES)
  set(png ${KRX_GENERATED}/contrast-adjust-${size}.png)
  list(APPEND icon_commands COMMAND ${KRX_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${KRX_ICON_SVG})
  list(APPEND icon_pngs ${png})
endforeach()
add_custom_command(OUTPUT ${KRX_ICON}
  ${icon_commands}
  COMMAND ${KRX_IMAGEMAGICK_CONVERT} ${icon_pngs} ${KRX_ICON}
  DEPENDS ${KRX_ICON_SVG}
  COMMENT "Icon of Contrast Adjust from its SVG" VERBATIM)
add_custom_target(krx_icon DEPENDS ${KRX_ICON})

# Gives `target` (whose file is `file`) its version resource: `description` is what
# the file's properties show; an application also gets the icon.
function(krx_version_resource target file description)
  set(KRX_RC_FILE ${file})
  set(KRX_RC_DESCRIPTION ${description})
  get_filename_component(KRX_RC_NAME ${file} NAME_WE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KRX_RC_FILETYPE VFT_APP)
    set(KRX_RC_ICON "1 ICON \"${KRX_ICON}\"")
  else()
    set(KRX_RC_FILETYPE VFT_DLL)
    set(KRX_RC_ICON "")
  endif()
  set(rc ${KRX_GENERATED}/${file}.rc)  # krx.dll and krx.exe share their stem
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(type STREQUAL "EXECUTABLE")
    set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${KRX_ICON})
    add_dependencies(${target} krx_icon)
  endif()
endfunction()

krx_version_resource(krx krx.dll "KRX service library")
if(TARGET contrast-adjust)
  krx_version_resource(contrast-adjust contrast-adjust.exe "Contrast Adjust")
  krx_version_resource(contrast-adjust-console contrast-adjust.com "Contrast Adjust (console)")
endif()
if(TARGET krx-phonesim)
  krx_version_resource(krx-phonesim krx-phonesim.exe "KRX virtual phone")
endif()
if(TARGET krx_tool)
  krx_version_resource(krx_tool krx.exe "KRX service tool")
endif()
krx_split_debug_info(krx krx.dll)  # contrast-adjust.exe in app/, krx.exe in cli/

# ---- The MSI installer and the debug files -------------------------------------
# The installer's files are gathered in msi-stage/ as they are laid out in Program
# Files\KRX; wixl runs there and takes the wxs's paths relative to it.
find_program(KRX_WIXL wixl)
set(KRX_CONFIG_TEMPLATE ${KRX_BIN}/default.ini)  # with CR LF (app/CMakeLists.txt)
set(KRX_MSI_STAGE ${PROJECT_BINARY_DIR}/msi-stage)
set(KRX_MSI ${PROJECT_BINARY_DIR}/krx-${PROJECT_VERSION}-${KRX_WINDOWS_ARCH}.msi)
set(KRX_DEBUG_ZIP ${PROJECT_BINARY_DIR}/krx-${PROJECT_VERSION}-${KRX_WINDOWS_ARCH}-debug.zip)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/krx.wxs.in ${KRX_MSI_STAGE}/krx.wxs @ONLY)
if(KRX_WIXL AND TARGET contrast-adjust AND TARGET krx_tool)
  set(stage_files
    bin ${KRX_BIN}/contrast-adjust.exe ${KRX_BIN}/contrast-adjust.com ${KRX_BIN}/krx.exe ${KRX_BIN}/krx.dll ${KRX_BIN}/test.uir ${KRX_CONFIG_TEMPLATE}
    include/krx ${PROJECT_SOURCE_DIR}/include/krx/krx.h
    lib ${KRX_MSVC_IMPORT_LIBRARY} ${KRX_LIB}/libkrx.dll.a ${KRX_DEF_FILE}
    . ${KRX_ICON})
  set(stage_commands "")
  set(stage_inputs "")
  foreach(item IN LISTS stage_files)
    if(item MATCHES "^(bin|include/krx|lib|\\.)$")
      set(dir ${KRX_MSI_STAGE}/${item})
      list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dir})
    else()
      list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy ${item} ${dir}/)
      list(APPEND stage_inputs ${item})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${KRX_MSI}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KRX_MSI_STAGE}/bin ${KRX_MSI_STAGE}/include ${KRX_MSI_STAGE}/lib
    ${stage_commands}
    COMMAND ${KRX_WIXL} -a ${KRX_WINDOWS_ARCH} -o ${KRX_MSI} krx.wxs
    WORKING_DIRECTORY ${KRX_MSI_STAGE}
    DEPENDS ${KRX_MSI_STAGE}/krx.wxs ${stage_inputs} krx contrast-adjust contrast-adjust-console krx_tool
            krx_panel_file
    COMMENT "MSI installer krx-${PROJECT_VERSION}-${KRX_WINDOWS_ARCH}.msi" VERBATIM)
  add_custom_command(OUTPUT ${KRX_DEBUG_ZIP}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${KRX_DEBUG_ZIP} --format=zip
            krx.dll.debug contrast-adjust.exe.debug contrast-adjust.com.debug krx.exe.debug
    WORKING_DIRECTORY ${KRX_BIN}
    DEPENDS krx contrast-adjust contrast-adjust-console krx_tool
    COMMENT "Debug files krx-${PROJECT_VERSION}-${KRX_WINDOWS_ARCH}-debug.zip" VERBATIM)
  add_custom_target(krx_windows_package DEPENDS ${KRX_MSI} ${KRX_DEBUG_ZIP})
endif()
