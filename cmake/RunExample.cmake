# cmake -DPROGRAM=... -DINPUT=... -DEXPECT=regex -P RunExample.cmake
# Runs PROGRAM INPUT; fails unless it exits 0 and its output matches EXPECT.
execute_process(COMMAND "${PROGRAM}" "${INPUT}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match '${EXPECT}'")
endif()
