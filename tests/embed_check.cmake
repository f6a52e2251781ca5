# SPDX-License-Identifier: MIT
# The build's check of embedded DXIL: a container that a compiled pixel shader would not be stops
# the compile of the generated source with a message naming its file and the fault; a good one
# compiles. Containers come from the DXC stand-in.
#   cmake -DSTANDIN=... -DEMBED_SCRIPT=... -DSOURCE_DIR=... -DCXX=... -DWORK=... -P embed_check.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# fault ("-": none) | what the compiler must say after the file's name ("-": it compiles)
set(cases
  "-|-"
  "digest|its container digest is wrong"
  "part|a part of a compiled pixel shader (SFI0, ISG1, OSG1, PSV0, HASH, DXIL) is missing"
  "stage|its program is not a pixel shader"
  "model|its program is not of shader model 6 (ps_6_x)")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 fault)
  list(GET fields 1 expected)
  set(name "good")
  if(NOT fault STREQUAL "-")
    set(name "${fault}")
  endif()
  set(container ${WORK}/${name}.dxil)
  if(fault STREQUAL "-")
    unset(ENV{BRELMO_DXC_STANDIN_FAULT})
  else()
    set(ENV{BRELMO_DXC_STANDIN_FAULT} ${fault})
  endif()
  execute_process(COMMAND ${STANDIN} -T ps_6_6 -E ps_main -Fo ${container} ${name}.hlsl RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${name}: the stand-in failed")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUTPUT=${WORK}/${name}.cpp -DHEADER=shaders/dxil_programs.h
                          -DNAMESPACE=brelmo::shaders::dxil -DCHECK_DXIL=ON -DCOMPILER=check -DNAMES=HdrOutputCode
                          -DFILES=${container} -P ${EMBED_SCRIPT} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${name}: embedding failed")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE_DIR} ${WORK}/${name}.cpp
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "-")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${name}: a good container did not compile:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    string(FIND "${out}" "${container}: ${expected}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "${name}: expected the compile to stop with \"${container}: ${expected}\", got "
                         "status ${status}:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
message(STATUS "every case passed")
