# Entry points for people and CI. Every target installs what is missing first.
JOBS   ?= $(shell nproc)
# Program-level test files run at once beside the CPU-bound tests.
WAITING_JOBS ?= 12
BUILD  ?= build
CMAKE_GEN = -G Ninja

NORMAL = $(BUILD)/normal
ASAN   = $(BUILD)/asan
TSAN   = $(BUILD)/tsan
FUZZ   = $(BUILD)/fuzz
RELEASE = $(BUILD)/release

PROCESS = $(NORMAL)/service/PrinterProcess

.PHONY: all deps build run test test-normal test-asan test-tsan test-fuzz test-release fuzz install bench clean

all: build

deps:
	sh scripts/install-deps.sh

$(NORMAL)/build.ninja: | deps
	cmake -S . -B $(NORMAL) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN)/build.ninja: | deps
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZER=address

$(TSAN)/build.ninja: | deps
	cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZER=thread

$(RELEASE)/build.ninja: | deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

$(FUZZ)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORVIK_FUZZ=ON

build: deps $(NORMAL)/build.ninja
	cmake --build $(NORMAL) -j $(JOBS)

# Only the process and the libraries it links: the tests, benchmarks and the
# test rig are built by `make build` and `make test`.
run: deps $(NORMAL)/build.ninja
	cmake --build $(NORMAL) -j $(JOBS) --target PrinterProcess
	exec $(PROCESS)

# Unit tests twice (plain, ASan+UBSan), threaded tests under TSan, a short
# smoke run of every fuzz target, then the process and every library it links
# built as Release (the optimiser brings warnings of its own; the tests and
# tools build in the other trees). Stops at the first failing stage. Each
# stage begins under a heading; a summary of every stage's tests and time
# closes the run, read from the JUnit files its CTest runs write.
TEST_STAGES = test-normal=$(NORMAL)/junit-busy.xml,$(NORMAL)/junit-e2e.xml \
              test-asan=$(ASAN)/junit.xml test-tsan=$(TSAN)/junit.xml \
              test-fuzz=$(FUZZ)/junit.xml test-release

test: deps
	@/usr/bin/python3 scripts/test_stages.py --make '$(MAKE) --no-print-directory' $(TEST_STAGES)

# The program-level files spend their time in the process's real waits, not
# on a core: they run as a second CTest beside the $(JOBS) CPU-bound jobs, and
# their output follows the others'. The stage fails if either fails. Both
# would list the freshly built test binaries at once and write the same
# lists: a listing run writes them first.
test-normal: build
	cd $(NORMAL) && ctest -N > /dev/null && { \
	    ctest --output-on-failure -j $(WAITING_JOBS) -L '^e2e$$' --output-junit junit-e2e.xml \
	        > e2e_tests.log 2>&1 & \
	    waiting=$$!; \
	    ctest --output-on-failure -j $(JOBS) -LE '^e2e$$' --output-junit junit-busy.xml; busy=$$?; \
	    wait $$waiting; waited=$$?; \
	    cat e2e_tests.log; \
	    [ $$busy -eq 0 ] && [ $$waited -eq 0 ]; }

test-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS) -L unit --output-junit junit.xml

test-tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS) -L threaded --no-tests=ignore \
	    --output-junit junit.xml

fuzz: deps $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers

test-fuzz: fuzz
	cd $(FUZZ) && ctest --output-on-failure -j $(JOBS) -L fuzz --no-tests=ignore \
	    --output-junit junit.xml

test-release: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target PrinterProcess

install: build
	cmake --install $(NORMAL)

# Benchmarks print figures and assert nothing: compiled ones from the build
# tree, scripted ones from bench/ (they find the build through ORVIK_BUILD).
bench: build
	@for b in $(NORMAL)/bench/*; do \
	    if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done
	@for b in bench/*.py; do \
	    if [ -f "$$b" ]; then ORVIK_BUILD=$(NORMAL) /usr/bin/python3 "$$b" || exit 1; fi; done

clean:
	rm -rf $(BUILD)
