# The kit's build: reads the platform description (.dsc) and the module and
# library descriptions (.inf), and from them builds
#   - a host static library Kit<BASE_NAME> for every library instance, so the
#     host tests can call the kit's code directly;
#   - for every module, a host image <BASE_NAME>.so that the simulation loads,
#     and a PE image <ARCH>/<BASE_NAME>.efi for each firmware architecture.
# Both images are compiled from the same sources, with the generated list of
# library constructors and destructors (AutoGen.cpp) of the module.
#
# What others may use is marked "Public:" below, with KIT_INCLUDE_DIR and
# KIT_FREESTANDING_FLAGS; the rest is the kit's own.

set(KIT_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
get_filename_component(KIT_ROOT "${KIT_ROOT}" ABSOLUTE)
set(KIT_INCLUDE_DIR "${KIT_ROOT}/Include")

# What every piece of kit and application code is compiled with, on the host
# and on the firmware alike: no C library, no exceptions, no RTTI, and no
# guarded statics (there are no threads and no static constructors).
set(KIT_FREESTANDING_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# The [Defines] keys the kit knows, per kind of description. Any other key is
# an error: a misspelled CONSTRUCTOR would otherwise be a constructor that
# never runs.
set(KIT_DEFINES_KEYS_inf INF_VERSION BASE_NAME FILE_GUID MODULE_TYPE VERSION_STRING ENTRY_POINT
    LIBRARY_CLASS CONSTRUCTOR DESTRUCTOR IMAGE_SBAT)
set(KIT_DEFINES_KEYS_dsc PLATFORM_NAME PLATFORM_VERSION DSC_SPECIFICATION SUPPORTED_ARCHITECTURES
    IMAGE_SBAT)

# Reads a description into variables PREFIX_<KEY> for the [Defines],
# PREFIX_SOURCES for [Sources], PREFIX_SOURCES_<ARCH> for [Sources.<ARCH>],
# PREFIX_CLASSES for [LibraryClasses] (and, in a platform description,
# PREFIX_INSTANCE_<CLASS> for the instance of each class) and
# PREFIX_COMPONENTS for [Components].
function(kit_read_description File Prefix)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${File}")
  get_filename_component(Kind "${File}" LAST_EXT)
  string(SUBSTRING "${Kind}" 1 -1 Kind)
  if(NOT DEFINED KIT_DEFINES_KEYS_${Kind})
    message(FATAL_ERROR "${File}: not a description the kit reads (.inf or .dsc)")
  endif()
  # Read whole and split by hand: file(STRINGS) drops empty lines, and the
  # line numbers must be right.
  file(READ "${File}" Text)
  string(REPLACE ";" "\\;" Text "${Text}")
  string(REPLACE "\n" ";" Lines "${Text}")
  set(LineNumber 0)
  set(Section "")
  set(Sources "")
  set(Classes "")
  set(Components "")
  set(Arches "")
  foreach(Line IN LISTS Lines)
    math(EXPR LineNumber "${LineNumber} + 1")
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
      if(NOT Line MATCHES "^([A-Za-z_]+)[ \t]*=[ \t]*(.*)$")
        message(FATAL_ERROR "${File}:${LineNumber}: not a KEY = VALUE line in [Defines]")
      endif()
      if(NOT CMAKE_MATCH_1 IN_LIST KIT_DEFINES_KEYS_${Kind})
        message(FATAL_ERROR "${File}:${LineNumber}: unknown [Defines] key ${CMAKE_MATCH_1}")
      endif()
      set(${Prefix}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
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

# The platform is kept in global properties, not variables, so that nothing
# outside this file depends on how it is stored: KIT_WORKSPACE, the
# platform's classes in constructor order, its components, and for each
# class the .inf of its instance.
function(kit_platform_get Name OutVar)
  get_property(Value GLOBAL PROPERTY KIT_${Name})
  set(${OutVar} "${Value}" PARENT_SCOPE)
endfunction()

# Reads the description of the library instance serving Class into the
# caller's Prefix_* variables (see kit_read_description), and Prefix_DIR.
macro(kit_read_library Class Prefix)
  kit_platform_get(INSTANCE_${Class} _KitInf)
  if(NOT _KitInf)
    message(FATAL_ERROR "No library instance for class ${Class} in the platform description")
  endif()
  kit_read_description("${_KitInf}" ${Prefix})
  get_filename_component(${Prefix}_DIR "${_KitInf}" DIRECTORY)
endmacro()

# Public: loads the platform description, and gives every library instance
# it names its host static library Kit<BASE_NAME>. Its
# SUPPORTED_ARCHITECTURES are the images' architectures
# (kit_platform_architectures).
function(kit_load_platform DscFile)
  kit_read_description("${DscFile}" Platform)
  set(Workspace "${CMAKE_SOURCE_DIR}")
  set_property(GLOBAL PROPERTY KIT_WORKSPACE "${Workspace}")
  set_property(GLOBAL PROPERTY KIT_CLASSES "${Platform_CLASSES}")
  set(Components "")
  foreach(Component IN LISTS Platform_COMPONENTS)
    list(APPEND Components "${Workspace}/${Component}")
  endforeach()
  set_property(GLOBAL PROPERTY KIT_COMPONENTS "${Components}")
  string(REPLACE "|" ";" Architectures "${Platform_SUPPORTED_ARCHITECTURES}")
  foreach(Arch IN LISTS Architectures)
    if(NOT KIT_EFI_TARGET_${Arch})
      message(FATAL_ERROR "${DscFile}: the kit builds no ${Arch} images")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KIT_ARCHITECTURES "${Architectures}")
  foreach(Class IN LISTS Platform_CLASSES)
    set_property(GLOBAL PROPERTY KIT_INSTANCE_${Class} "${Workspace}/${Platform_INSTANCE_${Class}}")
  endforeach()
  set_property(GLOBAL PROPERTY KIT_PLATFORM_VERSION "${Platform_PLATFORM_VERSION}")
  kit_write_image_sections("${Workspace}/${Platform_IMAGE_SBAT}"
    "${CMAKE_BINARY_DIR}/AutoGen/ImageSections.s")
  set_property(GLOBAL PROPERTY KIT_IMAGE_SECTIONS "${CMAKE_BINARY_DIR}/AutoGen/ImageSections.s")
  foreach(Class IN LISTS Platform_CLASSES)
    kit_read_library(${Class} Lib_${Class})
    set(Target Kit${Lib_${Class}_BASE_NAME})
    kit_sources_for(Lib_${Class} "${Lib_${Class}_DIR}" HOST Sources)
    add_library(${Target} STATIC ${Sources})
    target_include_directories(${Target} PUBLIC "${KIT_INCLUDE_DIR}")
    target_compile_options(${Target} PRIVATE ${KIT_FREESTANDING_FLAGS})
    set_target_properties(${Target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    foreach(Dependency IN LISTS Lib_${Class}_CLASSES)
      kit_read_library(${Dependency} Lib_${Dependency})
      target_link_libraries(${Target} PUBLIC Kit${Lib_${Dependency}_BASE_NAME})
    endforeach()
  endforeach()
endfunction()

# Public: the platform's SUPPORTED_ARCHITECTURES, as a list.
function(kit_platform_architectures OutVar)
  kit_platform_get(ARCHITECTURES Architectures)
  set(${OutVar} "${Architectures}" PARENT_SCOPE)
endfunction()

# Public: the modules the platform's [Components] names, as absolute paths.
function(kit_platform_components OutVar)
  kit_platform_get(COMPONENTS Components)
  set(${OutVar} "${Components}" PARENT_SCOPE)
endfunction()

# Public: the library classes given, with everything they need in turn, in
# the platform's order (the order their constructors run in).
function(kit_library_classes OutVar)
  kit_platform_get(CLASSES PlatformClasses)
  set(Needed "")
  set(Pending ${ARGN})
  while(Pending)
    list(POP_FRONT Pending Class)
    if(Class IN_LIST Needed)
      continue()
    endif()
    kit_read_library(${Class} Lib_${Class})
    list(APPEND Needed ${Class})
    list(APPEND Pending ${Lib_${Class}_CLASSES})
  endwhile()
  set(Ordered "")
  foreach(Class IN LISTS PlatformClasses)
    if(Class IN_LIST Needed)
      list(APPEND Ordered ${Class})
    endif()
  endforeach()
  set(${OutVar} "${Ordered}" PARENT_SCOPE)
endfunction()

# Public: the sources the instances of the classes given compile for Arch
# (HOST for the host), as absolute paths.
function(kit_library_sources OutVar Arch)
  set(Result "")
  foreach(Class IN LISTS ARGN)
    kit_read_library(${Class} Lib_${Class})
    kit_sources_for(Lib_${Class} "${Lib_${Class}_DIR}" ${Arch} Sources)
    list(APPEND Result ${Sources})
  endforeach()
  set(${OutVar} "${Result}" PARENT_SCOPE)
endfunction()

# Writes the module's AutoGen.cpp: its library constructors in order, its
# entry point, and its destructors in the reverse order.
function(kit_write_autogen Inf EntryPoint Classes OutFile)
  set(Declarations "")
  set(Constructors "")
  set(Destructors "")
  foreach(Class IN LISTS Classes)
    kit_read_library(${Class} Lib_${Class})
    foreach(Kind CONSTRUCTOR DESTRUCTOR)
      set(Function "${Lib_${Class}_${Kind}}")
      if(Function)
        string(APPEND Declarations
          "EFI_STATUS EFIAPI ${Function}(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);\n")
      endif()
    endforeach()
    if(Lib_${Class}_CONSTRUCTOR)
      string(APPEND Constructors "  ${Lib_${Class}_CONSTRUCTOR}(ImageHandle, SystemTable);\n")
    endif()
    if(Lib_${Class}_DESTRUCTOR)
      string(PREPEND Destructors "  ${Lib_${Class}_DESTRUCTOR}(ImageHandle, SystemTable);\n")
    endif()
  endforeach()
  kit_platform_get(WORKSPACE Workspace)
  file(RELATIVE_PATH InfName "${Workspace}" "${Inf}")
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

# Writes the sections every image carries besides its code, assembled into
# each image:
#   - .sbat, the image's Secure Boot Advanced Targeting data, which shim
#     reads before it starts an image: an IMAGE_SBAT file (the platform's,
#     or the module's own where its description names one), a CSV text in
#     the form of shim's SBAT.md, with @PLATFORM_VERSION@ replaced;
#   - a byte of initialized data. lld-link puts zero-initialized data into
#     .data; with nothing else there, .data is initialized data with no raw
#     data (offset 0, inside the headers), which shim refuses. One byte
#     costs one file alignment (32 bytes); a .bss of its own (`/merge:.bss=.bss`)
#     costs a section header and warns on every link.
# @feat.00 tells lld-link the object is safe for SafeSEH on IA32 (quoted:
# in Arm assembly '@' starts a comment).
# Written to Output.
function(kit_write_image_sections SbatFile Output)
  if(NOT EXISTS "${SbatFile}")
    message(FATAL_ERROR "IMAGE_SBAT: no file ${SbatFile}")
  endif()
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SbatFile}")
  kit_platform_get(PLATFORM_VERSION PLATFORM_VERSION)
  file(READ "${SbatFile}" Sbat)
  string(CONFIGURE "${Sbat}" Sbat @ONLY)
  string(FIND "${Sbat}" "\"" Quote)
  string(FIND "${Sbat}" "\\" Backslash)
  if(NOT Sbat MATCHES "\n$" OR NOT Quote EQUAL -1 OR NOT Backslash EQUAL -1)
    message(FATAL_ERROR "${SbatFile}: SBAT lines end in a newline and hold no quote or backslash")
  endif()
  string(REGEX REPLACE "\n$" "" Sbat "${Sbat}")
  string(REPLACE "\n" ";" Lines "${Sbat}")
  kit_platform_get(WORKSPACE Workspace)
  file(RELATIVE_PATH SbatName "${Workspace}" "${SbatFile}")
  set(Text "/* Generated by the kit from ${SbatName} and the platform description. */\n")
  string(APPEND Text "\t.globl \"@feat.00\"\n\t.set \"@feat.00\", 1\n\t.section .sbat,\"dr\"\n")
  foreach(Line IN LISTS Lines)
    string(APPEND Text "\t.ascii \"${Line}\\n\"\n")
  endforeach()
  string(APPEND Text "\t.data\n\t.byte 0\n")
  # Written only when it changes, so that a reconfigure relinks nothing.
  set(Old "")
  if(EXISTS "${Output}")
    file(READ "${Output}" Old)
  endif()
  if(NOT Old STREQUAL Text)
    file(WRITE "${Output}" "${Text}")
  endif()
endfunction()

# Per architecture: the cross compiler's target, the linker's machine,
# flags the firmware's calling conventions need, and the linker's own.
# Constants share the read-only code section, one section less to pad to
# the file alignment, except on 32-bit Arm: there lld-link marks every
# address in an executable section as Thumb code (its lowest bit set).
set(KIT_EFI_MERGE_CONSTANTS /merge:.rdata=.text)
set(KIT_EFI_TARGET_IA32 i686-unknown-windows)
set(KIT_EFI_MACHINE_IA32 x86)
set(KIT_EFI_FLAGS_IA32 -mno-sse -mno-mmx)
set(KIT_EFI_LINK_FLAGS_IA32 ${KIT_EFI_MERGE_CONSTANTS})
set(KIT_EFI_TARGET_X64 x86_64-unknown-windows)
set(KIT_EFI_MACHINE_X64 x64)
set(KIT_EFI_FLAGS_X64 -mno-red-zone -mno-sse -mno-mmx)
set(KIT_EFI_LINK_FLAGS_X64 ${KIT_EFI_MERGE_CONSTANTS})
# gdb walks X64 frames by DWARF call frames only (it reads no .pdata, and
# Windows' frame pointer is not where its prologue reader looks): the debug
# image is compiled for the same ABI as the GNU Windows target, which
# writes them (.eh_frame).
# That target's main calls __main (the GNU runtime's constructors): here a
# bare return.
set(KIT_EFI_DEBUG_UNWIND_X64 --target=x86_64-unknown-windows-gnu -fdwarf-exceptions)
# lld-link keeps the long name .eh_frame, where gdb looks, in the GNU way
# only.
set(KIT_EFI_DEBUG_LINK_FLAGS_X64 /section:.eh_frame,RD)
set(KIT_EFI_DEBUG_EXTRA_X64 "\t.text\n\t.globl __main\n__main:\n\tret\n")
set(KIT_EFI_TARGET_AARCH64 aarch64-unknown-windows)
set(KIT_EFI_MACHINE_AARCH64 arm64)
set(KIT_EFI_FLAGS_AARCH64 -mgeneral-regs-only)
set(KIT_EFI_LINK_FLAGS_AARCH64 ${KIT_EFI_MERGE_CONSTANTS})
# 32-bit Arm as UEFI has it: Thumb-2 code; no MOVW/MOVT pairs, whose
# relocations U-Boot's loader refuses ("Load Error"), so every address is a
# word it fixes up; and no VFP registers, which the firmware leaves off
# (clang's Windows target would otherwise copy 8-byte structures through
# them). lld-link marks the image 0x01C4, which UEFI does not load: the
# build writes UEFI's 0x01C2 over it after linking. Divisions call the
# helpers of Kit/Library/BaseLib/Arm.
set(KIT_EFI_TARGET_ARM thumbv7-unknown-windows)
set(KIT_EFI_MACHINE_ARM arm)
set(KIT_EFI_FLAGS_ARM -mno-movt -mfpu=none)
set(KIT_EFI_PE_MACHINE_ARM 0x01C2)

find_program(KIT_CLANG NAMES clang++ clang++-14)
find_program(KIT_LLD_LINK NAMES lld-link lld-link-14)

# Public: KIT_SOURCE_DATE_EPOCH, the time every built file says it was made
# (seconds since 1970, UTC), so that two builds of the same sources are the
# same bytes: SOURCE_DATE_EPOCH when set (the reproducible-builds.org
# convention), else the time of the last commit, else, with no git history,
# a fixed day (2025-01-01). KIT_SOURCE_DATE_EPOCH_FILE holds it, rewritten
# only when it changes, for rules to depend on. lld-link ignores
# SOURCE_DATE_EPOCH; the images get it through /timestamp.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KIT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE KIT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE GitResult ERROR_QUIET)
  if(NOT GitResult EQUAL 0 OR KIT_SOURCE_DATE_EPOCH STREQUAL "")
    set(KIT_SOURCE_DATE_EPOCH 1735689600)
  endif()
endif()
if(NOT KIT_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH=${KIT_SOURCE_DATE_EPOCH}: not a number of seconds")
endif()
set(KIT_SOURCE_DATE_EPOCH_FILE "${CMAKE_BINARY_DIR}/AutoGen/SourceDateEpoch.txt")
file(CONFIGURE OUTPUT "${KIT_SOURCE_DATE_EPOCH_FILE}" CONTENT "${KIT_SOURCE_DATE_EPOCH}\n")

# Builds <ARCH>/<BaseName>.efi from Sources with clang and lld-link. Plain
# commands, not CMake targets: a build has one C++ toolchain, the host's,
# and the images are cross-compiled for four PE targets at once.
# Link-time optimisation across the kit and the module, and no jump tables,
# keep the images small.
# ImageSections is the assembled .sbat and data byte (kit_write_image_sections).
#
# With VARIANT debug, the same sources make <ARCH>/debug/<BaseName>.efi
# instead, target <BaseName>Debug_<ARCH>, for a debugger: unoptimised, with
# frame pointers, and the DWARF lines, locals and call frames inside the PE
# image (lld-link's /debug:dwarf), where gdb reads them. It is built only
# when asked for (not part of `all`), and is not one of kit_efi_images(): the
# release images, what is shipped and the reproducibility check never see it.
function(kit_add_efi_image BaseName Arch Sources IncludeDirs ImageSections)
  cmake_parse_arguments(PARSE_ARGV 5 Arg "" "VARIANT" "")
  # The warnings are the project's (its top-level add_compile_options), which
  # reach only the CMake targets by themselves.
  get_property(Warnings DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY COMPILE_OPTIONS)
  list(FILTER Warnings INCLUDE REGEX "^-W")
  if(NOT KIT_CLANG OR NOT KIT_LLD_LINK)
    message(FATAL_ERROR "The firmware images need clang and lld-link (Debian: clang, lld)")
  endif()
  if("${Arg_VARIANT}" STREQUAL "debug")
    set(ImageDir "${CMAKE_BINARY_DIR}/${Arch}/debug")
    set(Target ${BaseName}Debug_${Arch})
    # Frame pointers and plain names (no linkage names, which gdb cannot
    # demangle in the Windows targets' form) for every source; the kit at
    # -O0, every local in reach as one steps through it, and the module's own
    # sources at -Og, which puts the breakpoint at main on its first
    # statement rather than on the loop's bookkeeping.
    set(Optimise -g -gdwarf-4 -fno-omit-frame-pointer -mllvm -dwarf-linkage-names=Abstract)
    set(KitOptimise -O0)
    # The unwind tables (X64's .pdata) by which gdb walks the frames.
    set(Unwind -funwind-tables ${KIT_EFI_DEBUG_UNWIND_${Arch}})
    set(ModuleOptimise -Og)
    set(LinkOptions /debug:dwarf /opt:ref ${KIT_EFI_DEBUG_LINK_FLAGS_${Arch}})
  elseif("${Arg_VARIANT}" STREQUAL "")
    set(ImageDir "${CMAKE_BINARY_DIR}/${Arch}")
    set(Target ${BaseName}_${Arch})
    set(Optimise -Oz -flto -fno-jump-tables)
    set(KitOptimise "")
    set(Unwind -fno-asynchronous-unwind-tables -fno-unwind-tables)
    set(ModuleOptimise "")
    set(LinkOptions /opt:ref /opt:icf)
  else()
    message(FATAL_ERROR "kit_add_efi_image: no image variant ${Arg_VARIANT} (only debug)")
  endif()
  set(ObjectDir "${ImageDir}/${BaseName}.objects")
  set(Image "${ImageDir}/${BaseName}.efi")
  file(RELATIVE_PATH ImageName "${CMAKE_BINARY_DIR}" "${Image}")
  set(Flags --target=${KIT_EFI_TARGET_${Arch}} ${KIT_EFI_FLAGS_${Arch}} -std=c++20
      ${KIT_FREESTANDING_FLAGS} -nostdlibinc -fno-stack-protector -mno-stack-arg-probe
      ${Unwind} -ffunction-sections -fdata-sections ${Optimise} ${Warnings})
  foreach(Dir IN LISTS IncludeDirs)
    list(APPEND Flags "-I${Dir}")
  endforeach()
  set(SetMachine "")
  set(SetMachineTool "")
  if(KIT_EFI_PE_MACHINE_${Arch})
    set(SetMachineTool "${KIT_ROOT}/Build/set-pe-machine")
    set(SetMachine COMMAND "${SetMachineTool}" "${Image}" ${KIT_EFI_PE_MACHINE_${Arch}})
  endif()
  file(MAKE_DIRECTORY "${ObjectDir}")
  set(Objects "")
  foreach(Source IN LISTS Sources)
    file(RELATIVE_PATH Name "${CMAKE_SOURCE_DIR}" "${Source}")
    if(Name MATCHES "^\\.\\.")
      file(RELATIVE_PATH Name "${CMAKE_BINARY_DIR}" "${Source}")
    endif()
    string(REGEX REPLACE "[/.]" "_" Name "${Name}")
    set(Object "${ObjectDir}/${Name}.obj")
    set(SourceOptimise ${ModuleOptimise})
    string(FIND "${Source}" "${KIT_ROOT}/" InKit)
    string(FIND "${Source}" "${CMAKE_BINARY_DIR}/" Generated)
    if(InKit EQUAL 0 OR Generated EQUAL 0)
      set(SourceOptimise ${KitOptimise})
    endif()
    add_custom_command(
      OUTPUT "${Object}"
      COMMAND "${KIT_CLANG}" ${Flags} ${SourceOptimise} -MD -MF "${Object}.d" -c "${Source}" -o "${Object}"
      DEPENDS "${Source}"
      DEPFILE "${Object}.d"
      COMMENT "Compiling ${Arch} ${Name}"
      VERBATIM)
    list(APPEND Objects "${Object}")
  endforeach()
  set(Object "${ObjectDir}/ImageSections.obj")
  add_custom_command(
    OUTPUT "${Object}"
    COMMAND "${KIT_CLANG}" --target=${KIT_EFI_TARGET_${Arch}} -c "${ImageSections}" -o "${Object}"
    DEPENDS "${ImageSections}"
    COMMENT "Assembling ${Arch} ${BaseName}'s image sections"
    VERBATIM)
  list(APPEND Objects "${Object}")
  if("${Arg_VARIANT}" STREQUAL "debug" AND KIT_EFI_DEBUG_EXTRA_${Arch})
    set(Extra "${ObjectDir}/DebugExtra.s")
    file(CONFIGURE OUTPUT "${Extra}" CONTENT "${KIT_EFI_DEBUG_EXTRA_${Arch}}")
    add_custom_command(
      OUTPUT "${ObjectDir}/DebugExtra.obj"
      COMMAND "${KIT_CLANG}" --target=${KIT_EFI_TARGET_${Arch}} -c "${Extra}"
              -o "${ObjectDir}/DebugExtra.obj"
      DEPENDS "${Extra}"
      COMMENT "Assembling ${Arch} ${BaseName}'s debug runtime"
      VERBATIM)
    list(APPEND Objects "${ObjectDir}/DebugExtra.obj")
  endif()
  add_custom_command(
    OUTPUT "${Image}"
    COMMAND "${KIT_LLD_LINK}" /nologo /subsystem:efi_application /entry:_ModuleEntryPoint
            /machine:${KIT_EFI_MACHINE_${Arch}} /nodefaultlib /dynamicbase ${LinkOptions}
            # Sections still start on 4 KiB pages in memory (/align's
            # default), but in the file they need only 32 bytes: no 512-byte
            # padding after each.
            ${KIT_EFI_LINK_FLAGS_${Arch}} /filealign:32 /timestamp:${KIT_SOURCE_DATE_EPOCH}
            /out:${Image} ${Objects}
    ${SetMachine}
    DEPENDS ${Objects} ${SetMachineTool} "${KIT_SOURCE_DATE_EPOCH_FILE}"
    COMMENT "Linking ${ImageName}"
    VERBATIM)
  if("${Arg_VARIANT}" STREQUAL "")
    add_custom_target(${Target} ALL DEPENDS "${Image}")
    set_property(GLOBAL APPEND PROPERTY KIT_EFI_IMAGES "${Arch}/${BaseName}")
  else()
    add_custom_target(${Target} DEPENDS "${Image}")
  endif()
endfunction()

# Public: every PE image the kit builds, as <ARCH>/<BASE_NAME> (the image is
# <ARCH>/<BASE_NAME>.efi in the build folder, its target <BASE_NAME>_<ARCH>).
# Complete once every module is declared: call it deferred to the end of the
# top directory.
function(kit_efi_images OutVar)
  kit_platform_get(EFI_IMAGES Images)
  set(${OutVar} "${Images}" PARENT_SCOPE)
endfunction()

# Public: kit_module(<inf> [HOST] [DEBUG] [ARCHS <arch>...] [INCLUDES <dir>...])
# builds a module from its description. HOST adds the host image target
# <BASE_NAME>HostImage, DEBUG the debug images of kit_add_efi_image()'s
# VARIANT debug; INCLUDES are folders of headers beyond the kit's and the
# module's own (those it shares with host tools).
function(kit_module Inf)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "HOST;DEBUG" "" "ARCHS;INCLUDES")
  get_filename_component(Inf "${Inf}" ABSOLUTE)
  get_filename_component(ModuleDir "${Inf}" DIRECTORY)
  kit_read_description("${Inf}" MOD)
  set(BaseName "${MOD_BASE_NAME}")
  if(NOT MOD_MODULE_TYPE STREQUAL "UEFI_APPLICATION")
    message(FATAL_ERROR "${Inf}: only UEFI applications are built here")
  endif()
  # A UEFI application is entered through the application entry point.
  kit_library_classes(Classes ${MOD_CLASSES} UefiApplicationEntryPoint)
  set(AutoGen "${CMAKE_BINARY_DIR}/AutoGen/${BaseName}/AutoGen.cpp")
  kit_write_autogen("${Inf}" "${MOD_ENTRY_POINT}" "${Classes}" "${AutoGen}")
  # A module revoked apart from the others names its own SBAT file (beside
  # its description): its own component and generation.
  kit_platform_get(IMAGE_SECTIONS ImageSections)
  if(MOD_IMAGE_SBAT)
    set(ImageSections "${CMAKE_BINARY_DIR}/AutoGen/${BaseName}/ImageSections.s")
    kit_write_image_sections("${ModuleDir}/${MOD_IMAGE_SBAT}" "${ImageSections}")
  endif()

  foreach(Arch HOST ${Arg_ARCHS})
    if(Arch STREQUAL "HOST" AND NOT Arg_HOST)
      continue()
    endif()
    kit_sources_for(MOD "${ModuleDir}" ${Arch} Sources)
    set(IncludeDirs "${KIT_INCLUDE_DIR}" "${ModuleDir}" ${Arg_INCLUDES})
    kit_library_sources(LibSources ${Arch} ${Classes})
    list(APPEND Sources ${LibSources})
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
      kit_add_efi_image(${BaseName} ${Arch} "${Sources}" "${IncludeDirs}" "${ImageSections}")
      if(Arg_DEBUG)
        kit_add_efi_image(${BaseName} ${Arch} "${Sources}" "${IncludeDirs}" "${ImageSections}"
                          VARIANT debug)
      endif()
    endif()
  endforeach()
endfunction()
