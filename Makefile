# The two commands a new machine needs: `make demo` and `make test`.
# Both install the Debian packages first (scripts/setup asks apt only for
# what is missing).

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE)
endif

# Tests never reach the public tile and geocoding services, and never touch
# the user's own settings or tile cache.
TEST_ENV = ORBIVANE_TILE_URL=http://127.0.0.1:9 ORBIVANE_GEOCODER_URL=http://127.0.0.1:9 \
           XDG_CONFIG_HOME=$(CURDIR)/$(1)/test-home/config XDG_CACHE_HOME=$(CURDIR)/$(1)/test-home/cache

.PHONY: all setup configure build demo install package test test-plain test-asan test-tsan test-fuzz fuzz fuzz-build soak bench clean

all: build

setup:
	bash scripts/setup

configure: setup
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build build -j $(JOBS)

demo: build
	./build/orbivane --demo

# The program, its desktop entry, icons, AppStream metainfo and manual page
# under PREFIX (and DESTDIR, for staging); nothing is written elsewhere.
# Run `make build` first: as root (sudo make install) this then only checks
# that the program is up to date, and the build folder keeps its owner.
PREFIX ?= /usr/local
install:
	@test -f build/CMakeCache.txt || { echo "run 'make build' first"; exit 1; }
	cmake --build build -j $(JOBS) --target orbivane_dist
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --strip

# The Debian package build/orbivane_<version>_<arch>.deb; builds the program,
# not the tests.
package: configure
	cmake --build build -j $(JOBS) --target orbivane_dist
	cd build && cpack -G DEB

test: test-plain test-asan test-tsan test-fuzz

test-plain: build
	cd build && $(call TEST_ENV,build) ctest --output-on-failure -j $(JOBS)

# The receiver and engine tests again under the sanitizers.
test-asan: setup
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBIVANE_ASAN=ON -DORBIVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(call TEST_ENV,build-asan) ctest --output-on-failure -j $(JOBS) -L sanitize

test-tsan: setup
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBIVANE_TSAN=ON -DORBIVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && $(call TEST_ENV,build-tsan) ctest --output-on-failure -j $(JOBS) -L sanitize

# Every parser of outside input under libFuzzer (clang, its own build folder).
# `make fuzz` explores for FUZZ_SECONDS per target; the test run replays each
# target's corpus in tests/corpus (seeds and kept findings) once, so a red
# run is red again on the same inputs.
FUZZ_SECONDS ?= 60
fuzz-build: setup
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DORBIVANE_FUZZ=ON -DORBIVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	$(call TEST_ENV,build-fuzz) bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	$(call TEST_ENV,build-fuzz) bash fuzz/run.sh build-fuzz replay

# The engine against the simulated RTL-SDR under the thread checker for
# SOAK_SECONDS, with random commands; not part of the tests.
SOAK_SECONDS ?= 600
soak: setup
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBIVANE_TSAN=ON -DORBIVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target soak
	$(call TEST_ENV,build-tsan) TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/bin/soak $(SOAK_SECONDS)

bench: build
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-asan build-tsan build-fuzz
