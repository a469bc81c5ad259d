# The kit's build: reads the platform description (.dsc) and the module and
# library descriptions (.inf), and from them builds
#   - a host static library Kit<BASE_NAME> for every library instance, so the
#     host tests can call the kit's code directly;
#   - for every module, a host image <BASE_NAME>.so that the simulation loads,
#     and a PE image <ARCH>/<BASE_NAME>.efi for each firmware architecture.
# Both images are compiled from the same sources, with the generated list of
# library constructors and destructors (AutoGen.cpp) of the module.

set(KIT_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
get_filename_component(KIT_ROOT "${KIT_ROOT}" ABSOLUTE)
set(KIT_INCLUDE_DIR "${KIT_ROOT}/Include")

# What every piece of kit and application code is compiled with, on the host
# and on the firmware alike: no C library, no exceptions, no RTTI, and no
# guarded statics (there are no threads and no static constructors).
set(KIT_FREESTANDING_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# Reads a description into variables PREFIX_<KEY> for the [Defines],
# PREFIX_SOURCES for [Sources], PREFIX_SOURCES_<ARCH> for [Sources.<ARCH>],
# PREFIX_CLASSES for [LibraryClasses] (and, in a platform description,
# PREFIX_INSTANCE_<CLASS> for the instance of each class) and
# PREFIX_COMPONENTS for [Components].
function(kit_read_description File Prefix)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${File}")
  file(STRINGS "${File}" Lines)
  set(Section "")
  set(Sources "")
  set(Classes "")
  set(Components "")
  set(Arches "")
  foreach(Line IN LISTS Lines)
    string(REGEX REPLACE "#.*$" "" Line "${Line}")
    string(STRIP "${Line}" Line)
    if(Line STREQUAL "")
      continue()
    endif()
    if(Line MATCHES "^\\[(.*)\\]$")
      string(REPLACE " " "" Section "${CMAKE_MATCH_1}")
      continue()
    endif()
    if(Section STREQUAL "Defines")
      if(Line MATCHES "^([A-Za-z_]+)[ \t]*=[ \t]*(.*)$")
        set(${Prefix}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
      endif()
    elseif(Section STREQUAL "Sources")
      list(APPEND Sources "${Line}")
    elseif(Section MATCHES "^Sources\\.")
      string(REPLACE "," ";" ArchSections "${Section}")
      foreach(ArchSection IN LISTS ArchSections)
        string(REGEX REPLACE "^Sources\\." "" Arch "${ArchSection}")
        list(APPEND ${Prefix}_SOURCES_${Arch} "${Line}")
        list(APPEND Arches "${Arch}")
      endforeach()
    elseif(Section STREQUAL "LibraryClasses")
      if(Line MATCHES "^([A-Za-z0-9_]+)[ \t]*\\|[ \t]*(.*)$")
        list(APPEND Classes "${CMAKE_MATCH_1}")
        set(${Prefix}_INSTANCE_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
      else()
        list(APPEND Classes "${Line}")
      endif()
    elseif(Section STREQUAL "Components")
      list(APPEND Components "${Line}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES Arches)
  foreach(Arch IN LISTS Arches)
    set(${Prefix}_SOURCES_${Arch} "${${Prefix}_SOURCES_${Arch}}" PARENT_SCOPE)
  endforeach()
  set(${Prefix}_SOURCES "${Sources}" PARENT_SCOPE)
  set(${Prefix}_CLASSES "${Classes}" PARENT_SCOPE)
  set(${Prefix}_COMPONENTS "${Components}" PARENT_SCOPE)
endfunction()

# The compilable sources a description lists for Arch (HOST for the host),
# as absolute paths.
function(kit_sources_for Prefix Directory Arch OutVar)
  set(Result "")
  foreach(Source IN LISTS ${Prefix}_SOURCES ${Prefix}_SOURCES_${Arch})
    if(Source MATCHES "\\.(c|cpp)$")
      list(APPEND Result "${Directory}/${Source}")
    endif()
  endforeach()
  set(${OutVar} "${Result}" PARENT_SCOPE)
endfunction()

# Loads the platform description: every library instance it names is read
# (KIT_LIB_<CLASS>_* variables) and gets its host static library.
macro(kit_load_platform DscFile)
  set(KIT_WORKSPACE "${CMAKE_SOURCE_DIR}")
  kit_read_description("${DscFile}" KIT_PLATFORM)
  foreach(Class IN LISTS KIT_PLATFORM_CLASSES)
    set(Inf "${KIT_WORKSPACE}/${KIT_PLATFORM_INSTANCE_${Class}}")
    kit_read_description("${Inf}" KIT_LIB_${Class})
    get_filename_component(KIT_LIB_${Class}_DIR "${Inf}" DIRECTORY)
  endforeach()
  foreach(Class IN LISTS KIT_PLATFORM_CLASSES)
    set(Target Kit${KIT_LIB_${Class}_BASE_NAME})
    kit_sources_for(KIT_LIB_${Class} "${KIT_LIB_${Class}_DIR}" HOST Sources)
    add_library(${Target} STATIC ${Sources})
    target_include_directories(${Target} PUBLIC "${KIT_INCLUDE_DIR}")
    target_compile_options(${Target} PRIVATE ${KIT_FREESTANDING_FLAGS})
    set_target_properties(${Target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    foreach(Dependency IN LISTS KIT_LIB_${Class}_CLASSES)
      target_link_libraries(${Target} PUBLIC Kit${KIT_LIB_${Dependency}_BASE_NAME})
    endforeach()
  endforeach()
endmacro()

# The library classes a module needs, with everything they need in turn, in
# the platform's order (the order their constructors run in).
function(kit_resolve_classes Classes OutVar)
  set(Needed "")
  set(Pending ${Classes})
  while(Pending)
    list(POP_FRONT Pending Class)
    if(Class IN_LIST Needed)
      continue()
    endif()
    if(NOT Class IN_LIST KIT_PLATFORM_CLASSES)
      message(FATAL_ERROR "No library instance for class ${Class} in the platform description")
    endif()
    list(APPEND Needed ${Class})
    list(APPEND Pending ${KIT_LIB_${Class}_CLASSES})
  endwhile()
  set(Ordered "")
  foreach(Class IN LISTS KIT_PLATFORM_CLASSES)
    if(Class IN_LIST Needed)
      list(APPEND Ordered ${Class})
    endif()
  endforeach()
  set(${OutVar} "${Ordered}" PARENT_SCOPE)
endfunction()

# Writes the module's AutoGen.cpp: its library constructors in order, its
# entry point, and its destructors in the reverse order.
function(kit_write_autogen Inf EntryPoint Classes OutFile)
  set(Declarations "")
  set(Constructors "")
  set(Destructors "")
  foreach(Class IN LISTS Classes)
    foreach(Kind CONSTRUCTOR DESTRUCTOR)
      set(Function "${KIT_LIB_${Class}_${Kind}}")
      if(Function)
        string(APPEND Declarations
          "EFI_STATUS EFIAPI ${Function}(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);\n")
      endif()
    endforeach()
    if(KIT_LIB_${Class}_CONSTRUCTOR)
      string(APPEND Constructors "  ${KIT_LIB_${Class}_CONSTRUCTOR}(ImageHandle, SystemTable);\n")
    endif()
    if(KIT_LIB_${Class}_DESTRUCTOR)
      string(PREPEND Destructors "  ${KIT_LIB_${Class}_DESTRUCTOR}(ImageHandle, SystemTable);\n")
    endif()
  endforeach()
  file(RELATIVE_PATH InfName "${KIT_WORKSPACE}" "${Inf}")
  file(CONFIGURE OUTPUT "${OutFile}" @ONLY CONTENT [=[
// Generated by the build from @InfName@ and the platform description.
// Do not edit: change the descriptions instead.
#include <Library/UefiApplicationEntryPoint.h>

@Declarations@EFI_STATUS EFIAPI @EntryPoint@(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

VOID EFIAPI ProcessLibraryConstructorList(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
@Constructors@}

EFI_STATUS EFIAPI ProcessModuleEntryPointList(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  return @EntryPoint@(ImageHandle, SystemTable);
}

VOID EFIAPI ProcessLibraryDestructorList(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
@Destructors@}
]=])
endfunction()

# Per architecture: the cross compiler's target, the linker's machine, and
# flags the firmware's calling conventions need.
set(KIT_EFI_TARGET_IA32 i686-unknown-windows)
set(KIT_EFI_MACHINE_IA32 x86)
set(KIT_EFI_FLAGS_IA32 -mno-sse -mno-mmx)
set(KIT_EFI_TARGET_X64 x86_64-unknown-windows)
set(KIT_EFI_MACHINE_X64 x64)
set(KIT_EFI_FLAGS_X64 -mno-red-zone -mno-sse -mno-mmx)
set(KIT_EFI_TARGET_AARCH64 aarch64-unknown-windows)
set(KIT_EFI_MACHINE_AARCH64 arm64)
set(KIT_EFI_FLAGS_AARCH64 -mgeneral-regs-only)

find_program(KIT_CLANG NAMES clang++ clang++-14)
find_program(KIT_LLD_LINK NAMES lld-link lld-link-14)

# Builds <ARCH>/<BaseName>.efi from Sources with clang and lld-link.
function(kit_add_efi_image BaseName Arch Sources IncludeDirs)
  if(NOT KIT_CLANG OR NOT KIT_LLD_LINK)
    message(FATAL_ERROR "The firmware images need clang and lld-link (Debian: clang, lld)")
  endif()
  set(ObjectDir "${CMAKE_BINARY_DIR}/${Arch}/${BaseName}.objects")
  set(Image "${CMAKE_BINARY_DIR}/${Arch}/${BaseName}.efi")
  set(Flags --target=${KIT_EFI_TARGET_${Arch}} ${KIT_EFI_FLAGS_${Arch}} -std=c++20
      ${KIT_FREESTANDING_FLAGS} -nostdlibinc -fno-stack-protector -mno-stack-arg-probe
      -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections
      -Oz -Wall -Wextra -Werror)
  foreach(Dir IN LISTS IncludeDirs)
    list(APPEND Flags "-I${Dir}")
  endforeach()
  file(MAKE_DIRECTORY "${ObjectDir}")
  set(Objects "")
  foreach(Source IN LISTS Sources)
    file(RELATIVE_PATH Name "${CMAKE_SOURCE_DIR}" "${Source}")
    if(Name MATCHES "^\\.\\.")
      file(RELATIVE_PATH Name "${CMAKE_BINARY_DIR}" "${Source}")
    endif()
    string(REGEX REPLACE "[/.]" "_" Name "${Name}")
    set(Object "${ObjectDir}/${Name}.obj")
    add_custom_command(
      OUTPUT "${Object}"
      COMMAND "${KIT_CLANG}" ${Flags} -MD -MF "${Object}.d" -c "${Source}" -o "${Object}"
      DEPENDS "${Source}"
      DEPFILE "${Object}.d"
      COMMENT "Compiling ${Arch} ${Name}"
      VERBATIM)
    list(APPEND Objects "${Object}")
  endforeach()
  add_custom_command(
    OUTPUT "${Image}"
    COMMAND "${KIT_LLD_LINK}" /nologo /subsystem:efi_application /entry:_ModuleEntryPoint
            /machine:${KIT_EFI_MACHINE_${Arch}} /nodefaultlib /dynamicbase /opt:ref /opt:icf
            # Constants share the read-only code section: one section less
            # to pad to the file alignment.
            /merge:.rdata=.text
            /out:${Image} ${Objects}
    DEPENDS ${Objects}
    COMMENT "Linking ${Arch}/${BaseName}.efi"
    VERBATIM)
  add_custom_target(${BaseName}_${Arch} ALL DEPENDS "${Image}")
endfunction()

# velmora_module(<inf> [HOST] [ARCHS <arch>...]): builds a module from its
# description. HOST adds the host image target <BASE_NAME>HostImage.
function(velmora_module Inf)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "HOST" "" "ARCHS")
  get_filename_component(Inf "${Inf}" ABSOLUTE)
  get_filename_component(ModuleDir "${Inf}" DIRECTORY)
  kit_read_description("${Inf}" MOD)
  set(BaseName "${MOD_BASE_NAME}")
  if(NOT MOD_MODULE_TYPE STREQUAL "UEFI_APPLICATION")
    message(FATAL_ERROR "${Inf}: only UEFI applications are built here")
  endif()
  # A UEFI application is entered through the application entry point.
  kit_resolve_classes("${MOD_CLASSES};UefiApplicationEntryPoint" Classes)
  set(AutoGen "${CMAKE_BINARY_DIR}/AutoGen/${BaseName}/AutoGen.cpp")
  kit_write_autogen("${Inf}" "${MOD_ENTRY_POINT}" "${Classes}" "${AutoGen}")

  foreach(Arch HOST ${Arg_ARCHS})
    if(Arch STREQUAL "HOST" AND NOT Arg_HOST)
      continue()
    endif()
    kit_sources_for(MOD "${ModuleDir}" ${Arch} Sources)
    set(IncludeDirs "${KIT_INCLUDE_DIR}" "${ModuleDir}")
    foreach(Class IN LISTS Classes)
      kit_sources_for(KIT_LIB_${Class} "${KIT_LIB_${Class}_DIR}" ${Arch} LibSources)
      list(APPEND Sources ${LibSources})
    endforeach()
    list(APPEND Sources "${AutoGen}")
    if(Arch STREQUAL "HOST")
      set(Target ${BaseName}HostImage)
      add_library(${Target} MODULE ${Sources})
      target_include_directories(${Target} PRIVATE ${IncludeDirs})
      target_compile_options(${Target} PRIVATE ${KIT_FREESTANDING_FLAGS} -fvisibility=hidden)
      # The image must be whole: a missing kit function is a link error here,
      # as it would be for the firmware image. (clang's sanitizer runtimes
      # leave their hooks undefined in a module, so not with those.)
      if(NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ)
        target_link_options(${Target} PRIVATE -Wl,--no-undefined)
      endif()
      set_target_properties(${Target} PROPERTIES
        PREFIX "" OUTPUT_NAME "${BaseName}"
        LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/HOST")
    else()
      kit_add_efi_image(${BaseName} ${Arch} "${Sources}" "${IncludeDirs}")
    endif()
  endforeach()
endfunction()
