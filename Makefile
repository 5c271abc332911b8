# Two entry points for a fresh Debian 12 machine (as root): `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
# Seconds each fuzz target runs: briefly in `make test`, long in `make fuzz`.
FUZZ_TEST_SECONDS ?= 15
FUZZ_SECONDS ?= 1800

.PHONY: setup build run test unit asan fuzz-build fuzz-short fuzz e2e clean

setup:
	@bash tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/norv

# Everything CI runs: the unit tests once more under ASan and UBSan, a short run of every
# fuzz target, then every test.
test: build asan fuzz-short
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DNORV_SANITIZE=ON -DNORV_UNIT_ONLY=ON \
	  -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target norv_unit_tests
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ./$(ASAN_BUILD)/tests/norv_unit_tests --gtest_brief=1

# The fuzz targets of fuzz/, built with clang under libFuzzer, ASan and UBSan.
fuzz-build: setup
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DNORV_FUZZ=ON -DNORV_UNIT_ONLY=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target norv_fuzzers

fuzz-short: fuzz-build
	@bash tools/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS) $(JOBS)

fuzz: fuzz-build
	@bash tools/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

unit: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L e2e

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
