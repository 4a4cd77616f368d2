# make run   builds, starts the local companion service and the program
# make test  builds and runs every test layer
# make bench measures the bridge, start-up and memory
# The build is a development build: it trusts the local service's own
# certificate when told to (TEMBROLIN_DEV_CERT); release builds leave
# TEMBROLIN_DEV_TRUST off.
# Each installs what is missing first.

BUILD ?= build/native
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

export TEMBROLIN_BIN := $(abspath $(BUILD))/tembrolin
export TEMBROLIN_HARNESS := $(abspath $(BUILD))/tembrolin-harness

.PHONY: deps build run test check-layers test-core test-tsan test-service test-browser test-program bench clean

deps:
	@scripts/deps.sh

build: deps
	@cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTEMBROLIN_DEV_TRUST=ON >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run.sh

test: build
	@$(MAKE) --no-print-directory check-layers test-core test-tsan test-service test-browser test-program

# Includes go down the layers only; every source is in a target.
check-layers:
	@scripts/check-layers.sh

test-core:
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The real executor and the bridge's cross-thread paths under ThreadSanitizer.
test-tsan:
	@cmake -S native -B build/tsan -DCMAKE_BUILD_TYPE=Tsan >/dev/null
	@cmake --build build/tsan -j$(JOBS) --target core_tests
	@build/tsan/core_tests --gtest_brief=1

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
