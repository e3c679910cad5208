# make run   - set up, build and start Morva
# make test  - set up, build and run every test (native, front-end, end-to-end)
BUILD ?= build
# A Node.js that scripts/setup.sh unpacked (where the machine's own is too old) comes first.
export PATH := $(CURDIR)/.tools/node/bin:$(PATH)
JOBS ?= $(shell nproc)

.PHONY: setup web native build run test test-native test-web test-e2e bench clean

setup:
	scripts/setup.sh

web: setup
	TAVLIN_TEST_PAGES=$(TEST_PAGES) npm run build:web

native: web
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: build
	scripts/run.sh

# Test builds also carry the kit page the end-to-end screenshot opens.
test: TEST_PAGES = 1
test: build
	scripts/test.sh

test-native: native
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

test-web: setup
	node_modules/.bin/vitest run --config web/vite.config.ts

test-e2e: TEST_PAGES = 1
test-e2e: build
	scripts/e2e.sh

clean:
	rm -rf $(BUILD) web/dist
