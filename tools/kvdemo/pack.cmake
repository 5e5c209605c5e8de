# Packs the demo show from the parts kvdemo --show listed.
#   cmake -DKVPACK=... -DPARTS=.../parts.txt -DOUT=.../demo.kvshow -P pack.cmake
file(STRINGS ${PARTS} parts)
execute_process(COMMAND ${KVPACK} pack ${OUT} ${parts} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kvpack could not pack ${OUT}")
endif()
