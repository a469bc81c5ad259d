# velmora_packages(OUT ROLE...): the Debian packages of the named roles in
# packages.txt, each once, as a CMake list; the same answer as
# `scripts/packages ROLE...`. Editing the list re-runs the configure step.
set(VELMORA_PACKAGES_LIST "${CMAKE_CURRENT_LIST_DIR}/packages.txt")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${VELMORA_PACKAGES_LIST}")

function(velmora_packages Out)
  file(STRINGS "${VELMORA_PACKAGES_LIST}" Lines REGEX "^[^#]")
  set(Packages "")
  foreach(Role IN LISTS ARGN)
    set(Found FALSE)
    foreach(Line IN LISTS Lines)
      string(REGEX REPLACE "[ \t]+" ";" Words "${Line}")
      list(POP_FRONT Words First)
      if(First STREQUAL Role)
        list(APPEND Packages ${Words})
        set(Found TRUE)
      endif()
    endforeach()
    if(NOT Found)
      message(FATAL_ERROR "no role '${Role}' in ${VELMORA_PACKAGES_LIST}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES Packages)
  set(${Out} "${Packages}" PARENT_SCOPE)
endfunction()
