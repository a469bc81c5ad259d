# Reads MachineFiles.txt: VELMORA_MACHINE_<ARCH>_<What> for each line, and
# velmora_machine_files_header(FILE), the same as C++ constants
# k<ARCH><What> for the runner's machine table, with each BootFile's path
# on the drive as k<ARCH>RemovableBootPath; a value packages:/PATH is PATH
# under build/<ARCH>/packages/root. Editing the list re-runs
# the configure step.
set(VELMORA_MACHINE_FILES_LIST "${CMAKE_CURRENT_LIST_DIR}/MachineFiles.txt")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${VELMORA_MACHINE_FILES_LIST}")

file(STRINGS "${VELMORA_MACHINE_FILES_LIST}" VelmoraMachineFileLines REGEX "^[^#]")
set(VELMORA_MACHINE_FILE_NAMES "")
foreach(Line IN LISTS VelmoraMachineFileLines)
  string(REGEX REPLACE "[ \t]+" ";" Words "${Line}")
  list(LENGTH Words Count)
  if(NOT Count EQUAL 3)
    message(FATAL_ERROR "${VELMORA_MACHINE_FILES_LIST}: not 'ARCH WHAT VALUE': ${Line}")
  endif()
  list(GET Words 0 Arch)
  list(GET Words 1 What)
  list(GET Words 2 Value)
  # Unpacked into the build from another architecture's packages.
  string(REGEX REPLACE "^packages:" "${CMAKE_BINARY_DIR}/${Arch}/packages/root" Value "${Value}")
  set(VELMORA_MACHINE_${Arch}_${What} "${Value}")
  list(APPEND VELMORA_MACHINE_FILE_NAMES ${Arch}${What})
  set(VelmoraMachineFile_${Arch}${What} "${Value}")
  if(What STREQUAL "BootFile")
    list(APPEND VELMORA_MACHINE_FILE_NAMES ${Arch}RemovableBootPath)
    set(VelmoraMachineFile_${Arch}RemovableBootPath "EFI/BOOT/${Value}")
  endif()
endforeach()

function(velmora_machine_files_header File)
  set(Content "// Made from Host/Qemu/MachineFiles.txt by MachineFiles.cmake.\n")
  string(APPEND Content "#pragma once\n#include <string_view>\n")
  foreach(Name IN LISTS VELMORA_MACHINE_FILE_NAMES)
    string(APPEND Content
      "inline constexpr std::string_view k${Name} = \"${VelmoraMachineFile_${Name}}\";\n")
  endforeach()
  file(CONFIGURE OUTPUT "${File}" CONTENT "${Content}")
endfunction()
