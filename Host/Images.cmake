# The commands that make files of images, one function each, for the
# products (make sign, make usb) and the firmware tests' fixtures alike.
# Each takes every file it reads as an argument, so that its DEPENDS are
# those arguments and can't drift from its COMMAND. Included once, by the
# top CMakeLists.txt.

# The test key set (make-test-keys, Host/SecureBoot) and its db key, the
# key every test image is signed with.
set(VELMORA_TEST_KEY_DIR "${CMAKE_BINARY_DIR}/keys")
set(VELMORA_TEST_KEY "${VELMORA_TEST_KEY_DIR}/db.key")
set(VELMORA_TEST_CERT "${VELMORA_TEST_KEY_DIR}/db.crt")

set(VELMORA_SIGN_IMAGE "${CMAKE_CURRENT_LIST_DIR}/SecureBoot/sign-image")
# Files made beside the ones a person keeps, put in their place together.
set(VELMORA_PUT_IN_PLACE "${CMAKE_CURRENT_LIST_DIR}/SecureBoot/put-in-place")
set(VELMORA_MAKE_DISK "${CMAKE_CURRENT_LIST_DIR}/Usb/make-disk")

# velmora_sign(SIGNED IMAGE KEY CERT [STAMP FILE] [COMMENT TEXT]): IMAGE
# signed with KEY and CERT into SIGNED (an image signed already, such as
# shim, gains a signature). sbsign writes the time into the signature:
# sign-image stops its clock at the build's KIT_SOURCE_DATE_EPOCH, so that
# the same image, key and sources give the same signed bytes. STAMP: a file
# that changes when the signer does, not only its files' age.
function(velmora_sign Signed Image Key Cert)
  cmake_parse_arguments(PARSE_ARGV 4 Arg "" "STAMP;COMMENT" "")
  if(NOT Arg_COMMENT)
    set(Arg_COMMENT "Signing ${Signed}")
  endif()
  get_filename_component(Dir "${Signed}" DIRECTORY)
  add_custom_command(OUTPUT "${Signed}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${Dir}"
    COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${KIT_SOURCE_DATE_EPOCH}
            "${VELMORA_SIGN_IMAGE}" "${Key}" "${Cert}" "${Image}" "${Signed}"
    DEPENDS "${VELMORA_SIGN_IMAGE}" "${Image}" "${Key}" "${Cert}" ${Arg_STAMP}
            "${KIT_SOURCE_DATE_EPOCH_FILE}"
    COMMENT "${Arg_COMMENT}"
    VERBATIM)
endfunction()

# velmora_write_store(STORE TEMPLATE [EMPTY] [OWNER GUID] [PK ESL] [KEK ESL]
# [DB FILE...] [MOKLIST ESL] [SBAT_LEVEL FILE] [COMMENT TEXT]):
# velmora-varstore's copy of the variable store TEMPLATE with those keys
# written in (EMPTY: the template's own variables dropped first; OWNER: the
# owner of the certificates given in DER or PEM) and shim's SbatLevel; with
# none, the template read and written back unchanged, so checked.
function(velmora_write_store Store Template)
  cmake_parse_arguments(PARSE_ARGV 2 Arg "EMPTY" "OWNER;PK;KEK;MOKLIST;SBAT_LEVEL;COMMENT" "DB")
  set(Options "")
  set(Files "")
  if(Arg_EMPTY)
    list(APPEND Options --empty)
  endif()
  if(Arg_OWNER)
    list(APPEND Options --owner "${Arg_OWNER}")
  endif()
  foreach(Name PK KEK DB MOKLIST SBAT_LEVEL)
    string(TOLOWER "${Name}" Option)
    string(REPLACE "_" "-" Option "${Option}")
    foreach(File IN LISTS Arg_${Name})
      list(APPEND Options --${Option} "${File}")
      list(APPEND Files "${File}")
    endforeach()
  endforeach()
  if(NOT Arg_COMMENT)
    set(Arg_COMMENT "Variable store ${Store}")
  endif()
  get_filename_component(Dir "${Store}" DIRECTORY)
  add_custom_command(OUTPUT "${Store}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${Dir}"
    COMMAND velmora-varstore write "${Template}" "${Store}" ${Options}
    DEPENDS velmora-varstore "${Template}" ${Files}
    COMMENT "${Arg_COMMENT}"
    VERBATIM)
endfunction()

# velmora_disk(DISK [LABEL NAME] [DATA | WHOLE] FILES [PATH=]FILE...
# [COMMENT TEXT]): make-disk's disk image DISK (a GPT with an EFI System
# Partition; DATA: a basic data one; WHOLE: no partition table), each FILE
# in its root or at PATH.
function(velmora_disk Disk)
  cmake_parse_arguments(PARSE_ARGV 1 Arg "DATA;WHOLE" "LABEL;COMMENT" "FILES")
  set(Options "")
  if(Arg_LABEL)
    list(APPEND Options --label "${Arg_LABEL}")
  endif()
  if(Arg_DATA)
    list(APPEND Options --data)
  endif()
  if(Arg_WHOLE)
    list(APPEND Options --whole)
  endif()
  set(Sources "")
  foreach(File IN LISTS Arg_FILES)
    string(REGEX REPLACE "^[^=]*=" "" Source "${File}")
    list(APPEND Sources "${Source}")
  endforeach()
  if(NOT Arg_COMMENT)
    set(Arg_COMMENT "Disk ${Disk}")
  endif()
  get_filename_component(Dir "${Disk}" DIRECTORY)
  add_custom_command(OUTPUT "${Disk}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${Dir}"
    COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${KIT_SOURCE_DATE_EPOCH}
            "${VELMORA_MAKE_DISK}" ${Options} "${Disk}" ${Arg_FILES}
    DEPENDS "${VELMORA_MAKE_DISK}" ${Sources} "${KIT_SOURCE_DATE_EPOCH_FILE}"
    COMMENT "${Arg_COMMENT}"
    VERBATIM)
endfunction()
