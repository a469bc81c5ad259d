# What the firmware tests boot besides the products (make usb, make sign):
# the images Secure Boot must run or refuse, the variable stores a machine
# starts with Secure Boot on from power-up, the boot disks of those images,
# the sticks shim must refuse, the disks put ahead of the stick and the
# stick with a script that lies about its size. All in
# build/<ARCH>/secureboot/ (disks in disks/), made with the `usb`, `sign`
# and `shim` packages, so not by `all`: target secureboot_images_<ARCH>,
# usb_shim_tests_<ARCH> and firmware_test_disks.
set(MakeRefusedImages "${CMAKE_CURRENT_LIST_DIR}/make-refused-images")
set(EnrollFile "${VELMORA_TEST_KEY_DIR}/enroll.bin")

# The shell's SBAT generation, read from its one home (its IMAGE_SBAT,
# Efi/Shell/Sbat.csv), and two SbatLevels for shim, with a date later
# than shim 16.1's own latest policy (2025051000, which shim would write
# over an older one) and that policy's revocations: one that revokes the
# shell's generation (velmorashell one higher), one that revokes only the
# generation before it (the firmware tests' MicrosoftMokShell*.fd).
set(ShellSbat "${CMAKE_SOURCE_DIR}/Efi/Shell/Sbat.csv")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ShellSbat}")
file(STRINGS "${ShellSbat}" ShellSbatLine REGEX "^velmorashell,")
if(NOT ShellSbatLine MATCHES "^velmorashell,([0-9]+),")
  message(FATAL_ERROR "${ShellSbat}: no velmorashell line with its generation")
endif()
set(VELMORA_SHELL_SBAT_GENERATION ${CMAKE_MATCH_1})
math(EXPR RevokingGeneration "${VELMORA_SHELL_SBAT_GENERATION} + 1")
set(SbatLevels "${CMAKE_CURRENT_BINARY_DIR}/sbat-level")
foreach(Level "ShellRevoked|${RevokingGeneration}" "ShellKept|${VELMORA_SHELL_SBAT_GENERATION}")
  string(REPLACE "|" ";" Level "${Level}")
  list(GET Level 0 Name)
  list(GET Level 1 Generation)
  file(CONFIGURE OUTPUT "${SbatLevels}/${Name}.txt"
    CONTENT "sbat,1,2026070100\nshim,4\ngrub,5\ngrub.proxmox,2\nvelmorashell,${Generation}\n")
endforeach()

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
  # (TestKeys.fd and Microsoft.fd are the stick's, Host/Usb.)
  if(NOT VELMORA_MACHINE_${Arch}_KeyStore)
    continue()
  endif()
  set(Outputs "")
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
  # store with the test db certificate as the machine owner's key
  # (MicrosoftMok.fd), and shim on a disk with
  # Velmora as its second stage, signed with that key or with one in no
  # list.
  set(Shim "${VELMORA_MACHINE_${Arch}_Shim}")
  if(Shim)
    set(Microsoft "${VELMORA_MACHINE_${Arch}_MicrosoftVariables}")
    velmora_write_store("${Dir}/MicrosoftMok.fd" "${Microsoft}"
      MOKLIST "${VELMORA_TEST_KEY_DIR}/db.esl"
      COMMENT "Microsoft-keyed variable store with a MokList for ${Arch}")
    list(APPEND Outputs "${Dir}/MicrosoftMok.fd")
    # The same with an SbatLevel that revokes the shell's generation
    # (MicrosoftMokShellRevoked.fd) or only the one before
    # (MicrosoftMokShellKept.fd).
    foreach(Name ShellRevoked ShellKept)
      velmora_write_store("${Dir}/MicrosoftMok${Name}.fd" "${Dir}/MicrosoftMok.fd"
        SBAT_LEVEL "${SbatLevels}/${Name}.txt"
        COMMENT "Microsoft-keyed store with a MokList and the SbatLevel ${Name} for ${Arch}")
      list(APPEND Outputs "${Dir}/MicrosoftMok${Name}.fd")
    endforeach()
    # Microsoft's UEFI CA 2011 expired on 2026-06-27: a PC may trust only
    # the 2023 CA, whose certificate travels in the second signature of
    # Debian's shim. The Microsoft-keyed store with that certificate alone
    # in db (Microsoft's owner GUID) and the test MokList
    # (Microsoft2023Mok.fd), and shim with its 2011 signature alone
    # (Shim2011Only.efi), which that store must refuse.
    set(SignatureCertificate "${CMAKE_SOURCE_DIR}/Host/SecureBoot/signature-certificate")
    set(Ca2023 "${Dir}/MicrosoftUefiCa2023.pem")
    add_custom_command(OUTPUT "${Ca2023}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${Dir}"
      COMMAND "${SignatureCertificate}" "${Shim}" 2 "Microsoft UEFI CA 2023" "${Ca2023}"
      DEPENDS "${SignatureCertificate}" "${Shim}"
      COMMENT "Microsoft UEFI CA 2023 out of ${Shim}")
    velmora_write_store("${Dir}/Microsoft2023Mok.fd" "${Microsoft}"
      OWNER 77fa9abd-0359-4d32-bd60-28f4e78f784b DB "${Ca2023}"
      MOKLIST "${VELMORA_TEST_KEY_DIR}/db.esl"
      COMMENT "Microsoft-keyed store with the 2023 CA alone in db for ${Arch}")
    add_custom_command(OUTPUT "${Dir}/Shim2011Only.efi"
      COMMAND "${CMAKE_COMMAND}" -E copy "${Shim}" "${Dir}/Shim2011Only.efi"
      COMMAND sbattach --remove --signum 2 "${Dir}/Shim2011Only.efi" >/dev/null 2>&1
      DEPENDS "${Shim}"
      COMMENT "shim with Microsoft's 2011 signature alone for ${Arch}")
    velmora_disk("${Dir}/disks/Shim2011Only.img" WHOLE FILES
      "EFI/BOOT/${BootFile}=${Dir}/Shim2011Only.efi"
      "EFI/BOOT/${VELMORA_MACHINE_${Arch}_ShimSecondStage}=${Signed}")
    list(APPEND Outputs "${Dir}/Microsoft2023Mok.fd" "${Dir}/Shim2011Only.efi"
         "${Dir}/disks/Shim2011Only.img")
    foreach(Name Signed OtherKey)
      velmora_disk("${Dir}/disks/Shim${Name}.img" WHOLE FILES "EFI/BOOT/${BootFile}=${Shim}"
        "EFI/BOOT/${VELMORA_MACHINE_${Arch}_ShimSecondStage}=${Dir}/${Name}.efi")
      list(APPEND Outputs "${Dir}/disks/Shim${Name}.img")
    endforeach()
  endif()
  add_custom_target(secureboot_stores_${Arch} DEPENDS ${Outputs})
  add_dependencies(secureboot_stores_${Arch} Velmora_${Arch} VelmoraTestKeys sign_${Arch} usb_${Arch})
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

# A person's own key set as `make keys` makes it (Host/SecureBoot/make-keys,
# with a passphrase given on a descriptor, made afresh whenever its rule
# runs), and on each architecture the stick as `make usb KEY= CERT=` makes
# it with that set's db key (disks/PersonStick.img): shim (where there is
# one), our shell and Velmora signed with it, its certificate as
# VelmoraKey.cer and the set's enroll.bin. The db key is signed with from
# an unlocked copy, as signing-key unlocks it for make usb.
set(PersonKeys "${CMAKE_BINARY_DIR}/person-keys")
set(PersonPassphrase "a person's passphrase")
add_custom_command(OUTPUT "${PersonKeys}/db.key" "${PersonKeys}/db.crt" "${PersonKeys}/db.cer"
                          "${PersonKeys}/enroll.bin" "${PersonKeys}/unlocked-db.key"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${PersonKeys}"
  COMMAND bash -c "\"$0\" --passphrase-fd 3 \"$1\" \"$2\" 3<<<\"$3\" 2>/dev/null"
          "${CMAKE_SOURCE_DIR}/Host/SecureBoot/make-keys" "${PersonKeys}"
          $<TARGET_FILE:velmora-enroll-file> "${PersonPassphrase}"
  COMMAND openssl pkey -in "${PersonKeys}/db.key" -passin "pass:${PersonPassphrase}"
          -out "${PersonKeys}/unlocked-db.key"
  DEPENDS "${CMAKE_SOURCE_DIR}/Host/SecureBoot/make-keys" velmora-enroll-file
  COMMENT "A person's own Secure Boot key set, as make keys makes it"
  VERBATIM)
# One target makes the set, and every stick waits for it (a rule listed by
# targets that build side by side would run in each at once).
add_custom_target(person_keys DEPENDS "${PersonKeys}/unlocked-db.key")
foreach(Arch IN LISTS VELMORA_EFI_ARCHS)
  set(Build "${CMAKE_BINARY_DIR}/${Arch}")
  set(Person "${Build}/secureboot/person")
  set(BootFile "${VELMORA_MACHINE_${Arch}_BootFile}")
  foreach(Image Velmora VelmoraShell)
    velmora_sign("${Person}/${Image}.efi" "${Build}/${Image}.efi" "${PersonKeys}/unlocked-db.key"
                 "${PersonKeys}/db.crt" COMMENT "${Image} for ${Arch} signed with a person's key")
  endforeach()
  set(Boot "EFI/BOOT/${BootFile}=${Person}/VelmoraShell.efi")
  set(ShimFiles "")
  if(VELMORA_MACHINE_${Arch}_Shim)
    velmora_sign("${Person}/Shim.efi" "${VELMORA_MACHINE_${Arch}_Shim}"
                 "${PersonKeys}/unlocked-db.key" "${PersonKeys}/db.crt"
                 COMMENT "Adding a person's signature to the ${Arch} shim")
    get_filename_component(MokManagerName "${VELMORA_MACHINE_${Arch}_MokManager}" NAME)
    string(REGEX REPLACE "\\.signed$" "" MokManagerName "${MokManagerName}")
    set(Boot "EFI/BOOT/${BootFile}=${Person}/Shim.efi")
    set(ShimFiles
      "EFI/BOOT/${VELMORA_MACHINE_${Arch}_ShimSecondStage}=${Person}/VelmoraShell.efi"
      "EFI/BOOT/${MokManagerName}=${VELMORA_MACHINE_${Arch}_MokManager}")
  endif()
  velmora_disk("${Build}/secureboot/disks/PersonStick.img" FILES "${Boot}" ${ShimFiles}
    "Velmora.efi=${Person}/Velmora.efi" "${UsbSource}/startup.nsh" "${UsbSource}/Velmora-usb.txt"
    "${Build}/usb/boot.scr" "${Build}/usb/UefiShell.efi" "VelmoraKey.cer=${PersonKeys}/db.cer"
    "enroll.bin=${PersonKeys}/enroll.bin"
    COMMENT "The ${Arch} stick signed with a person's own keys")
  add_custom_target(person_stick_${Arch} DEPENDS "${Build}/secureboot/disks/PersonStick.img")
  add_dependencies(person_stick_${Arch} person_keys usb_${Arch} Velmora_${Arch} VelmoraShell_${Arch})
  if(TARGET shim_packages_${Arch})
    add_dependencies(person_stick_${Arch} shim_packages_${Arch})
  endif()
  add_dependencies(secureboot_images_${Arch} person_stick_${Arch})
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

# A disk of 33 file systems (33 FAT partitions), each with the second disk's
# files, put ahead of the stick: more file systems than a shell that keeps
# a list of 32 would find its own volume among.
set(ManyVolumesDisk "${CMAKE_CURRENT_BINARY_DIR}/many-volumes-disk.img")
set(MakeManyVolumes "${CMAKE_CURRENT_LIST_DIR}/make-many-volumes")
add_custom_command(OUTPUT "${ManyVolumesDisk}"
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KIT_SOURCE_DATE_EPOCH}
          "${MakeManyVolumes}" "${ManyVolumesDisk}" 33
          "${CMAKE_CURRENT_LIST_DIR}/SecondDisk/startup.nsh"
          "${CMAKE_CURRENT_LIST_DIR}/SecondDisk/Velmora.efi"
  DEPENDS "${MakeManyVolumes}" "${CMAKE_CURRENT_LIST_DIR}/SecondDisk/startup.nsh"
          "${CMAKE_CURRENT_LIST_DIR}/SecondDisk/Velmora.efi" "${KIT_SOURCE_DATE_EPOCH_FILE}"
  COMMENT "A disk of 33 file systems for the boot stick's tests")

# Each architecture's stick with the directory entry of its startup.nsh
# saying 0xFFFFFFFF bytes (what it holds is unchanged): one plus that is 0
# in a 32-bit UINTN.
set(LieAboutSize "${CMAKE_CURRENT_LIST_DIR}/lie-about-size")
set(LyingSticks "")
foreach(Arch IN LISTS VELMORA_EFI_ARCHS)
  set(LyingStick "${CMAKE_CURRENT_BINARY_DIR}/lying-stick-${Arch}.img")
  add_custom_command(OUTPUT "${LyingStick}"
    COMMAND "${LieAboutSize}" "${CMAKE_BINARY_DIR}/${Arch}/Velmora-usb.img" "${LyingStick}"
            "STARTUP NSH" 4294967295
    DEPENDS "${LieAboutSize}" "${CMAKE_BINARY_DIR}/${Arch}/Velmora-usb.img"
    COMMENT "The ${Arch} stick with a startup.nsh whose entry lies about its size")
  list(APPEND LyingSticks "${LyingStick}")
  # And one whose entry says the most a script may hold, far past its chain
  # of clusters: the FAT driver fails the read there.
  set(ShortChainStick "${CMAKE_CURRENT_BINARY_DIR}/short-chain-stick-${Arch}.img")
  add_custom_command(OUTPUT "${ShortChainStick}"
    COMMAND "${LieAboutSize}" "${CMAKE_BINARY_DIR}/${Arch}/Velmora-usb.img" "${ShortChainStick}"
            "STARTUP NSH" 1048576
    DEPENDS "${LieAboutSize}" "${CMAKE_BINARY_DIR}/${Arch}/Velmora-usb.img"
    COMMENT "The ${Arch} stick with a startup.nsh whose entry runs past its clusters")
  list(APPEND LyingSticks "${ShortChainStick}")
endforeach()
add_custom_target(firmware_test_disks DEPENDS "${SecondDisk}" "${ManyVolumesDisk}" ${LyingSticks})
# The sticks are made in Host/Usb: a target there, not a file here.
foreach(Arch IN LISTS VELMORA_EFI_ARCHS)
  add_dependencies(firmware_test_disks usb_${Arch})
endforeach()
