# Velmora: the everyday commands. Each target configures and builds what it needs.
#   make           the Linux build: nothing installed, no cross build, no Wine
#   make check     the Linux build and its quick suite, without the exhaustive sweeps
#   make demo      install what the machine lacks, every build, and convert the shipped example model
#   make test      from nothing: install what the machine lacks, every build, every suite (also
#                  under the sanitizers, the fuzzer, arm64 and s390x under qemu, Windows under
#                  Wine, the packages and the programs built against them)
#   make cross     Velmora for Linux on arm64 and s390x (build-arm64/, build-s390x/) and their
#                  suites under qemu-user
#   make windows   Velmora.exe for Windows (build-windows/) and its library tests under Wine
#   make bench     the benchmarks and their targets
#   make deps      install the Debian packages the project uses
#   make install   PREFIX=/usr/local DESTDIR=   install the program and its manual page
#   make package   every release archive, in build/: Debian packages for amd64 and arm64,
#                  static Linux programs for x64 and arm64, the Windows zip

PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 240
FUZZ_RUNS ?= 2000000
# The sweeps under qemu check one input in this many (1: all 2^32; the vertex sweeps alone then
# take about 4 minutes for arm64). 64 is the share that the native sweep checks the integer
# scale reference on (EMULATED_SHARE in tests/exhaustive_test.cpp).
CROSS_SWEEP_SAMPLE ?= 64
BUILD := build
SAN_BUILD := build-sanitize
TSAN_BUILD := build-tsan
FUZZ_BUILD := build-fuzz
WIN_BUILD := build-windows
ARM64_BUILD := build-arm64
S390X_BUILD := build-s390x
# One Wine prefix for every Windows test, made on the first start
export VELMORA_WINEPREFIX := $(CURDIR)/$(WIN_BUILD)/wineprefix
export WINEPREFIX := $(VELMORA_WINEPREFIX)
export WINEDEBUG := -all

.PHONY: all deps build windows-build windows cross-build cross demo test check test-main test-sanitize \
        test-threads test-package fuzz bench install package clean

all: build

deps:
	@bash tools/install-deps.sh

# The main build. The options that only `make test` and `make bench` want are given each time,
# on or off, since the cache would keep them: the benchmarks, and the programs of the other
# builds that the platform table runs as well (the arm64 one is the static one of its archive,
# which needs no libraries from the cross compiler).
MAIN_CONFIGURE := cmake -S . -B $(BUILD) -DVELMORA_WERROR=ON -DVELMORA_STATIC_PROGRAM=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX)
LINUX_ONLY := -DVELMORA_BENCH=OFF -DVELMORA_WINDOWS_EXE= -DVELMORA_ARM64_COMMAND= -DVELMORA_S390X_COMMAND=
EVERY_PLATFORM := -DVELMORA_BENCH=ON -DVELMORA_WINDOWS_EXE=$(CURDIR)/$(WIN_BUILD)/Velmora.exe \
  "-DVELMORA_ARM64_COMMAND=qemu-aarch64;$(CURDIR)/$(ARM64_BUILD)/static/Velmora" \
  "-DVELMORA_S390X_COMMAND=qemu-s390x;-L;/usr/s390x-linux-gnu;$(CURDIR)/$(S390X_BUILD)/Velmora"

build:
	$(MAIN_CONFIGURE) $(LINUX_ONLY)
	cmake --build $(BUILD) -j $(JOBS)

# A build configured once, as it is: for the targets that only need its programs.
$(BUILD)/CMakeCache.txt:
	$(MAIN_CONFIGURE) $(LINUX_ONLY)

# Velmora.exe for 64-bit Windows, cross-built with mingw-w64, and its library tests.
windows-build: deps
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVELMORA_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WIN_BUILD) -j $(JOBS)
	@# the first start makes the Wine prefix, once, before tests start it side by side
	wine $(WIN_BUILD)/Velmora.exe < /dev/null > /dev/null

# The Windows suite: the library's tests through Wine (the command-line table runs Velmora.exe
# through Wine within the main suite).
windows: windows-build
	cd $(WIN_BUILD) && ctest --output-on-failure

# Velmora for Linux on arm64 and on s390x, which is big-endian, cross-built with Debian's
# compilers; qemu-user runs what they build, with no binfmt_misc handler needed.
cross-build: deps
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DVELMORA_WERROR=ON \
	  -DVELMORA_STATIC_PROGRAM=ON -DVELMORA_SWEEP_SAMPLE=$(CROSS_SWEEP_SAMPLE)
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	cmake -S . -B $(S390X_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake -DVELMORA_WERROR=ON \
	  -DVELMORA_SWEEP_SAMPLE=$(CROSS_SWEEP_SAMPLE)
	cmake --build $(S390X_BUILD) -j $(JOBS)

# The cross suites under qemu: the library's tests and the sampled sweeps (the command-line
# table runs both programs through qemu within the main suite).
cross: cross-build
	cd $(ARM64_BUILD) && ctest -j $(JOBS) --output-on-failure
	cd $(S390X_BUILD) && ctest -j $(JOBS) --output-on-failure

# As the README's quick start has it: every build, then the example through the Linux program.
demo: deps windows-build cross-build build
	@mkdir -p $(BUILD)/demo
	@cp examples/beacon.dkm $(BUILD)/demo/beacon.dkm
	cd $(BUILD)/demo && ../Velmora beacon.dkm
	@echo "The MD2 model is $(CURDIR)/$(BUILD)/demo/beacon.md2 ($$(stat -c %s $(BUILD)/demo/beacon.md2) bytes)"

test: deps test-main windows cross test-sanitize test-threads fuzz test-package

# The main suite, with the platform table run against every program the other builds make.
test-main: deps windows-build cross-build
	$(MAIN_CONFIGURE) $(EVERY_PLATFORM)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

check: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure -LE exhaustive

# The whole suite but the exhaustive sweeps, with AddressSanitizer and UBSan.
test-sanitize: deps
	CXX=clang++ cmake -S . -B $(SAN_BUILD) -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest -j $(JOBS) --output-on-failure -LE exhaustive

# Conversions on eight threads at once, each in a context of its own, under ThreadSanitizer.
test-threads: deps
	CXX=clang++ cmake -S . -B $(TSAN_BUILD) -DVELMORA_WERROR=ON -DVELMORA_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target velmora_threads
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/tests/velmora_threads

# Both libFuzzer targets: every kept regression input once, then a bounded run of each from
# its seed corpus, at least FUZZ_RUNS executions unless FUZZ_SECONDS pass first.
FUZZ_TARGETS := convert program
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_convert fuzz_program fuzz_seeds
	rm -rf $(FUZZ_BUILD)/corpus && mkdir -p $(FUZZ_BUILD)/corpus/convert $(FUZZ_BUILD)/corpus/program
	$(FUZZ_BUILD)/fuzz/fuzz_seeds $(FUZZ_BUILD)/corpus/convert $(FUZZ_BUILD)/corpus/program
	set -e; for t in $(FUZZ_TARGETS); do \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -runs=0 fuzz/regressions/$$t; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -runs=$(FUZZ_RUNS) -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$$t- $(FUZZ_BUILD)/corpus/$$t; \
	done

bench: deps
	$(MAIN_CONFIGURE) -DVELMORA_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/velmora_bench --benchmark_counters_tabular=true
	rm -rf $(BUILD)/bench-library && mkdir -p $(BUILD)/bench-library
	$(BUILD)/bench/velmora_library_bench $(BUILD)/Velmora $(BUILD)/bench-library
	rm -rf $(BUILD)/bench-library
	bash bench/whole_process.sh $(BUILD)

# Every archive, unpacked into a scratch folder, converts the example with its own program,
# under qemu for arm64 and Wine for Windows, to the bytes of the main build.
test-package: package
	bash tests/package_test.sh $(BUILD)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages, velmora, libvelmora1 and libvelmora-dev, dynamic as Debian's policy
# wants: amd64 from the main build, arm64 from the cross build. The Linux archives: the static
# program, the README, the manual page and the licence, in a folder of the archive's name. The
# Windows zip: Velmora.exe, the README, the manual page as plain text and the licence. Each
# archive holds the library in a folder of its own, library/: the shared and the static
# library, the headers, the CMake package and velmora.pc, as they install. File times are those
# of the last commit, so that the same sources make the same archives.
VERSION := $(shell awk '/^project/ {print $$3; exit}' CMakeLists.txt)
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)
WIN_ZIP := $(BUILD)/velmora-$(VERSION)-windows-x64.zip
# library_folder BUILD FOLDER: the library and development components of BUILD, installed
# stripped into FOLDER (its bin/ for a DLL, include/, lib/).
define library_folder
rm -rf $(2) $(2).stage
for c in library development; do cmake --install $(1) --prefix $(CURDIR)/$(2).stage --component $$c --strip > /dev/null; done
mkdir -p $(2) && cp -R $(2).stage/include $(2).stage/lib $(2)/ && if [ -d $(2).stage/bin ]; then cp -R $(2).stage/bin $(2)/; fi
rm -rf $(2).stage
endef
define linux_archive
rm -rf $(BUILD)/archive/$(2) && mkdir -p $(BUILD)/archive/$(2)
cp $(1)/static/Velmora README.md LICENSE man/Velmora.1 $(BUILD)/archive/$(2)/
$(call library_folder,$(1),$(BUILD)/archive/$(2)/library)
tar -C $(BUILD)/archive --sort=name --owner=0 --group=0 --numeric-owner --mode=go-w \
  --mtime=@$(SOURCE_DATE_EPOCH) -cf - $(2) | gzip -9n > $(BUILD)/$(2).tar.gz
endef
package: deps $(BUILD)/CMakeCache.txt windows-build cross-build
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB
	cd $(ARM64_BUILD) && cpack -G DEB
	cp $(foreach p,velmora libvelmora1 libvelmora-dev,$(ARM64_BUILD)/$(p)_$(VERSION)_arm64.deb) $(BUILD)/
	$(call linux_archive,$(BUILD),velmora-$(VERSION)-linux-x64)
	$(call linux_archive,$(ARM64_BUILD),velmora-$(VERSION)-linux-arm64)
	rm -rf $(BUILD)/zip && mkdir -p $(BUILD)/zip/velmora-$(VERSION)
	cp $(WIN_BUILD)/Velmora.exe README.md LICENSE $(BUILD)/zip/velmora-$(VERSION)/
	LC_ALL=C.UTF-8 MANWIDTH=80 man -l man/Velmora.1 | col -bx > $(BUILD)/zip/velmora-$(VERSION)/Velmora.txt
	$(call library_folder,$(WIN_BUILD),$(BUILD)/zip/velmora-$(VERSION)/library)
	rm -f $(WIN_ZIP) && cd $(BUILD)/zip && zip -qrX ../$(notdir $(WIN_ZIP)) velmora-$(VERSION)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) $(ARM64_BUILD) $(S390X_BUILD)
