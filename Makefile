# Front door for building and testing. Every target installs what it needs first.
NPROC  ?= $(shell nproc)
CMAKE  := cmake -G Ninja -Wno-dev
CTEST  := ctest --output-on-failure -j$(NPROC)

.PHONY: all deps build test test-native test-asan test-ppc fuzz bench demo clean

all: build

deps:
	@bash testing/ci/install-deps.sh

build/build.ninja: CMakeLists.txt | deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps build/build.ninja
	cmake --build build -j$(NPROC)

# Every test: natively, under ASan+UBSan, then the portable unit tests built for 32-bit
# big-endian PowerPC and run under qemu-ppc.
test: deps test-native test-asan test-ppc

test-native: build
	cd build && $(CTEST)

test-asan: deps
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON
	cmake --build build-asan -j$(NPROC)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

test-ppc: deps
	$(CMAKE) -S . -B build-ppc -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/ppc-toolchain.cmake
	cmake --build build-ppc -j$(NPROC)
	cd build-ppc && $(CTEST)

# Runs every libFuzzer target for FUZZ_SECONDS each (clang build).
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKX_FUZZ=ON
	cmake --build build-fuzz -j$(NPROC) --target kx_fuzzers
	@set -e; \
	while IFS='|' read -r bin corpus; do \
	  [ -n "$$bin" ] || continue; \
	  echo "== fuzzing $$bin"; mkdir -p build-fuzz/new-corpus/$$(basename $$bin); \
	  $$bin -max_total_time=$(FUZZ_SECONDS) build-fuzz/new-corpus/$$(basename $$bin) $$corpus; \
	done < build-fuzz/fuzzers.txt

# Prints speed and memory figures; never fails on a figure.
bench: build
	cmake --build build --target kx_benchmarks -j$(NPROC)
	@while read -r b; do [ -n "$$b" ] || continue; echo "== $$b"; $$b || true; done < build/benchmarks.txt
	@for s in $$(find . -path ./build\* -prune -o -name 'bench_*.sh' -print | sort); do echo "== $$s"; bash $$s build || true; done

# Modbus through kxsp with real Modbus peers for a few seconds, then the road of a cellular
# connection on the simulated board (see README, "Demo"). ROAD=modbus or ROAD=cellular
# shows one of them. Programs are found through build/programs.txt (testing/support).
ROAD ?=
demo: build
ifneq ($(ROAD),cellular)
	cmake --build build --target kxsp kxmbpeer -j$(NPROC)
	python3 testing/demo/modbus_demo.py build
endif
ifneq ($(ROAD),modbus)
	cmake --build build --target cellular-road-demo -j$(NPROC)
	@. testing/support/kxprograms.sh && demo=$$(kx_program build cellular-road-demo) && "$$demo"
endif

clean:
	rm -rf build build-asan build-ppc build-fuzz
