# Wraps CMake. `make demo` and `make test` do all the set-up on a fresh Debian machine.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DBRISOLENT_WERROR=ON
endif

.PHONY: all deps build test test-sanitize demo bench clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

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

clean:
	rm -rf $(BUILD) out

# The whole suite under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
test-sanitize: deps
	cmake --preset sanitize $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	ctest --preset sanitize
