# Thin wrapper over the CMake presets; the build lives in out/.
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench clean

deps:
	scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# Starts the packaged app in its demo workspace out/demo/ (see scripts/demo-workspace).
run: build
	scripts/demo-workspace

bench: build
	bench/run

clean:
	rm -rf out
