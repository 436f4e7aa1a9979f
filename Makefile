# make setup | build | run | test
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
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

test-browser:
	@if ls tests/browser/*.test.mjs >/dev/null 2>&1; then \
	  ZQ_BUILD_DIR=$(abspath $(BUILD_DIR)) xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 tests/browser/; \
	else echo "no browser tests"; fi

clean:
	rm -rf $(BUILD_DIR)
