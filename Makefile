# Thin wrapper over the CMake presets; the build lives in out/.
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: deps configure build test check-portability run bench fuzz fuzz-smoke sanitize clean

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

# Builds the libFuzzer targets (preset fuzz, clang) and runs each for FUZZ_SECONDS (default 600).
FUZZ_SECONDS ?= 600
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run

# Each fuzz target for 15 s, two at a time, after replaying its saved crash inputs.
fuzz-smoke: deps
	FUZZ_JOBS=2 tests/fuzz/run --smoke

# The whole test suite built with ASan and UBSan (preset debug); any sanitizer report fails it.
# toml++ is linked as Debian's shared library, built without sanitizers, so its parser is not
# instrumented here and needs no suppression; the fuzz build links the same library.
sanitize: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --preset debug -j $(JOBS)

clean:
	rm -rf out
