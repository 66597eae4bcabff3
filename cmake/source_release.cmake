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
# The release has no history, so the time of its commit goes in with it, in a file the build
# reads instead of asking git (packaging/CMakeLists.txt): packages made from the release carry the
# same time stamps as those made from the repository. git archive gives every entry, this one
# too, the commit's time.
execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} log -1 --format=%ct HEAD
                OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT commit_time MATCHES "^[0-9]+$")
  message(FATAL_ERROR "Cannot read the time of HEAD's commit.")
endif()
get_filename_component(archive_dir ${ARCHIVE} DIRECTORY)
set(stamp_dir ${archive_dir}/source-release-stamp)
file(MAKE_DIRECTORY ${stamp_dir})
file(WRITE ${stamp_dir}/source-date-epoch "${commit_time}\n")
# tar.umask fixed: git's default (002) and a user's own setting would give other modes (0664, or
# 0600 from a umask of 077); a release has 0644 and 0755. Left out: what only the repository
# needs, CI's entry (.ci/, which starts from a fresh clone) and .gitignore.
execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} -c tar.umask=022 archive --format=tar.gz
                        --prefix=${PREFIX}/ --add-file=${stamp_dir}/source-date-epoch
                        --output=${ARCHIVE} HEAD -- . :!.ci :!.gitignore
                RESULT_VARIABLE status)
file(REMOVE_RECURSE ${stamp_dir})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git archive failed.")
endif()
message(STATUS "Source release: ${ARCHIVE}")
