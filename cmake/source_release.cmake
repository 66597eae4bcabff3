# Writes the source release ${ARCHIVE} (mp3translit-<version>.tar.gz, one top folder ${PREFIX}):
# the files git tracks at HEAD, as `git archive` packs them. Only tracked files, so nothing a
# build, an editor or a test left in the tree can get in. Run as `cmake -P` by the dist target.
find_program(git_program git)
if(NOT git_program)
  message(FATAL_ERROR "The source release is made from the git repository, and git is missing.")
endif()
execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} rev-parse --show-toplevel
                OUTPUT_VARIABLE top_level OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
file(REAL_PATH "${SOURCE_DIR}" source_dir)
if(NOT status EQUAL 0 OR NOT top_level STREQUAL source_dir)
  message(FATAL_ERROR "${SOURCE_DIR} is not a git repository of its own (an unpacked release?): "
                      "the source release is made from one.")
endif()
# HEAD, not the work tree: a release is a commit. Changes not committed yet are left out, so say so.
execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} diff --quiet HEAD RESULT_VARIABLE dirty)
if(NOT dirty EQUAL 0)
  message(WARNING "Uncommitted changes in ${SOURCE_DIR} are not in ${ARCHIVE}: it holds HEAD.")
endif()
execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} archive --format=tar.gz
                        --prefix=${PREFIX}/ --output=${ARCHIVE} HEAD
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git archive failed.")
endif()
message(STATUS "Source release: ${ARCHIVE}")
