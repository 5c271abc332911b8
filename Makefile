# Two entry points for a fresh Debian 12 machine (as root): `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
# CI builds treat warnings in our own code as errors.
WERROR := $(if $(CI),-DNORV_WERROR=ON,-DNORV_WERROR=OFF)
# The tests that start threads of their own: the live session, the WebSocket client, the
# service requests, the audio hosts (integration) and the sign-in listener (unit).
TSAN_INTEGRATION := LiveSession.*:WebSocketClient.*:SecureWebSocket.*:ServerRequests.*:CallAudio*:NoSoundServer.*
TSAN_UNIT := BrowserSignin*:Signin*

.PHONY: setup build run test unit asan tsan e2e clean

setup:
	@bash tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja $(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/norv

# Everything CI runs: the unit tests once more under ASan and UBSan, the threaded tests
# under TSan, then every test.
test: build asan tsan
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DNORV_SANITIZE=ON -DNORV_UNIT_ONLY=ON \
	  -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target norv_unit_tests
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ./$(ASAN_BUILD)/tests/norv_unit_tests --gtest_brief=1

# -O1 keeps TSan's slowdown small; ASLR is off for its run (its shadow memory needs a
# fixed layout on kernels with more mmap randomness).
tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None \
	  -DCMAKE_C_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target norv_unit_tests norv_integration_tests
	@cd $(TSAN_BUILD)/tests && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  setarch $$(uname -m) -R ./norv_unit_tests --gtest_brief=1 --gtest_filter='$(TSAN_UNIT)' && \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  setarch $$(uname -m) -R ./norv_integration_tests --gtest_brief=1 --gtest_filter='$(TSAN_INTEGRATION)'

unit: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L e2e

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
