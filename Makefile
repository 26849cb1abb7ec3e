# Velmora: the everyday commands. Each target configures and builds what it needs.
#   make demo      build everything and convert the shipped example model
#   make test      build everything and run every test (also under the sanitizers, and the fuzzer)
#   make check     the quick suite: the main build's tests without the exhaustive sweeps
#   make windows   Velmora.exe for Windows (build-windows/) and its library tests under Wine
#   make bench     the benchmarks and their targets
#   make install   PREFIX=/usr/local DESTDIR=   install the program and its manual page
#   make package   a Debian package in build/

PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 240
FUZZ_RUNS ?= 2000000
BUILD := build
SAN_BUILD := build-sanitize
FUZZ_BUILD := build-fuzz
WIN_BUILD := build-windows
# One Wine prefix for every Windows test, made on the first start
export VELMORA_WINEPREFIX := $(CURDIR)/$(WIN_BUILD)/wineprefix
export WINEPREFIX := $(VELMORA_WINEPREFIX)
export WINEDEBUG := -all

.PHONY: all deps build windows-build windows demo test check test-main test-sanitize test-package fuzz bench install package clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps windows-build
	cmake -S . -B $(BUILD) -DVELMORA_WERROR=ON -DVELMORA_BENCH=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DVELMORA_WINDOWS_EXE=$(CURDIR)/$(WIN_BUILD)/Velmora.exe
	cmake --build $(BUILD) -j $(JOBS)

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

demo: build
	@mkdir -p $(BUILD)/demo
	@cp examples/beacon.dkm $(BUILD)/demo/beacon.dkm
	cd $(BUILD)/demo && ../Velmora beacon.dkm
	@echo "The MD2 model is $(CURDIR)/$(BUILD)/demo/beacon.md2 ($$(stat -c %s $(BUILD)/demo/beacon.md2) bytes)"

test: test-main windows test-sanitize fuzz test-package

test-main: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

check: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure -LE exhaustive

# The whole suite but the exhaustive sweeps, with AddressSanitizer and UBSan.
test-sanitize: deps
	CXX=clang++ cmake -S . -B $(SAN_BUILD) -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest -j $(JOBS) --output-on-failure -LE exhaustive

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

bench: build
	$(BUILD)/bench/velmora_bench --benchmark_counters_tabular=true
	bash bench/whole_process.sh $(BUILD)

# The Debian package, unpacked into a scratch root, converts the example with its own program.
test-package: package
	bash tests/package_test.sh $(BUILD)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, and the Windows zip: Velmora.exe, the README, the manual page as plain
# text and the licence.
VERSION := $(shell awk '/^project/ {print $$3; exit}' CMakeLists.txt)
WIN_ZIP := $(BUILD)/velmora-$(VERSION)-windows-x64.zip
package: build
	cd $(BUILD) && cpack -G DEB
	rm -rf $(BUILD)/zip && mkdir -p $(BUILD)/zip/velmora-$(VERSION)
	cp $(WIN_BUILD)/Velmora.exe README.md LICENSE $(BUILD)/zip/velmora-$(VERSION)/
	LC_ALL=C.UTF-8 MANWIDTH=80 man -l man/Velmora.1 | col -bx > $(BUILD)/zip/velmora-$(VERSION)/Velmora.txt
	rm -f $(WIN_ZIP) && cd $(BUILD)/zip && zip -qrX ../$(notdir $(WIN_ZIP)) velmora-$(VERSION)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
