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

.PHONY: all setup build demo test test-plain test-asan test-tsan bench clean

all: build

setup:
	bash scripts/setup

build: setup
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

demo: build
	./build/orbivane --demo

test: test-plain test-asan test-tsan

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

bench: build
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-asan build-tsan
