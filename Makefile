# Entry points: `make demo` and `make test` set up everything on a fresh machine.
JOBS ?= $(shell nproc)
TEST_BUILD := build/test
RELEASE_BUILD := build/release
FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps test release demo fuzz bench soak tsan clean

all: release

deps:
	@bash scripts/install-deps.sh

# Sanitized build (ASan + UBSan) and every test through CTest.
test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEIX_SANITIZE=ON -DSEIX_TESTS=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

release: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DSEIX_TESTS=OFF -DSEIX_BENCH=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

demo: release
	@if [ -x examples/make-demo.sh ]; then examples/make-demo.sh $(RELEASE_BUILD); \
	else echo "The demo arrives with the seix command-line tool."; fi

bench: release
	@if [ -x bench/run.sh ]; then bench/run.sh $(RELEASE_BUILD); fi

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DSEIX_FUZZ=ON -DSEIX_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@if [ -x fuzz/run.sh ]; then fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS); fi

# The hour-long timeline through the real host (a few minutes).
soak: deps
	tests/reliability/longrun.sh build/soak

# Every test program under ThreadSanitizer (several minutes).
tsan: deps
	tests/reliability/tsan.sh build/tsan

clean:
	rm -rf build
