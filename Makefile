# Front door: `make test` sets up a fresh Debian 12 machine, builds both presets and runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libsqlite3-dev libpugixml-dev python3-olefile python3-pytest libgsf-bin libgsf-1-dev \
            libcli11-dev nlohmann-json3-dev libfmt-dev \
            pybind11-dev python3-dev ccache \
            libtango-dev tango-test python3-tango \
            libcpp-httplib-dev libjs-chart.js chromium chromium-driver python3-selenium \
            clang-format

# Only for `make fuzz`: the libFuzzer programs are built with clang.
FUZZ_PACKAGES := clang libclang-rt-14-dev
# Seconds each fuzz target runs; what it finds interesting is merged into fuzz/corpus/<target>.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := property_record compound_file property_bag registrar_script registry_text text_conversion setting_path object_stream

.PHONY: all setup setup-fuzz format format-check build build-asan build-tsan test test-default test-asan test-tsan bench fuzz demo demo-tango clean

all: build

# $(call install_missing,packages)
define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing Debian packages (run as root or install them):" $$missing; exit 1; \
	  fi; \
	fi
endef

setup:
	$(call install_missing,$(PACKAGES))

setup-fuzz: setup
	$(call install_missing,$(FUZZ_PACKAGES))

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

build-tsan: setup
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test-default: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

# The tests that run threads of their own, under the thread sanitizer (CI runs it after `test`).
test-tsan: build-tsan
	ctest --preset tsan -L threads

test: test-default test-asan

# The main job: acqmode's narrated demo against a registry and instrument state of its own.
DEMO_DIR := $(CURDIR)/build/default/demo
demo: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target acqmode
	mkdir -p $(DEMO_DIR)
	VS_REGISTRY=$(DEMO_DIR)/registry.db VS_INSTRUMENT=$(DEMO_DIR)/instrument.xml \
	  build/default/bin/acqmode demo --dir $(DEMO_DIR)

# acqmode keeping a profile of Debian's TangoTest device, started for the demo in a folder and
# registry of its own and stopped at its end.
demo-tango: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target acqmode oletool VsAcquireMode VsTangoHost
	/usr/bin/python3 tools/acqmode/demo_tango.py build/default/bin --dir $(CURDIR)/build/default/demo-tango

# The C++ sources in the form .clang-format describes: `format` rewrites them, `format-check` fails on any that differ.
FORMAT_SOURCES = git ls-files -z '*.cpp' '*.h' '*.hpp'
format: setup
	$(FORMAT_SOURCES) | xargs -0 clang-format -i
format-check: setup
	$(FORMAT_SOURCES) | xargs -0 clang-format --dry-run -Werror

bench: build
	@for b in build/default/bin/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2; done

fuzz: setup-fuzz
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_FUZZ=ON \
	  -DVS_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -D_GLIBCXX_ASSERTIONS" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -D_GLIBCXX_ASSERTIONS"
	cmake --build build/fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t fuzz/corpus/$$t; \
	  build/fuzz/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$t fuzz/corpus/$$t; \
	  build/fuzz/bin/fuzz_$$t -merge=1 fuzz/corpus/$$t build/fuzz/corpus/$$t; \
	done

clean:
	rm -rf build
