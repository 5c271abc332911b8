# Two entry points for a fresh Debian 12 machine (as root): `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan

.PHONY: setup build run test unit asan e2e clean

setup:
	@bash tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/norv

# Everything CI runs: the unit tests once more under ASan and UBSan, then every test.
test: build asan
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DNORV_SANITIZE=ON -DNORV_UNIT_ONLY=ON \
	  -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target norv_unit_tests
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ./$(ASAN_BUILD)/tests/norv_unit_tests --gtest_brief=1

unit: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L e2e

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
