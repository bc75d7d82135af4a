# Front door: `make test` sets up a fresh Debian 12 machine, builds both presets and runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libsqlite3-dev libpugixml-dev python3-olefile python3-pytest libgsf-bin libgsf-1-dev \
            pybind11-dev python3-dev

.PHONY: all setup build build-asan build-tsan test test-default test-asan test-tsan bench clean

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

bench: build
	@for b in build/default/bin/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2; done

clean:
	rm -rf build
