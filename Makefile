# The project's front door. `make run` boots the real firmware and starts the
# application from its UEFI Shell; `make test` runs every test. Both install
# what they need first (Debian packages as root, otherwise they name them).

BUILD    ?= build
ARCH     ?= IA32
ARGS     ?=
JOBS     ?= $(shell nproc)
FUZZTIME ?= 60

CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
ENSURE      := scripts/ensure-packages

PACKAGES = $(shell scripts/packages $(1))
BUILD_PACKAGES    := $(call PACKAGES,build)
FIRMWARE_PACKAGES := $(call PACKAGES,IA32 X64 AARCH64)
CHECK_PACKAGES    := $(call PACKAGES,check)

.PHONY: all build efi sim run shell test test-host test-sanitize test-valgrind fuzz bench clean

all: build

build:
	@$(ENSURE) $(BUILD_PACKAGES)
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

efi:
	@$(ENSURE) $(BUILD_PACKAGES)
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target Velmora_$(ARCH)
	@echo "$(BUILD)/$(ARCH)/Velmora.efi"

# The application in the simulated firmware and shell on this machine.
sim: build
	@$(BUILD)/Sim/velmora-sim --image $(BUILD)/HOST/Velmora.so $(ARGS)

# The application on real firmware under QEMU.
run: build
	@$(ENSURE) $(call PACKAGES,$(ARCH))
	@$(BUILD)/Firmware/velmora-qemu run --arch $(ARCH) --efi $(BUILD)/$(ARCH)/Velmora.efi \
	  --screenshot $(BUILD)/$(ARCH)/screen.png -- $(ARGS)

# The firmware's UEFI Shell on this terminal, the images on its drive FS0:.
shell: build
	@$(ENSURE) $(call PACKAGES,$(ARCH))
	@$(BUILD)/Firmware/velmora-qemu shell --arch $(ARCH) --efi $(BUILD)/$(ARCH)/Velmora.efi \
	  --efi $(BUILD)/$(ARCH)/VelmoraProbe.efi

# Every test: the host tests (also under valgrind), the image checks and the
# firmware end-to-end tests, then the host tests again under the sanitizers.
# In CI the fuzz target runs too.
test: build
	@$(ENSURE) $(FIRMWARE_PACKAGES) $(CHECK_PACKAGES)
	VELMORA_JOBS=$(JOBS) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
ifeq ($(CI),true)
	@$(MAKE) --no-print-directory fuzz
endif
	@$(MAKE) --no-print-directory test-sanitize

test-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE firmware

test-sanitize:
	@cmake -S . -B $(BUILD)-sanitize $(CMAKE_FLAGS) -DVELMORA_SANITIZE=ON -DVELMORA_FIRMWARE=OFF >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS) -LE firmware

test-valgrind: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L valgrind

fuzz:
	@$(ENSURE) $(BUILD_PACKAGES) $(call PACKAGES,fuzz)
	@cmake -S . -B $(BUILD)-fuzz $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON \
	  -DVELMORA_FIRMWARE=OFF >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target velmora-fuzz
	$(BUILD)-fuzz/tests/fuzz/velmora-fuzz -max_total_time=$(FUZZTIME) -print_final_stats=1 \
	  -artifact_prefix=$(BUILD)-fuzz/ \
	  $(BUILD)-fuzz/fuzz-corpus tests/fuzz/corpus

# Figures, not tests: each image's size with its sections, and the time from
# the runner's start to the labels on the firmware's console.
bench: build
	@$(ENSURE) $(call PACKAGES,$(ARCH))
	@$(BUILD)/tests/image/velmora-image-check --sizes $(wildcard $(BUILD)/*/Velmora.efi)
	@$(BUILD)/Firmware/velmora-bench --arch $(ARCH) --efi $(BUILD)/$(ARCH)/Velmora.efi

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz
