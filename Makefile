# make run   builds, starts the local companion service and the program
# make test  builds and runs every test layer, the checks and the sanitizers
# make lint  clang-format in check mode and clang-tidy over the native sources
# make format rewrites the native sources in the committed style
# make bench measures the bridge, start-up and memory
# make install builds a release build and installs it under PREFIX (and
#   DESTDIR); make uninstall removes what it installed
# The build is a development build: it trusts the local service's own
# certificate when told to (TEMBROLIN_DEV_CERT) and signs updates with a key
# pair it makes in its build folder; release builds leave TEMBROLIN_DEV_TRUST
# off and give the release key as TEMBROLIN_UPDATER_PUBKEY.
# Each installs what is missing first.

BUILD ?= build/native
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# ON makes warnings errors (make test turns it on); unset keeps the build folder's choice.
WERROR ?=
CMAKE_WERROR = $(if $(WERROR),-DTEMBROLIN_WERROR=$(WERROR))

export TEMBROLIN_BIN := $(abspath $(BUILD))/tembrolin
export TEMBROLIN_HARNESS := $(abspath $(BUILD))/tembrolin-harness
# The program once more, built to start the skills' programs from a folder of
# fake tools, for the whole-program tests of the skills.
TOOLS_BUILD = $(BUILD)-tools
export TEMBROLIN_TOOLS_BIN := $(abspath $(BUILD))-tools/tembrolin
export TEMBROLIN_TOOLS_ROOT := $(abspath $(BUILD))-tools/root
export TEMBROLIN_FAKE_TOOL := $(abspath $(BUILD))/fake_tool

.PHONY: deps build build-tools run test check-layers lint format test-core test-tsan test-asan test-service test-browser \
  test-program bench release install uninstall clean

deps:
	@scripts/deps.sh

build: deps
	@cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTEMBROLIN_DEV_TRUST=ON $(CMAKE_WERROR) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)
	@ln -sfn $(BUILD)/compile_commands.json compile_commands.json

build-tools: build
	@cmake -S native -B $(TOOLS_BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTEMBROLIN_DEV_TRUST=ON -DTEMBROLIN_TESTS=OFF \
	  -DTEMBROLIN_BENCH=OFF -DTEMBROLIN_TOOL_ROOT=$(TEMBROLIN_TOOLS_ROOT) $(CMAKE_WERROR) >/dev/null
	@cmake --build $(TOOLS_BUILD) -j$(JOBS) --target tembrolin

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
	@cmake -S native -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Tsan -DTEMBROLIN_BENCH=OFF -DTEMBROLIN_DEV_TRUST=ON $(CMAKE_WERROR) >/dev/null
	@cmake --build $(BUILD)-tsan -j$(JOBS) --target core_tests
	@$(BUILD)-tsan/core_tests --gtest_brief=1

# Memory errors and undefined behaviour in the core and the adapters, under
# AddressSanitizer and UBSan: the tests that need no harness.
test-asan:
	@cmake -S native -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Asan -DTEMBROLIN_BENCH=OFF -DTEMBROLIN_DEV_TRUST=ON $(CMAKE_WERROR) >/dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS) --target core_tests platform_tests
	@$(BUILD)-asan/core_tests --gtest_brief=1
	@$(BUILD)-asan/platform_tests --gtest_brief=1

test-service:
	@node --test --test-concurrency=1 tests/service/

test-browser:
	@node --test --test-concurrency=1 tests/browser/

test-program: build-tools
	@node --test --test-concurrency=1 tests/program/

bench: build
	@scripts/bench.sh

# --- installing -----------------------------------------------------------------
# A release build trusts no development certificate. The service host and the
# updater's settings come from the command line (TEMBROLIN_SERVICE_HOST=…,
# TEMBROLIN_UPDATER_ENDPOINT=…, TEMBROLIN_UPDATER_PUBKEY=…); left out, the
# build's defaults.
PREFIX ?= /usr/local
DESTDIR ?=
RELEASE_BUILD ?= build/release
APP_ID := app.tembrolin.desktop
BINDIR := $(PREFIX)/bin
DATADIR := $(PREFIX)/share
ICONDIR := $(DATADIR)/icons/hicolor
DOCDIR := $(DATADIR)/doc/tembrolin
LICENSES := $(wildcard src/assets/ds2/fonts/licenses/*.txt) $(wildcard src/assets/vendor/LICENSES/*.txt) \
  src/assets/models/zib_pro/LICENSE-NOTICE.md src/assets/models/zib_pro/LICENSE-Live2D.md
release_setting = $(if $($(1)),-D$(1)='$($(1))',-U$(1))

release: deps
	@cmake -S native -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTEMBROLIN_DEV_TRUST=OFF -DTEMBROLIN_TESTS=OFF \
	  -DTEMBROLIN_BENCH=OFF -UTEMBROLIN_TOOL_ROOT $(call release_setting,TEMBROLIN_SERVICE_HOST) \
	  $(call release_setting,TEMBROLIN_UPDATER_ENDPOINT) $(call release_setting,TEMBROLIN_UPDATER_PUBKEY) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j$(JOBS) --target tembrolin

install: release
	install -Dm755 $(RELEASE_BUILD)/tembrolin $(DESTDIR)$(BINDIR)/tembrolin
	install -d $(DESTDIR)$(DATADIR)/applications
	sed 's|@BINDIR@|$(BINDIR)|' native/desktop/tembrolin.desktop.in > $(DESTDIR)$(DATADIR)/applications/$(APP_ID).desktop
	chmod 644 $(DESTDIR)$(DATADIR)/applications/$(APP_ID).desktop
	install -Dm644 native/icons/tembrolin-48.png $(DESTDIR)$(ICONDIR)/48x48/apps/$(APP_ID).png
	install -Dm644 native/icons/tembrolin-512.png $(DESTDIR)$(ICONDIR)/512x512/apps/$(APP_ID).png
	install -Dm644 native/icons/tembrolin.svg $(DESTDIR)$(ICONDIR)/scalable/apps/$(APP_ID).svg
	install -d $(DESTDIR)$(DOCDIR)
	install -m644 $(LICENSES) $(DESTDIR)$(DOCDIR)/
	@# The live prefix's caches; a staged tree is left for its package to do.
	@if [ -z "$(DESTDIR)" ]; then \
	  gtk-update-icon-cache -q -t $(ICONDIR) 2>/dev/null || true; \
	  update-desktop-database -q $(DATADIR)/applications 2>/dev/null || true; \
	fi

uninstall:
	rm -f $(DESTDIR)$(BINDIR)/tembrolin $(DESTDIR)$(DATADIR)/applications/$(APP_ID).desktop \
	  $(DESTDIR)$(ICONDIR)/48x48/apps/$(APP_ID).png $(DESTDIR)$(ICONDIR)/512x512/apps/$(APP_ID).png \
	  $(DESTDIR)$(ICONDIR)/scalable/apps/$(APP_ID).svg
	rm -rf $(DESTDIR)$(DOCDIR)
	@if [ -z "$(DESTDIR)" ]; then \
	  gtk-update-icon-cache -q -t $(ICONDIR) 2>/dev/null || true; \
	  update-desktop-database -q $(DATADIR)/applications 2>/dev/null || true; \
	fi

clean:
	rm -rf build
