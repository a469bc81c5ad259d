# The kit's reader of descriptions (included by Kit.cmake): the platform
# description (.dsc) and the module and library descriptions (.inf), the
# library instances the platform gives each class, and their sources.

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
  kit_describe_modules(${Components})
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

# Public: kit_load_package(<dsc>) reads the description of a package of
# modules built beside the platform's components (each by a kit_module()
# call of its own, with options of its own), which the platform's library
# instances serve: it names its modules in [Components] and may name no
# library instance of its own. kit_module() builds no module that neither
# it nor the platform names, so that every image the build makes is listed
# in a description.
function(kit_load_package DscFile)
  kit_read_description("${DscFile}" Package)
  foreach(Class IN LISTS Package_CLASSES)
    message(FATAL_ERROR "${DscFile}: [LibraryClasses] ${Class}: a package's modules take the "
      "platform description's library instances")
  endforeach()
  kit_platform_get(WORKSPACE Workspace)
  set(Components "")
  foreach(Component IN LISTS Package_COMPONENTS)
    if(NOT EXISTS "${Workspace}/${Component}")
      message(FATAL_ERROR "${DscFile}: [Components] names ${Component}, which is not there")
    endif()
    list(APPEND Components "${Workspace}/${Component}")
  endforeach()
  kit_describe_modules(${Components})
endfunction()

# The modules a description names, as kit_module() finds its own path.
function(kit_describe_modules)
  foreach(Inf IN LISTS ARGN)
    get_filename_component(Inf "${Inf}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY KIT_DESCRIBED_MODULES "${Inf}")
  endforeach()
endfunction()

# Public: the BASE_NAME of the module that Inf describes.
function(kit_module_name Inf OutVar)
  kit_read_description("${Inf}" Module)
  set(${OutVar} "${Module_BASE_NAME}" PARENT_SCOPE)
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
