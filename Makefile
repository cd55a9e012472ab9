# Two commands set everything up on a fresh Debian machine: `make run` and `make test`.
PACKAGES := cmake ninja-build g++ pkg-config curl zlib1g-dev libcpp-httplib-dev libpcre2-dev \
            libexpat1-dev libgtest-dev libgmock-dev libbenchmark-dev tzdata libpq-dev freetds-dev \
            postgresql-15 libboost1.81-dev libisal-dev clang clang-format libclang-rt-14-dev
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PORT ?= 8085

.PHONY: all deps build run test test-asan test-tsan bench fuzz fuzz-run check-clang format-check clean

all: build

# Only calls the package manager when something is missing, so it is quick on a ready machine.
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi; \
	  $$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD_DIR)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/zarvent-agent -config examples/agent.json -port $(PORT)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The whole suite with the agent and the tests built under AddressSanitizer and
# UndefinedBehaviorSanitizer; a report from any process the tests start fails the run.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVENT_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	tests/support/sanitized_ctest.sh build-asan --output-on-failure -j $(JOBS) --timeout 600

empty :=
space := $(empty) $(empty)
# The threaded suites: the HTTP server, the pipe, the wire, the 1C sessions and the log records.
TSAN_SUITES := AgentTest StopCommandTest HostileClientTest HttpServerTest HttpLimitsTest HttpBurstTest \
  HttpCrowdTest HttpFramingTest ControlRouteTest WatcherRegistryTest \
  ServerLifecycleTest AccessibilityConcurrencyTest PipeBlocksTest PipeBodySourceTest ParserPipedStreamTest ParallelJournalReaderTest \
  EndpointTest ConnectionTest WireLoggingTest ServiceWireFutureTest TimerTest TimerAdapterTest \
  AgentAdminConnectorTest AgentAdminConnectionProxyTest OneCSessionsInfoHandlerTest OneCSessionsInfoTest SessionsInfoReplyKindsTest LogRecordsHandlerTest \
  LogRecordsTest LogRecordsRecoveryTest FilterConcurrencyTest LogManagerTest WorkerPoolTest PauseGateTest
# The agent's resident size grows with the sanitizer's shadow memory, not with what it keeps.
TSAN_EXCLUDED := HostileClientTest\.UnknownSectionNamesCostNoMemory
# Under ThreadSanitizer, with the agent; a race report from any process fails the run.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVENT_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	tests/support/sanitized_ctest.sh build-tsan --output-on-failure -j $(JOBS) --timeout 900 \
	  -R '^($(subst $(space),|,$(strip $(TSAN_SUITES))))\.' -E '$(TSAN_EXCLUDED)'

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVENT_BUILD_TESTS=OFF -DZARVENT_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do \
	  [ $$b = build-bench/bench/throughput_bench ] || { echo "== $$b"; $$b || exit 1; }; \
	done
	@echo "== the throughput table"; build-bench/bench/throughput_bench

fuzz: deps
	CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVENT_BUILD_TESTS=OFF -DZARVENT_BUILD_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS on its stored seeds (tests/fixtures/<kind>-corpus, kind
# being the target's name up to its first "_"), all at once. The seeds are only read: inputs
# the run finds go to build-fuzz/found/<target>, crashes to build-fuzz/crash/. A crash or a
# sanitizer report fails the run and its log is shown.
FUZZ_SECONDS ?= 60
fuzz-run: fuzz
	@rm -rf build-fuzz/found build-fuzz/logs; mkdir -p build-fuzz/found build-fuzz/crash build-fuzz/logs; \
	pids=""; for f in build-fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f); corpus=tests/fixtures/$${name%%_*}-corpus; \
	  [ -d $$corpus ] || { echo "no seeds for $$name: $$corpus"; exit 1; }; \
	  mkdir -p build-fuzz/found/$$name; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=build-fuzz/crash/$$name- \
	    build-fuzz/found/$$name $$corpus > build-fuzz/logs/$$name.log 2>&1 & pids="$$pids $$!:$$name"; \
	done; failed=0; for p in $$pids; do \
	  if wait $${p%%:*}; then echo "== $${p#*:}: $$(grep -E '^#[0-9]+.*DONE' build-fuzz/logs/$${p#*:}.log | tail -1)"; \
	  else echo "== $${p#*:} FAILED"; tail -50 build-fuzz/logs/$${p#*:}.log; failed=1; fi; \
	done; exit $$failed

# The whole tree with clang and every warning an error, the lock annotations checked.
check-clang: deps
	CXX=clang++ CC=clang cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVENT_WERROR=ON -DZARVENT_BUILD_BENCH=ON
	cmake --build build-clang -j $(JOBS)

# Whether every source is laid out as .clang-format says; changes nothing.
format-check:
	@find src tests bench -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-bench build-fuzz build-clang
