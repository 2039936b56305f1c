# Set-up and everyday commands. `make demo` and `make test` install what is
# missing (as root through apt-get; otherwise they print the line to run).

PRESET ?= default
JOBS ?= $(shell nproc)

# Debian packages the build and the test suite need.
PACKAGES := cmake ninja-build g++ make pkg-config libexempi-dev libexpat1-dev nlohmann-json3-dev libcli11-dev \
            libavformat-dev libavcodec-dev libavutil-dev \
            libgtest-dev libgmock-dev libbenchmark-dev \
            clang libclang-rt-14-dev valgrind \
            ffmpeg libimage-exiftool-perl exiv2 e2fsprogs acl locales doxygen groff-base
# Only the benchmarks need these.
BENCH_PACKAGES := hyperfine

.PHONY: all deps bench-deps configure build docs test demo bench fuzz clean

all: build

deps:
	@PKGS="$(PACKAGES)" sh scripts/install-deps.sh

bench-deps:
	@PKGS="$(PACKAGES) $(BENCH_PACKAGES)" sh scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

# The API reference, build/$(PRESET)/docs/html/index.html; a Doxygen warning fails it.
docs: configure
	cmake --build --preset $(PRESET) --target kxmpmeta_docs

test: build docs
	ctest --preset $(PRESET)

# Only what the demo runs: the library, the program and its probe module.
demo: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target kxmpmeta kxmpmeta_cli kxmpmeta_probe
	@sh scripts/demo.sh build/$(PRESET)

bench: bench-deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target kxmpmeta_bench kxmpmeta_bench_job kxmpmeta kxmpmeta_cli
	sh bench/run.sh build/default

fuzz: deps
	sh fuzz/run.sh $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf build out
