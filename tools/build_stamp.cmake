# Build facts for app_info, run by the build (cmake -P), never at configure time.
#   -DTIME_FILE=<f> -DWRITE_TIME=1     writes the current time in ms to <f>; the build runs this
#                                      only when a source is newer than <f>
#   -DTIME_FILE=<f> -DOUT=<h> -DSOURCE_DIR=<d>
#                                      writes <h> with that time and the source revision, and
#                                      leaves <h> untouched when neither changed, so an unchanged
#                                      tree compiles and links nothing
if(WRITE_TIME)
  string(TIMESTAMP now_s "%s" UTC)
  file(WRITE "${TIME_FILE}" "${now_s}000\n")
  return()
endif()

file(READ "${TIME_FILE}" time_ms)
string(STRIP "${time_ms}" time_ms)
execute_process(COMMAND git rev-parse --short=7 HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
if(NOT git_rc EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "0000000")
endif()
string(SUBSTRING "${commit}" 0 7 commit)

set(text "#pragma once\n// Written by tools/build_stamp.cmake while building.\n#define ZQ_BUILD_TIME_MS \"${time_ms}\"\n#define ZQ_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
