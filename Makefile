# make setup | build | run | test
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# browser suites at once, each with its own X server (one suite keeps about two cores busy)
BROWSER_JOBS ?= $(shell j=$$(( $(JOBS) / 2 )); [ $$j -ge 1 ] && echo $$j || echo 1)
STAMP := $(BUILD_DIR)/.setup-done

.PHONY: setup build run test test-cpp test-js test-browser clean

$(STAMP): tools/setup.sh package-lock.json
	bash tools/setup.sh
	@mkdir -p $(BUILD_DIR) && touch $(STAMP)

setup:
	bash tools/setup.sh
	@mkdir -p $(BUILD_DIR) && touch $(STAMP)

# configured once; after that the build itself re-runs CMake when a CMakeLists or a globbed folder
# changes, so an unchanged tree costs only the up-to-date checks
$(BUILD_DIR)/CMakeCache.txt: | $(STAMP)
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: $(STAMP) $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/halvicor-zivoridor

test: build
	$(MAKE) test-cpp test-js test-browser

test-cpp:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-js:
	node --test tests/js/

# every file in tests/browser/, the font-sensitive ones also with the system fonts hidden
test-browser:
	ZQ_BUILD_DIR=$(abspath $(BUILD_DIR)) node tools/test-browser.mjs --jobs $(BROWSER_JOBS)

clean:
	rm -rf $(BUILD_DIR)
