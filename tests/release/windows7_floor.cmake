# Builds the probe that calls a Windows 8 function and passes only when the compiler rejects
# it for that reason: the headers hide what the oldest supported Windows lacks.
#
#   cmake -DBUILD_DIR=<build tree> -P windows7_floor.cmake
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target windows7_floor_probe
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "a call to CreateFile2 (Windows 8) compiled: the Windows 7 floor is not set")
endif()
if(NOT output MATCHES "CreateFile2[^\n]*was not declared")
  message(FATAL_ERROR "the probe failed for another reason than the Windows 7 floor:\n${output}")
endif()
message(STATUS "CreateFile2 (Windows 8) is out of reach of the build, as it should be")
