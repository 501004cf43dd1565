# Writes OUTPUT, a header defining QUORVANE_GIT_COMMIT as the 40-digit revision of SOURCE_DIR's
# checkout (40 zeros outside a git checkout), rewriting it only when the text changes.
execute_process(COMMAND git rev-parse HEAD
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT revision MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
  set(revision "0000000000000000000000000000000000000000")
endif()
string(SUBSTRING "${revision}0000000000000000000000000000000000000000" 0 40 revision)
set(text "#pragma once\n#define QUORVANE_GIT_COMMIT \"${revision}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
