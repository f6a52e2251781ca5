# SPDX-License-Identifier: MIT
# The build stamp (UTC, 2026-10-11T19:39:30 form): SOURCE_DATE_EPOCH, else the time of the last
# commit of `source_dir`, else now. One commit so stamps, and so builds, the same bytes.
function(brelmo_build_stamp out_var source_dir)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                      WORKING_DIRECTORY ${source_dir}
                      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE git_result ERROR_QUIET)
      if(NOT git_result EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
        set(epoch "")
      endif()
    endif()
  endif()
  if(epoch STREQUAL "")
    string(TIMESTAMP stamp "%Y-%m-%dT%H:%M:%S" UTC)
  else()
    # string(TIMESTAMP) takes the epoch from the environment; set it for this call only.
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    string(TIMESTAMP stamp "%Y-%m-%dT%H:%M:%S" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  endif()
  set(${out_var} "${stamp}" PARENT_SCOPE)
endfunction()
