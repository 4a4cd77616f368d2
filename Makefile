# make run   builds, starts the local companion service and the program
# make test  builds and runs every test layer, the checks and the sanitizers
# make lint  clang-format in check mode and clang-tidy over the native sources
# make format rewrites the native sources in the committed style
# make bench measures the bridge, start-up and memory
# The build is a development build: it trusts the local service's own
# certificate when told to (TEMBROLIN_DEV_CERT); release builds leave
# TEMBROLIN_DEV_TRUST off.
# Each installs what is missing first.

BUILD ?= build/native
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# ON makes warnings errors (make test turns it on); unset keeps the build folder's choice.
WERROR ?=
CMAKE_WERROR = $(if $(WERROR),-DTEMBROLIN_WERROR=$(WERROR))

export TEMBROLIN_BIN := $(abspath $(BUILD))/tembrolin
export TEMBROLIN_HARNESS := $(abspath $(BUILD))/tembrolin-harness

.PHONY: deps build run test check-layers lint format test-core test-tsan test-asan test-service test-browser test-program bench clean

deps:
	@scripts/deps.sh

build: deps
	@cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTEMBROLIN_DEV_TRUST=ON $(CMAKE_WERROR) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)
	@ln -sfn $(BUILD)/compile_commands.json compile_commands.json

run: build
	@scripts/run.sh

test: WERROR = ON
test: build
	@$(MAKE) --no-print-directory WERROR=ON check-layers lint test-core test-tsan test-asan test-service test-browser \
	  test-program

# Includes go down the layers only; every source is in a target.
check-layers:
	@scripts/check-layers.sh

# clang-format in check mode, then clang-tidy over the build's compile commands.
lint: build
	@scripts/lint.sh $(BUILD)

format:
	@git ls-files --cached --others --exclude-standard -- 'native/*.cpp' 'native/*.h' | xargs clang-format -i

test-core:
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The real executor and the bridge's cross-thread paths under ThreadSanitizer.
test-tsan:
	@cmake -S native -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Tsan -DTEMBROLIN_BENCH=OFF $(CMAKE_WERROR) >/dev/null
	@cmake --build $(BUILD)-tsan -j$(JOBS) --target core_tests
	@$(BUILD)-tsan/core_tests --gtest_brief=1

# Memory errors and undefined behaviour in the core and the adapters, under
# AddressSanitizer and UBSan: the tests that need no harness.
test-asan:
	@cmake -S native -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Asan -DTEMBROLIN_BENCH=OFF $(CMAKE_WERROR) >/dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS) --target core_tests platform_tests
	@$(BUILD)-asan/core_tests --gtest_brief=1
	@$(BUILD)-asan/platform_tests --gtest_brief=1

test-service:
	@node --test --test-concurrency=1 tests/service/

test-browser:
	@node --test --test-concurrency=1 tests/browser/

test-program:
	@node --test --test-concurrency=1 tests/program/

bench: build
	@scripts/bench.sh

clean:
	rm -rf build
