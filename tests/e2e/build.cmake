# Configures and builds the end-to-end configuration of the program:
#   cmake -DSOURCE=<source dir> -DBINARY=<its build dir> -DGENERATOR=<generator>
#         -DSETTINGS=<initial cache file> -DJOBS=<parallel jobs> -DTARGETS=<a,b,...> -P build.cmake
# Only the programs the end-to-end tests start are built; a second run
# rebuilds only what changed.
foreach(required SOURCE BINARY GENERATOR SETTINGS JOBS TARGETS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "build.cmake: ${required} is not set")
  endif()
endforeach()
string(REPLACE "," ";" targets "${TARGETS}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -C ${SETTINGS}
                RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the end-to-end build in ${BINARY} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --parallel ${JOBS} --target ${targets}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the end-to-end programs in ${BINARY} failed")
endif()
