# Two entry points for a fresh Debian 12 machine (as root): `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
FUZZ_BUILD := build-fuzz
# Seconds each fuzz target runs: briefly in `make test`, long in `make fuzz`.
FUZZ_TEST_SECONDS ?= 15
FUZZ_SECONDS ?= 1800

TSAN_BUILD := build-tsan
# ccache hits across clones and work trees: paths under the tree are hashed relative to it.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# CI builds (the main, TSan and fuzz builds) treat warnings in our own code as errors.
WERROR := $(if $(CI),-DNORV_WERROR=ON,-DNORV_WERROR=OFF)

.PHONY: setup build run test test-here check-includes check-format check-tidy format unit asan tsan fuzz-configure fuzz-build fuzz-short fuzz e2e clean

setup:
	@bash tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja $(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/norv

# Everything CI runs: the include check, the unit tests once more under ASan and UBSan, the
# threaded tests under TSan, a short run of every fuzz target, then every test. A test that
# fails is run once more (the end-to-end tests drive real windows and can miss a deadline on
# a crowded machine) and named, so that a flake is seen; a second failure fails the run.
test:
	@tree=$$(bash tools/trusted_tree.sh) && $(MAKE) --no-print-directory -C "$$tree" test-here

# The same, in this tree (see tools/trusted_tree.sh for where the tests may run Bun from).
test-here: check-includes check-format build check-tidy asan tsan fuzz-short
	@bash tools/run_ctest.sh $(BUILD) $(JOBS)

# Every include against the area graph of src/areas.txt (the builds run it too).
check-includes:
	@/usr/bin/python3 tools/check_includes.py

# Every C++ file as .clang-format lays it out (`make format` rewrites them so).
check-format: setup
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# The checks of .clang-tidy (one naming style for constants, a few bug finders) over every
# source of src/, from the build's compilation database.
check-tidy: build
	@run-clang-tidy -quiet -p $(BUILD) -j $(JOBS) '$(CURDIR)/src/' > $(BUILD)/clang-tidy.log 2>&1 \
	  || { grep -E 'error:|warning:' $(BUILD)/clang-tidy.log | sort -u; exit 1; }

format: setup
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The unit tests under ASan and UBSan come from the fuzz build, which has them instrumented
# already (clang), rather than from a compilation of their own.
asan: fuzz-configure
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target norv_unit_tests
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ./$(FUZZ_BUILD)/tests/norv_unit_tests --gtest_brief=1

# Only the threaded tests and what they link are built. -O1 keeps TSan's slowdown small;
# ASLR is off for its run (its shadow memory needs a fixed layout on kernels with more
# mmap randomness). -Wno-tsan: GCC says at every use of Boost.Asio's memory fences (a
# system header, none in our code) that TSan does not follow them.
tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -G Ninja $(WERROR) -DCMAKE_BUILD_TYPE=None -DNORV_UNIT_ONLY=ON \
	  -DCMAKE_C_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g -Wno-tsan" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target norv_threaded_tests
	@cd $(TSAN_BUILD)/tests && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  setarch $$(uname -m) -R ./norv_threaded_tests --gtest_brief=1 \
	  --gtest_filter="$$(cat norv_threaded_tests.filter)"

# The fuzz targets of fuzz/ (and the unit tests, see asan), built with clang under
# libFuzzer, ASan and UBSan.
fuzz-configure: setup
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja $(WERROR) -DNORV_FUZZ=ON -DNORV_UNIT_ONLY=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

fuzz-build: fuzz-configure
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
	rm -rf $(BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)