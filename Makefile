# Two commands set everything up on a fresh Debian machine: `make run` and `make test`.
PACKAGES := cmake ninja-build g++ pkg-config curl zlib1g-dev libcpp-httplib-dev libpcre2-dev \
            libexpat1-dev libgtest-dev libgmock-dev libbenchmark-dev tzdata libpq-dev freetds-dev \
            postgresql-15 libboost1.81-dev libisal-dev
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PORT ?= 8085

.PHONY: all deps build run test bench fuzz clean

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

clean:
	rm -rf $(BUILD_DIR) build-bench build-fuzz
