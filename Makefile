# Thin wrapper over the CMake presets; the build lives in out/.
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: deps configure build test check-portability run bench clean

deps:
	scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# Compiles every source meant for Windows with the mingw-w64 cross compiler and fails on
# Linux-only or GNU-only calls in code that macOS and MSVC also build (see the script).
# After `build`, so that the compiled-in definitions CMake gives each source are known.
check-portability: build
	scripts/check-portability -j $(JOBS)

# Starts the packaged app in its demo workspace out/demo/ (see scripts/demo-workspace).
run: build
	scripts/demo-workspace

bench: build
	bench/run

clean:
	rm -rf out
