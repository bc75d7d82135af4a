# Front door: `make test` sets up a fresh Debian 12 machine, builds both presets and runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libsqlite3-dev libpugixml-dev python3-olefile python3-pytest libgsf-bin libgsf-1-dev \
            libcli11-dev nlohmann-json3-dev libfmt-dev \
            pybind11-dev python3-dev

.PHONY: all setup build build-asan test test-default test-asan bench demo clean

all: build

setup:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing Debian packages (run as root or install them):" $$missing; exit 1; \
	  fi; \
	fi

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

test-default: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

test: test-default test-asan

# The main job: acqmode's narrated demo against a registry and instrument state of its own.
DEMO_DIR := $(CURDIR)/build/default/demo
demo: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target acqmode
	mkdir -p $(DEMO_DIR)
	VS_REGISTRY=$(DEMO_DIR)/registry.db VS_INSTRUMENT=$(DEMO_DIR)/instrument.xml \
	  build/default/bin/acqmode demo --dir $(DEMO_DIR)

bench: build
	@for b in build/default/bin/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2; done

clean:
	rm -rf build
