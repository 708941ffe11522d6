# Wraps CMake. `make demo` and `make test` do all the set-up on a fresh Debian machine.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DBRISOLENT_WERROR=ON
endif

.PHONY: all deps build portable test test-sanitize test-slow fuzz fuzz-long demo bench bench-quality gallery clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The library's suites again, built with the portable colour loops that
# builds without SSE2 take instead of the SSE2 ones; the tool and install
# checks, which do not depend on them, run in the first build only.
PORTABLE_BUILD ?= build-portable
portable: deps
	cmake -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBRISOLENT_PORTABLE=ON \
		-DBRISOLENT_TOOL=OFF -DBRISOLENT_INSTALL=OFF $(CMAKE_FLAGS)
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)

test: build portable
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(PORTABLE_BUILD) --output-on-failure -j $(JOBS)

demo: build
	@mkdir -p out
	./$(BUILD)/brisolent_demo out
	./$(BUILD)/brisolent -o out/demo.gif examples/frames
	@echo out/demo.gif

bench: deps
	@./scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBRISOLENT_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	/usr/bin/python3 bench/make_content.py $(BUILD)/bench-data
	./$(BUILD)/bench/brisolent_bench
	/usr/bin/python3 bench/make_animations.py $(BUILD)/bench-data
	./$(BUILD)/bench/brisolent_optimize_bench
	-npm install --silent --prefix $(BUILD)/npm gifski
	/usr/bin/python3 bench/quality.py $(BUILD)/bench/brisolent_palette_quality $(BUILD)/bench-quality $(BENCH_GIFSKI) \
		--encoder $(BUILD)/bench/brisolent_encode_pngs --tool $(BUILD)/brisolent
	/usr/bin/python3 bench/video_peers.py ./$(BUILD)/brisolent $(BUILD)/bench-video \
		$(BUILD)/npm/node_modules/gifski/bin/debian/gifski

# The adaptive palette alone: PSNR and SSIM of each colour space and dither
# beside ffmpeg's two-pass palette and gifski (npm), on clips of every kind.
BENCH_GIFSKI = --gifski $(BUILD)/npm/node_modules/gifski/bin/debian/gifski
bench-quality: deps
	@./scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBRISOLENT_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target brisolent_palette_quality brisolent_encode_pngs brisolent_tool
	-npm install --silent --prefix $(BUILD)/npm gifski
	/usr/bin/python3 bench/quality.py $(BUILD)/bench/brisolent_palette_quality $(BUILD)/bench-quality $(BENCH_GIFSKI) \
		--encoder $(BUILD)/bench/brisolent_encode_pngs --tool $(BUILD)/brisolent

# out/gallery/index.html: each kind of content in each mode beside the peers
# installed, then checked in headless Chromium (every image loads and animates).
# gifski comes from its npm package, into out/tools, when npm is there.
GIFSKI = out/tools/node_modules/gifski/bin/debian/gifski
gallery: build
	@./scripts/install-deps.sh --gallery
	@if [ ! -x $(GIFSKI) ] && command -v npm >/dev/null; then \
	  npm install --silent --no-audit --no-fund --prefix out/tools gifski@1.7.1 || echo "gifski not installed: the gallery goes without it"; fi
	GIFSKI=$(GIFSKI) BRISOLENT_LIBRARY=$(BUILD)/libbrisolent.so PYTHONPATH=python \
	  /usr/bin/python3 examples/gallery/make_gallery.py out/gallery
	/usr/bin/python3 examples/gallery/check_in_browser.py out/gallery/index.html

# Brisolent.dll for 64-bit and 32-bit Windows, cross-built with MinGW-w64,
# and its check under Wine against the Linux library's output.
WINDOWS_CMAKE = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	-DBRISOLENT_TESTS=OFF -DBRISOLENT_TOOL=OFF -DBRISOLENT_INSTALL=OFF $(CMAKE_FLAGS)
.PHONY: windows test-windows

windows:
	@./scripts/install-windows-deps.sh
	cmake -S . -B build-win64 -DBRISOLENT_MINGW_ARCH=x86_64 $(WINDOWS_CMAKE)
	cmake --build build-win64 -j $(JOBS) --target brisolent brisolent_wincheck
	cmake -S . -B build-win32 -DBRISOLENT_MINGW_ARCH=i686 $(WINDOWS_CMAKE)
	cmake --build build-win32 -j $(JOBS) --target brisolent brisolent_wincheck

test-windows: build windows
	./tests/windows/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(PORTABLE_BUILD) build-sanitize build-tsan build-fuzz build-win64 build-win32 out

# The whole suite under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
test-sanitize: deps
	cmake --preset sanitize $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	ctest --preset sanitize

# The encoder object's threads test under ThreadSanitizer; any report fails.
.PHONY: test-tsan
test-tsan: deps
	cmake --preset tsan $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target api_tests
	ctest --preset tsan

# Slow tests left out of `make test`: a stream beyond 4 GiB saved whole.
test-slow: build
	BRISOLENT_SLOW_TESTS=1 ctest --test-dir $(BUILD) --output-on-failure -R LargeStream

# libFuzzer targets (clang, ASan, UBSan), each run for FUZZ_SECONDS: bounded,
# as CI runs it.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS) --target stream_fuzzer bmp_fuzzer png_fuzzer jpeg_fuzzer raw_fuzzer encoder_fuzzer
	./fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# Longer local runs: each target for FUZZ_LONG_SECONDS (an hour by default),
# with corpora kept in build-fuzz/corpus so that each run goes on from the last.
FUZZ_LONG_SECONDS ?= 3600
fuzz-long: deps
	cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS) --target stream_fuzzer bmp_fuzzer png_fuzzer jpeg_fuzzer raw_fuzzer encoder_fuzzer
	./fuzz/run.sh build-fuzz $(FUZZ_LONG_SECONDS) build-fuzz/corpus
