# The project's front door. `make run` boots the real firmware and starts the
# application from its UEFI Shell; `make test` runs every test. Each command
# first makes sure of the Debian packages it needs (installing them as root,
# naming them otherwise), then builds only what it uses. `make help` lists
# the commands and variables from the `##` lines above their definitions.

## the firmware: one of AppPkg.dsc's SUPPORTED_ARCHITECTURES (IA32, the default), upper or lower case
ARCH     ?= IA32
## the application: one of AppPkg.dsc's [Components] (Velmora, the default), upper or lower case; make new's name
APP      ?= Velmora
## the application's arguments, as a shell would split them (run, sim, debug, debug-sim)
ARGS     ?=
## the runner's own options for run, velmora-debug's for debug (--help), the simulation's for sim
OPTS     ?=
## compile jobs, tests and QEMU machines at once (default: make's -jN, else every core)
JOBS     ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc))
## the way to the shell in run: warm (the default: a saved machine), fast or plain, upper or lower case
WAY      ?= $(if $(filter 1,$(COLD)),plain,warm)
## 1: the same as WAY=plain (the older name)
COLD     ?=
## the signing key and its certificate (default: a test key set under build/keys)
KEY      ?=
CERT     ?=
## the PC run-stick boots: off, setup (Setup Mode, no keys), own (the stick signer's keys: the test keys, yours with KEY and CERT) or microsoft (shim and MokManager), in any case
SECUREBOOT ?= off
## the folder make keys makes your own Secure Boot keys in (default ~/.config/velmora/keys)
KEYS     ?= $(or $(value XDG_CONFIG_HOME),$(value HOME)/.config)/velmora/keys
## seconds of fuzzing in fuzz, shared by its two targets (60)
FUZZTIME ?= 60
## 1: show every command, compile line and gmake message (default: quiet)
VERBOSE  ?=
## the URL a lab's workers fetch the stick from, in make lava's jobs (default: the stick here, as file://)
STICK_URL ?=
## the build folder (build)
BUILD    ?= build

CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# What a person gives make, on its command line or in the environment, is
# data: each of these is read once as written (a $ in it is no reference
# for make to expand) and reaches a command only as checked words (ARCH,
# APP, WAY, SECUREBOOT, COLD, BUILD, JOBS, FUZZTIME below), quoted once
# ($(call quote,...): KEY, CERT, KEYS, STICK_URL),
# or split into words that run nothing (scripts/with-words: OPTS, ARGS,
# CMAKE_FLAGS). A new variable joins this list and one of those three ways.
GIVEN_VARIABLES := ARCH APP ARGS OPTS JOBS WAY COLD KEY CERT SECUREBOOT KEYS FUZZTIME VERBOSE BUILD \
  CMAKE_FLAGS STICK_URL
$(foreach v,$(GIVEN_VARIABLES),$(if $(filter command environment,$(firstword $(origin $(v)))),\
  $(eval override $(v) := $$(value $(v)))$(eval export $(v))))
# TEXT as one word of a recipe's shell, whatever it holds.
quote = '$(subst ','\'',$(1))'

# The architectures: the platform description's list, which the build reads too.
ARCHS := $(shell sed -n 's/^ *SUPPORTED_ARCHITECTURES *= *//p' AppPkg/AppPkg.dsc | tr '|' ' ')

# ARCH and WAY are checked before anything is built, in any case (ia32 is
# IA32, Fast is fast); a quote would end the shell's word below.
ifneq ($(findstring ',$(ARCH)$(WAY)),)
$(error ARCH=$(ARCH) WAY=$(WAY): a quote is in neither)
endif
case = $(shell printf '%s' '$(2)' | tr $(1))
ifneq ($(words $(ARCH)) $(filter $(call case,a-z A-Z,$(ARCH)),$(ARCHS)),1 $(call case,a-z A-Z,$(ARCH)))
$(error ARCH=$(ARCH) is not an architecture here: use one of $(ARCHS))
endif
override ARCH := $(call case,a-z A-Z,$(ARCH))
ifneq ($(words $(WAY)) $(filter $(call case,A-Z a-z,$(WAY)),warm fast plain),1 $(call case,A-Z a-z,$(WAY)))
$(error WAY=$(WAY) is not a way to the shell here: use warm, fast or plain)
endif
override WAY := $(call case,A-Z a-z,$(WAY))
ifneq ($(findstring ',$(SECUREBOOT)),)
$(error SECUREBOOT=$(SECUREBOOT): a quote is in none of its states)
endif
ifneq ($(words $(SECUREBOOT)) $(filter $(call case,A-Z a-z,$(SECUREBOOT)),off setup own microsoft),1 $(call case,A-Z a-z,$(SECUREBOOT)))
$(error SECUREBOOT=$(SECUREBOOT) is not a state here: use off, setup, own or microsoft)
endif
override SECUREBOOT := $(call case,A-Z a-z,$(SECUREBOOT))
# APP, likewise, is one of the applications the platform description lists,
# named as its .inf names it (velmora is Velmora), checked here once for
# every command; `make new` takes a name that is not one of them yet.
# APPS: the applications; APP_STICK and APP_STICK_TARGET: the boot stick
# that runs APP (Velmora's is build/ARCH/Velmora-usb.img) and the CMake
# target that makes it, for every command that boots one.
APPS := $(shell scripts/applications)
ifneq ($(words $(APP))$(findstring ',$(APP)),1)
$(error APP=$(APP) has a blank or a quote: name one application without)
endif
ifneq ($(filter new,$(MAKECMDGOALS)),)
# make new's name is the one given, never the default.
NEW_APP := $(if $(filter file,$(origin APP)),,$(APP))
NEW_REFUSAL := $(shell scripts/new-application --check '$(NEW_APP)' 2>&1)
ifneq ($(NEW_REFUSAL),)
$(error $(NEW_REFUSAL))
endif
else
APP_GIVEN := $(APP)
APP_ORIGIN := $(origin APP)
override APP := $(shell printf '%s\n' $(APPS) | awk -v app='$(APP)' 'tolower($$0) == tolower(app)')
ifeq ($(APP),)
$(error APP=$(APP_GIVEN) is not an application here: use one of $(APPS))
endif
endif
APP_STICK        = $(BUILD)/$(ARCH)/$(APP)-usb.img
APP_STICK_TARGET = usb_$(APP)_$(ARCH)
ifneq ($(filter-out 0 1,$(COLD)),)
$(error COLD=$(COLD): use COLD=1 (the same as WAY=plain) or leave it out)
endif
# BUILD names folders in every recipe and make's own functions: only
# letters, digits and . _ - + , / (no blank, quote, $, ;, backquote, glob or
# ~ that a shell or make would read as more), and no leading -. Other
# characters would build in, or remove (make clean), other folders than
# the one named.
path_chars := a b c d e f g h i j k l m n o p q r s t u v w x y z \
  A B C D E F G H I J K L M N O P Q R S T U V W X Y Z 0 1 2 3 4 5 6 7 8 9 . _ - + , /
# TEXT without any of CHARS: empty when TEXT is made of them alone.
without = $(if $(2),$(call without,$(subst $(firstword $(2)),,$(1)),$(wordlist 2,$(words $(2)),$(2))),$(1))
ifneq ($(if $(BUILD),$(call without,$(BUILD),$(path_chars))$(filter -%,$(BUILD)),empty),)
$(error BUILD=$(BUILD): name a build folder with letters, digits and . _ - + , / only, not starting with -)
endif
# JOBS and FUZZTIME are counts: digits only (FUZZTIME is split in two
# halves, and libFuzzer reads 0 seconds as no limit).
ifneq ($(if $(JOBS),$(call without,$(JOBS),0 1 2 3 4 5 6 7 8 9)$(filter 0%,$(JOBS)),empty),)
$(error JOBS=$(JOBS): give a number of jobs, 1 or more)
endif
ifneq ($(if $(FUZZTIME),$(call without,$(FUZZTIME),0 1 2 3 4 5 6 7 8 9)$(filter 0% 1,$(FUZZTIME)),empty),)
$(error FUZZTIME=$(FUZZTIME): give a number of seconds, 2 or more)
endif

# Quiet unless VERBOSE is set: no configure report, no rule messages from the
# generated makefiles, and CMake's own VERBOSE (which this make passes on)
# stays unset.
ifeq ($(VERBOSE),)
  Q            := @
  CMAKE_QUIET  := -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF >/dev/null
  NATIVE_QUIET := --no-print-directory
  CTEST_QUIET  := --progress
else
  Q            :=
  CMAKE_QUIET  := -DCMAKE_RULE_MESSAGES=ON -DCMAKE_TARGET_MESSAGES=ON
  NATIVE_QUIET :=
  CTEST_QUIET  := --verbose
endif

# Under `make -jN` the build joins this make's job server; a -j of its own
# would split from it with a warning.
BUILD_JOBS = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(JOBS))

# Every command opens with the same two steps, each a recipe line:
#   $(call ensure,ROLE...)            the Debian packages of those roles in
#                                     scripts/packages.txt, before any build
#   $(call compile,DIR,TARGET...,FLAGS[,PREFIX]) configure DIR and build
#                                     those CMake targets there (all of them
#                                     when none), the build run by PREFIX
# so a new command names what it needs, for example a boot stick:
#   $(call ensure,build usb $(ARCH)) and $(call compile,$(BUILD),usb_$(ARCH)).
# A check that found every package is remembered in the build folder until
# dpkg's record of what is installed changes (scripts/ensure-packages).
ensure  = $(Q)packages=$$(scripts/packages $(1)) && \
  VELMORA_PACKAGES_MEMO=$(BUILD)/.packages-memo scripts/ensure-packages $$packages
# A signing key given to `make sign` is for that command only: every other one
# signs its test images with the test keys again (only the main build signs).
NO_SIGN_KEY := -DVELMORA_SIGN_KEY= -DVELMORA_SIGN_CERT=
# One command at a time builds a folder (two at once would write the same
# files side by side): the others wait on its lock, saying so.
compile_steps = mkdir -p $(1) && exec 9>$(1)/.make-lock && \
  { flock -n 9 || { echo "make: waiting for the other build in $(1) to end..."; flock 9; }; } && \
  scripts/with-words cmake -S . -B $(1) --words $(call quote,$(CMAKE_FLAGS)) $(if $(filter $(BUILD),$(1)),$(NO_SIGN_KEY)) $(3) \
  $(CMAKE_QUIET) && \
  $(4) cmake --build $(1) $(BUILD_JOBS) $(if $(2),--target $(2)) -- $(NATIVE_QUIET)
compile = $(Q)+$(call compile_steps,$(1),$(2),$(3),$(4))
# The same for the commands a person waits on before a boot (run, shell):
# no CMake pass at all when nothing the build reads has changed since it
# last built these targets with these flags (scripts/build-unchanged) and the
# files it made, $(4), are all there, so that a warm run's labels come within
# a second of the command.
empty :=
space := $(empty) $(empty)
unchanged_stamp = $(1)/.unchanged-$(subst $(space),+,$(strip $(2)))
unchanged_key = $(call quote,$(CMAKE_FLAGS)) $(if $(filter $(BUILD),$(1)),$(NO_SIGN_KEY)) $(3)
compile_if_changed = $(Q)+{ $(foreach file,$(4),[ -e $(file) ] && ) \
  scripts/build-unchanged $(call unchanged_stamp,$(1),$(2)) $(call unchanged_key,$(1),$(2),$(3)); } || { \
  scripts/build-unchanged --start $(call unchanged_stamp,$(1),$(2)) && \
  $(call compile_steps,$(1),$(2),$(3)) && \
  scripts/build-unchanged --mark $(call unchanged_stamp,$(1),$(2)) $(call unchanged_key,$(1),$(2),$(3)); }

RUNNER := $(BUILD)/Host/velmora-qemu
# What the warm runs restore (the machines saved at the shell's prompt) and
# the fast boots' store templates, shared with the firmware tests (the top
# CMakeLists.txt's VELMORA_SAVED_MACHINES names the same folder for them).
SAVED_MACHINES := $(BUILD)/saved-machines

# KEY and CERT checked before anything is configured (one line naming the
# fault, the last good signed files left as they are), and the build that
# signs with them run by signing-key, which asks a key's passphrase once.
SIGNING_KEY := Host/SecureBoot/signing-key
check_key = $(Q)$(SIGNING_KEY) --check $(call quote,$(KEY)) $(call quote,$(CERT))
with_key = $(SIGNING_KEY) $(call quote,$(KEY)) $(call quote,$(CERT))
# KEY and CERT for the configure pass (CMake reads a relative one from here).
sign_flags = -DVELMORA_SIGN_KEY=$(call quote,$(KEY)) -DVELMORA_SIGN_CERT=$(call quote,$(CERT))

.PHONY: all help new build efi usb run-stick keys dist sign lava sim run shell debug debug-sim test test-host test-sanitize test-valgrind fuzz bench clean
# Each command configures and builds the one build folder itself.
.NOTPARALLEL:

all: build

## the commands and variables
help:
	@scripts/makefile-help $(firstword $(MAKEFILE_LIST))

## a new application APP: AppPkg/Applications/APP/ with APP.cpp printing a line, its .inf and expected.txt, and its line in AppPkg.dsc
new:
	$(Q)scripts/new-application '$(NEW_APP)'

## everything: the images, the simulation, the runner and every test
build:
	$(call ensure,build)
	$(call compile,$(BUILD))

## build/ARCH/APP.efi only
efi:
	$(call ensure,build)
	$(call compile,$(BUILD),$(APP)_$(ARCH))
	@echo "$(BUILD)/$(ARCH)/$(APP).efi"

## build/ARCH/APP-usb.img: a boot stick, our shell and APP signed with the test keys (with KEY and CERT also APP-usb.signed-by-you.img)
usb:
	$(call ensure,build usb sign shim $(ARCH))
	$(call check_key)
	$(call compile,$(BUILD),$(APP_STICK_TARGET),$(sign_flags),$(with_key))
	@echo "$(APP_STICK)"
	$(if $(KEY),@echo "$(BUILD)/$(ARCH)/$(APP)-usb.signed-by-you.img")

# The stick run-stick boots: APP's (APP_STICK), or with KEY the one signed
# by you beside it.
STICK_IMAGE = $(if $(KEY),$(BUILD)/$(ARCH)/$(APP)-usb.signed-by-you.img,$(APP_STICK))
# Each state: the machine (--secure-boot: the one that verifies
# signatures) and the store its fresh copy is made of (Host/Usb's stores;
# none: the firmware's own, which holds no keys). Debian ships a shim
# signed by Microsoft, and so the stick's, for the architectures with a
# Shim in Host/Qemu/MachineFiles.txt.
SHIM_ARCHS = $(shell sed -n 's/^\([A-Z0-9]*\)  *Shim  .*/\1/p' Host/Qemu/MachineFiles.txt)
stick_store_own       = $(BUILD)/$(ARCH)/secureboot/$(if $(KEY),SignedByYou,TestKeys).fd
stick_store_microsoft = $(BUILD)/$(ARCH)/secureboot/Microsoft.fd
stick_machine_off       =
stick_machine_setup     = --secure-boot
stick_machine_own       = --secure-boot
stick_machine_microsoft = --secure-boot --full-board
stick_refused = $(if $(filter microsoft,$(SECUREBOOT)),$(if $(filter $(ARCH),$(SHIM_ARCHS)),,\
  SECUREBOOT=microsoft: Debian ships no shim signed by Microsoft for $(ARCH) (it does for $(SHIM_ARCHS))))

## APP's stick (make usb) from power-up in QEMU, as a PC in state SECUREBOOT boots it, its console here (you type; Ctrl-A X leaves); build/ARCH/screen.png at its prompt
run-stick:
	$(if $(stick_refused),$(error $(strip $(stick_refused))))
	$(call ensure,build $(ARCH))
	$(call compile,$(BUILD),velmora-qemu)
	$(Q)+$(MAKE) --no-print-directory usb
	$(Q)scripts/with-words $(RUNNER) stick --arch $(ARCH) --image $(STICK_IMAGE) \
	  $(stick_machine_$(SECUREBOOT)) \
	  $(if $(stick_store_$(SECUREBOOT)),--firmware-vars $(stick_store_$(SECUREBOOT))) \
	  $(if $(filter --no-graphics,$(OPTS)),,--screenshot $(BUILD)/$(ARCH)/screen.png) \
	  --words $(call quote,$(OPTS))

## your own Secure Boot keys (PK, KEK, db, and enroll.bin for the stick) in KEYS, their private keys encrypted with a passphrase; a set there already is kept
keys:
	$(call ensure,build sign)
	$(call compile,$(BUILD),velmora-enroll-file)
	$(Q)case "$$(realpath -m -- $(call quote,$(KEYS)))/" in "$$(realpath -m -- $(BUILD))"/*) \
	  echo "make keys: KEYS="$(call quote,$(KEYS))" is in $(BUILD), which make clean removes:" \
	    "name a folder outside it" >&2; \
	  exit 1;; esac
	$(Q)Host/SecureBoot/make-keys $(call quote,$(KEYS)) $(BUILD)/Host/SecureBoot/velmora-enroll-file

## build/dist/: every architecture's images and every application's boot stick (the test keys', with KEY and CERT also yours), and their SHA256SUMS (printed; with APP, its lines)
dist:
	$(call ensure,build usb sign shim $(ARCHS))
	$(call check_key)
	$(call compile,$(BUILD),dist,$(sign_flags),$(with_key))
	$(Q)$(if $(filter file,$(APP_ORIGIN)),cat,grep -E ' [^/]+/$(APP)[.-]') $(BUILD)/dist/SHA256SUMS
	@echo "$(BUILD)/dist/SHA256SUMS"

# KEY and CERT go to CMake whole (a path may hold spaces); it reads a
# relative one from this folder. With KEY the stick signed by you is made
# again too, so that it never carries an older signing than the images.
## for Secure Boot: build/ARCH/APP.signed-by-you.efi with KEY and CERT (PEM; also APP-usb.signed-by-you.img), else APP.signed.efi with the test keys
sign:
	$(call ensure,build sign $(if $(KEY),usb shim $(ARCH)))
	$(call check_key)
	$(call compile,$(BUILD),sign_$(ARCH) $(if $(KEY),$(APP_STICK_TARGET)),$(sign_flags),$(with_key))
	@if [ -n $(call quote,$(KEY)) ]; then \
	  echo "$(BUILD)/$(ARCH)/$(APP).signed-by-you.efi"; \
	  echo "$(BUILD)/$(ARCH)/$(APP)-usb.signed-by-you.img"; \
	  echo "$(BUILD)/signed-by-you.cer (your certificate in DER, for the firmware's setup)"; \
	else \
	  echo "$(BUILD)/$(ARCH)/$(APP).signed.efi"; \
	  echo "(signed with the TEST key $(BUILD)/keys/db.key: for testing only;" \
	    "its certificate in DER: $(BUILD)/keys/db.cer)"; \
	fi

# The app whose stick the jobs boot (APP), its stick and its expectation:
# Velmora's label table, or another app's expected.txt in its folder (the
# folder looked up only when lava runs).
LAVA_APP      := $(APP)
LAVA_STICK    := $(APP_STICK)
LAVA_LABELS   := Host/Labels/labels.txt
LAVA_EXPECTED  = $(if $(filter Velmora,$(LAVA_APP)),--labels $(LAVA_LABELS),\
  --expected $(shell scripts/applications --folder $(LAVA_APP))/expected.txt)
## build/lava/ARCH/: LAVA jobs booting the stick, on QEMU (qemu-*.yaml, for lava-run) and on a lab's board (board-*.yaml); docs/lab.md
lava:
	$(call ensure,build usb sign shim lava $(ARCH))
	$(call compile,$(BUILD),$(APP_STICK_TARGET) velmora-lava)
	$(Q)$(BUILD)/Host/Lava/velmora-lava jobs --arch $(ARCH) --app $(LAVA_APP) --stick $(LAVA_STICK) \
	  $(LAVA_EXPECTED) --templates Host/Lava/Templates --out $(BUILD)/lava/$(ARCH) \
	  $(if $(STICK_URL),--stick-url $(call quote,$(STICK_URL)))
	@echo "run one: lava-run --job-id velmora --output-dir $(BUILD)/lava/$(ARCH)/output" \
	  "--device $(BUILD)/lava/$(ARCH)/qemu-device.yaml $(BUILD)/lava/$(ARCH)/qemu-job.yaml >LOG;" \
	  "$(BUILD)/Host/Lava/velmora-lava results LOG $(if $(filter-out Velmora,$(LAVA_APP)),--app $(LAVA_APP) )$(strip $(LAVA_EXPECTED))"

## the application in the simulated firmware and shell here (OPTS=--help)
sim:
	$(call ensure,build)
	$(call compile,$(BUILD),velmora-sim $(APP)HostImage)
	$(Q)scripts/with-words $(BUILD)/Host/Sim/velmora-sim --image $(BUILD)/HOST/$(APP).so \
	  --words $(call quote,$(OPTS)) -- --words $(call quote,$(ARGS))

## the application on real firmware under QEMU, from its UEFI Shell
run:
	$(call ensure,build $(ARCH))
	$(if $(wildcard $(RUNNER)),,$(Q)echo "make run: building $(APP).efi, the loader and the runner...")
	$(call compile_if_changed,$(BUILD),$(APP)_$(ARCH) VelmoraLoader_$(ARCH) velmora-qemu,,\
	  $(RUNNER) $(BUILD)/$(ARCH)/$(APP).efi $(BUILD)/$(ARCH)/VelmoraLoader.efi)
	$(Q)scripts/with-words $(RUNNER) run --arch $(ARCH) --efi $(BUILD)/$(ARCH)/$(APP).efi \
	  --loader $(BUILD)/$(ARCH)/VelmoraLoader.efi --cache $(SAVED_MACHINES) \
	  $(if $(filter --no-graphics,$(OPTS)),,--screenshot $(BUILD)/$(ARCH)/screen.png) \
	  $(if $(filter-out warm,$(WAY)),--$(WAY)) --words $(call quote,$(OPTS)) -- \
	  --words $(call quote,$(ARGS))

## the firmware's UEFI Shell on this terminal, the images on its FS0:
shell:
	$(call ensure,build $(ARCH))
	$(call compile_if_changed,$(BUILD),$(APP)_$(ARCH) VelmoraProbe_$(ARCH) velmora-qemu,,\
	  $(RUNNER) $(BUILD)/$(ARCH)/$(APP).efi $(BUILD)/$(ARCH)/VelmoraProbe.efi)
	$(Q)scripts/with-words $(RUNNER) shell --arch $(ARCH) --efi $(BUILD)/$(ARCH)/$(APP).efi \
	  --efi $(BUILD)/$(ARCH)/VelmoraProbe.efi --words $(call quote,$(OPTS))

## gdb at the first line of APP's main on ARCH's firmware (build/ARCH/debug/APP.efi), its console here; commands from the terminal or stdin
debug:
	$(call ensure,build debug $(ARCH))
	$(call compile,$(BUILD),$(APP)Debug_$(ARCH) VelmoraLoader_$(ARCH) velmora-debug)
	$(Q)scripts/with-words $(BUILD)/Host/Debug/velmora-debug --arch $(ARCH) --efi $(BUILD)/$(ARCH)/debug/$(APP).efi \
	  --loader $(BUILD)/$(ARCH)/VelmoraLoader.efi --cache $(SAVED_MACHINES) --words $(call quote,$(OPTS)) \
	  -- --words $(call quote,$(ARGS))

## the simulation under gdb, stopped at APP's main in APP.cpp (the same code, as a host image)
debug-sim:
	$(call ensure,build debug)
	$(call compile,$(BUILD),velmora-sim $(APP)HostImage)
	$(Q)scripts/with-words Host/Debug/debug-sim $(BUILD) $(APP) --words $(call quote,$(OPTS)) \
	  -- --words $(call quote,$(ARGS))

# Each firmware test is one QEMU boot, counted as one of JOBS by ctest.
CTEST = cd $(1) && ctest --output-on-failure $(CTEST_QUIET) -j $(JOBS)

# make test's own figures: a line as each stage ends, all of them at the end.
CLOCK = $(BUILD)/test-times

# Every QEMU run of the tests adds its CPU seconds here, summed at the end.
test: export VELMORA_CPU_LOG = $(abspath $(CLOCK)).cpu
## every test: host, valgrind, image checks, firmware on every architecture, sanitizers
test:
	$(call ensure,build check usb sign uboot shim debug lava $(ARCHS) $(if $(filter true,$(CI)),fuzz))
	$(Q)mkdir -p $(BUILD) && scripts/stage-time $(CLOCK)
	$(call compile,$(BUILD),all firmware_test_images)
	$(Q)scripts/stage-time $(CLOCK) build
	$(Q)$(call CTEST,$(BUILD))
	$(Q)scripts/stage-time $(CLOCK) ctest
ifeq ($(CI),true)
# The fuzzer's minute runs beside the sanitizer build (its output in
# $(BUILD)/fuzz.log, its last lines shown after).
	$(Q)+{ scripts/stage-time $(CLOCK).fuzz; \
	  $(MAKE) --no-print-directory fuzz >$(BUILD)/fuzz.log 2>&1; echo $$? >$(BUILD)/fuzz.status; \
	  scripts/stage-time $(CLOCK).fuzz fuzz "beside sanitize" >/dev/null; } & \
	  $(MAKE) --no-print-directory test-sanitize; sanitized=$$?; wait; \
	  scripts/stage-time $(CLOCK) sanitize; \
	  fuzzed=$$(cat $(BUILD)/fuzz.status); \
	  if [ "$$fuzzed" = 0 ]; then grep -E '^(Done|stat::)' $(BUILD)/fuzz.log || true; \
	  else tail -n 40 $(BUILD)/fuzz.log; fi; \
	  echo "make test: $$(cat $(CLOCK).fuzz.list)"; cat $(CLOCK).fuzz.list >>$(CLOCK).list; \
	  [ "$$sanitized" = 0 ] && [ "$$fuzzed" = 0 ]
else
	$(Q)$(MAKE) --no-print-directory test-sanitize
	$(Q)scripts/stage-time $(CLOCK) sanitize
endif
	$(Q)scripts/stage-time $(CLOCK) --all

## the tests that need no QEMU
test-host:
	$(call ensure,build usb sign shim)
	$(call compile,$(BUILD))
	$(Q)$(call CTEST,$(BUILD)) -LE firmware

## the host tests built with AddressSanitizer and UndefinedBehaviorSanitizer
test-sanitize:
	$(call ensure,build check)
	$(call compile,$(BUILD)-sanitize,,-DVELMORA_SANITIZE=ON -DVELMORA_FIRMWARE=OFF)
	$(Q)ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(call CTEST,$(BUILD)-sanitize) -LE firmware

## the host tests under valgrind
test-valgrind:
	$(call ensure,build check)
	$(call compile,$(BUILD))
	$(Q)$(call CTEST,$(BUILD)) -L valgrind

FUZZ_FLAGS := -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DVELMORA_FIRMWARE=OFF

# The shell's target has half of FUZZTIME, the print's the rest.
FUZZTIME_SHELL = $(shell echo $$(( $(FUZZTIME) / 2 )))
FUZZTIME_PRINT = $(shell echo $$(( $(FUZZTIME) - $(FUZZTIME) / 2 )))

## the fuzz targets, FUZZTIME seconds in all: the print's, then our shell's script reader, splitter, paths and line editor
fuzz:
	$(call ensure,build fuzz)
	$(call compile,$(BUILD)-fuzz,velmora-fuzz velmora-shell-fuzz,$(FUZZ_FLAGS))
	$(Q)$(BUILD)-fuzz/tests/fuzz/velmora-fuzz -max_total_time=$(FUZZTIME_PRINT) -print_final_stats=1 \
	  -artifact_prefix=$(BUILD)-fuzz/ $(BUILD)-fuzz/fuzz-corpus tests/fuzz/corpus
	$(Q)$(BUILD)-fuzz/tests/fuzz/velmora-shell-fuzz -max_total_time=$(FUZZTIME_SHELL) \
	  -print_final_stats=1 -artifact_prefix=$(BUILD)-fuzz/shell- $(BUILD)-fuzz/shell-fuzz-corpus \
	  tests/fuzz/shell-corpus

## figures, not tests: each application's and tool image's size, the time to APP's labels (or its status) on ARCH (plain, fast, warm), make debug's time to main
bench:
	$(call ensure,build $(ARCH))
	$(call compile,$(BUILD),velmora-image-check velmora-bench)
	$(Q)$(BUILD)/Host/ImageCheck/velmora-image-check --sizes $(foreach app,$(APPS),$(BUILD)/*/$(app).efi) \
	  $(BUILD)/*/VelmoraLoader.efi $(BUILD)/*/VelmoraShell.efi
	$(Q)$(BUILD)/Host/velmora-bench --arch $(ARCH) --efi $(BUILD)/$(ARCH)/$(APP).efi \
	  --loader $(BUILD)/$(ARCH)/VelmoraLoader.efi --cache $(SAVED_MACHINES) $(if $(filter-out Velmora,$(APP)),--until-status)
	$(Q)Host/Debug/bench-debug $(MAKE) --no-print-directory debug ARCH=$(ARCH) APP=$(APP) BUILD=$(BUILD) \
	  VERBOSE=$(call quote,$(VERBOSE))

## remove every build folder
clean:
	$(Q)scripts/remove-build-folders $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz
