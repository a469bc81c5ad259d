# What the firmware tests boot besides the products (make usb, make sign):
# the images Secure Boot must run or refuse, the variable stores a machine
# starts with Secure Boot on from power-up, the boot disks of those images,
# the sticks shim must refuse and the disk put ahead of the stick. All in
# build/<ARCH>/secureboot/ (disks in disks/), made with the `usb`, `sign`
# and `shim` packages, so not by `all`: target secureboot_images_<ARCH>,
# usb_shim_tests_<ARCH> and firmware_test_disks.
set(MakeRefusedImages "${CMAKE_CURRENT_LIST_DIR}/make-refused-images")
set(EnrollFile "${VELMORA_TEST_KEY_DIR}/enroll.bin")

foreach(Arch IN LISTS VELMORA_EFI_ARCHS)
  set(Image "${CMAKE_BINARY_DIR}/${Arch}/Velmora.efi")
  set(ShellImage "${CMAKE_BINARY_DIR}/${Arch}/VelmoraShell.efi")
  set(Dir "${CMAKE_BINARY_DIR}/${Arch}/secureboot")
  set(BootFile "${VELMORA_MACHINE_${Arch}_BootFile}")

  # The images the firmware boots with the test keys enrolled: the one it
  # must run (the image signed with the test db key), and those it must
  # refuse (a bit of its code flipped, signed by a key in no list).
  set(Signed "${Dir}/Signed.efi")
  set(Source "${CMAKE_BINARY_DIR}/${Arch}/Velmora.signed.efi")
  add_custom_command(OUTPUT "${Signed}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${Dir}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${Source}" "${Signed}"
    DEPENDS "${Source}")
  add_custom_command(OUTPUT "${Dir}/Tampered.efi" "${Dir}/OtherKey.efi"
    COMMAND "${MakeRefusedImages}" "${Signed}" "${Image}" "${VELMORA_TEST_KEY_DIR}" "${Dir}"
    DEPENDS "${MakeRefusedImages}" "${Signed}" "${Image}" "${VELMORA_TEST_CERT}"
    COMMENT "Secure Boot test images for ${Arch}")
  add_custom_target(secureboot_images_${Arch}
    DEPENDS "${Signed}" "${Dir}/Tampered.efi" "${Dir}/OtherKey.efi" "${EnrollFile}")
  add_dependencies(secureboot_images_${Arch} Velmora_${Arch} VelmoraTestKeys sign_${Arch})

  # Secure Boot on from power-up, only where a Secure Boot build of the
  # firmware is packaged: the variable store with the test keys written in
  # before the machine starts (TestKeys.fd), and the boot disks started from
  # it, each with one image at the removable-media path (disks/<Name>.img).
  # Where Debian packages a store with its snakeoil key enrolled: that
  # store (Snakeoil.fd, read and written back unchanged, so checked) and
  # Velmora signed with that key.
  if(NOT VELMORA_MACHINE_${Arch}_KeyStore)
    continue()
  endif()
  velmora_write_store("${Dir}/TestKeys.fd" "${VELMORA_MACHINE_${Arch}_KeyStore}" EMPTY
    PK "${VELMORA_TEST_KEY_DIR}/PK.esl" KEK "${VELMORA_TEST_KEY_DIR}/KEK.esl"
    DB "${VELMORA_TEST_KEY_DIR}/db.esl"
    COMMENT "Variable store with the test keys for ${Arch}")
  set(Outputs "${Dir}/TestKeys.fd")
  set(DiskImages Signed "${Signed}" Unsigned "${Image}" Tampered "${Dir}/Tampered.efi"
                 OtherKey "${Dir}/OtherKey.efi")
  set(Snakeoil "${VELMORA_MACHINE_${Arch}_SnakeoilVariables}")
  set(SnakeoilCert "${VELMORA_MACHINE_${Arch}_SnakeoilCert}")
  if(Snakeoil)
    velmora_write_store("${Dir}/Snakeoil.fd" "${Snakeoil}")
    # sbsign takes no passphrase: the key without one, public as it is.
    add_custom_command(OUTPUT "${Dir}/snakeoil.key"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${Dir}"
      COMMAND openssl rsa -passin pass:snakeoil -in "${VELMORA_MACHINE_${Arch}_SnakeoilKey}"
              -out "${Dir}/snakeoil.key" 2>/dev/null
      DEPENDS "${VELMORA_MACHINE_${Arch}_SnakeoilKey}")
    velmora_sign("${Dir}/Snakeoil.efi" "${Image}" "${Dir}/snakeoil.key" "${SnakeoilCert}"
                 COMMENT "Velmora for ${Arch} signed with Debian's snakeoil key")
    list(APPEND Outputs "${Dir}/Snakeoil.fd")
    list(APPEND DiskImages Snakeoil "${Dir}/Snakeoil.efi")
  endif()
  while(DiskImages)
    list(POP_FRONT DiskImages Name Source)
    velmora_disk("${Dir}/disks/${Name}.img" WHOLE FILES "EFI/BOOT/${BootFile}=${Source}")
    list(APPEND Outputs "${Dir}/disks/${Name}.img")
  endwhile()
  # Where Debian packages a shim signed by Microsoft: the Microsoft-keyed
  # store as it comes (Microsoft.fd) and with the test db certificate as
  # the machine owner's key (MicrosoftMok.fd), and shim on a disk with
  # Velmora as its second stage, signed with that key or with one in no
  # list.
  set(Shim "${VELMORA_MACHINE_${Arch}_Shim}")
  if(Shim)
    set(Microsoft "${VELMORA_MACHINE_${Arch}_MicrosoftVariables}")
    velmora_write_store("${Dir}/Microsoft.fd" "${Microsoft}")
    velmora_write_store("${Dir}/MicrosoftMok.fd" "${Microsoft}"
      MOKLIST "${VELMORA_TEST_KEY_DIR}/db.esl"
      COMMENT "Microsoft-keyed variable store with a MokList for ${Arch}")
    list(APPEND Outputs "${Dir}/Microsoft.fd" "${Dir}/MicrosoftMok.fd")
    foreach(Name Signed OtherKey)
      velmora_disk("${Dir}/disks/Shim${Name}.img" WHOLE FILES "EFI/BOOT/${BootFile}=${Shim}"
        "EFI/BOOT/${VELMORA_MACHINE_${Arch}_ShimSecondStage}=${Dir}/${Name}.efi")
      list(APPEND Outputs "${Dir}/disks/Shim${Name}.img")
    endforeach()
  endif()
  add_custom_target(secureboot_stores_${Arch} DEPENDS ${Outputs})
  add_dependencies(secureboot_stores_${Arch} Velmora_${Arch} VelmoraTestKeys sign_${Arch})
  if(TARGET shim_packages_${Arch})
    add_dependencies(secureboot_stores_${Arch} shim_packages_${Arch})
  endif()
  add_dependencies(secureboot_images_${Arch} secureboot_stores_${Arch})

  # Our shell from power-up with Secure Boot on: VelmoraShell unsigned on a
  # boot disk of its own (disks/UnsignedShell.img), which the firmware must
  # refuse, and, where there is a snakeoil store, VelmoraShell signed with
  # that key (SnakeoilShell.efi), which the firmware must start, and that
  # store with the test db certificate added to its db (DbAppended.fd).
  velmora_disk("${Dir}/disks/UnsignedShell.img" WHOLE FILES "EFI/BOOT/${BootFile}=${ShellImage}")
  set(ShellOutputs "${Dir}/disks/UnsignedShell.img")
  if(Snakeoil)
    velmora_sign("${Dir}/SnakeoilShell.efi" "${ShellImage}" "${Dir}/snakeoil.key" "${SnakeoilCert}"
                 COMMENT "VelmoraShell for ${Arch} signed with Debian's snakeoil key")
    # The snakeoil-signed Velmora with a bit flipped, and Velmora signed by
    # the key in no list, for that key set.
    add_custom_command(OUTPUT "${Dir}/snakeoil/Tampered.efi" "${Dir}/snakeoil/OtherKey.efi"
      COMMAND "${MakeRefusedImages}" "${Dir}/Snakeoil.efi" "${Image}" "${VELMORA_TEST_KEY_DIR}"
              "${Dir}/snakeoil" "${SnakeoilCert}"
      DEPENDS "${MakeRefusedImages}" "${Dir}/Snakeoil.efi" "${Image}" "${Dir}/OtherKey.efi"
              "${SnakeoilCert}"
      COMMENT "Secure Boot test images for ${Arch}'s snakeoil key")
    # A person's route with a PC that keeps its maker's keys: the test db
    # certificate added to db, the maker's (here Debian's snakeoil) PK, KEK
    # and db certificate kept (DbAppended.fd).
    velmora_write_store("${Dir}/DbAppended.fd" "${Snakeoil}"
      DB "${SnakeoilCert}" "${VELMORA_TEST_KEY_DIR}/db.esl"
      COMMENT "Debian's snakeoil store with the test db certificate added to db, for ${Arch}")
    list(APPEND ShellOutputs "${Dir}/SnakeoilShell.efi" "${Dir}/snakeoil/Tampered.efi"
         "${Dir}/DbAppended.fd")
  endif()
  add_custom_target(secureboot_shell_images_${Arch} DEPENDS ${ShellOutputs})
  add_dependencies(secureboot_shell_images_${Arch} VelmoraShell_${Arch} secureboot_stores_${Arch})
  add_dependencies(secureboot_images_${Arch} secureboot_shell_images_${Arch})
endforeach()

# For the stick's shim, where there is one: the test-signed stick with one
# thing shim must refuse, a Velmora signed by a key in no list or the
# shell unsigned (disks/ShimStickOtherKey.img, ShimStickUnsignedShell.img).
set(UsbSource "${CMAKE_SOURCE_DIR}/Host/Usb")
foreach(Arch IN LISTS VELMORA_EFI_ARCHS)
  if(NOT VELMORA_MACHINE_${Arch}_Shim)
    continue()
  endif()
  set(Build "${CMAKE_BINARY_DIR}/${Arch}")
  set(Usb "${Build}/usb")
  get_filename_component(MokManagerName "${VELMORA_MACHINE_${Arch}_MokManager}" NAME)
  string(REGEX REPLACE "\\.signed$" "" MokManagerName "${MokManagerName}")
  set(SecondStage "EFI/BOOT/${VELMORA_MACHINE_${Arch}_ShimSecondStage}")
  set(Tests "")
  foreach(Test "ShimStickOtherKey|${Build}/VelmoraShell.signed.efi|${Build}/secureboot/OtherKey.efi"
               "ShimStickUnsignedShell|${Build}/VelmoraShell.efi|${Usb}/signed/Velmora.efi")
    string(REPLACE "|" ";" Test "${Test}")
    list(GET Test 0 Name)
    list(GET Test 1 Shell)
    list(GET Test 2 TestVelmora)
    velmora_disk("${Build}/secureboot/disks/${Name}.img" FILES
      "EFI/BOOT/${VELMORA_MACHINE_${Arch}_BootFile}=${Build}/Shim.signed.efi"
      "Velmora.efi=${TestVelmora}" "${SecondStage}=${Shell}" "${UsbSource}/startup.nsh"
      "${UsbSource}/Velmora-usb.txt" "${Usb}/boot.scr" "${Usb}/UefiShell.efi"
      "EFI/BOOT/${MokManagerName}=${VELMORA_MACHINE_${Arch}_MokManager}"
      "VelmoraKey.cer=${VELMORA_TEST_KEY_DIR}/db.cer")
    list(APPEND Tests "${Build}/secureboot/disks/${Name}.img")
  endforeach()
  add_custom_target(usb_shim_tests_${Arch} DEPENDS ${Tests})
  add_dependencies(usb_shim_tests_${Arch} usb_${Arch} secureboot_images_${Arch})
endforeach()

# The disk put ahead of the boot stick (twice): a GPT with one FAT32
# partition, no EFI System Partition, that holds a startup.nsh, the stick's
# marker file and a Velmora.efi of its own, so that the stick is not the
# first file system and a shell that ran another disk's script or program
# would show it.
set(SecondDisk "${CMAKE_CURRENT_BINARY_DIR}/second-disk.img")
velmora_disk("${SecondDisk}" DATA LABEL SECOND FILES "${CMAKE_CURRENT_LIST_DIR}/SecondDisk/startup.nsh"
  "${CMAKE_CURRENT_LIST_DIR}/SecondDisk/Velmora.efi" "${UsbSource}/Velmora-usb.txt"
  COMMENT "Second disk for the boot stick's tests")
add_custom_target(firmware_test_disks DEPENDS "${SecondDisk}")
