# Runs a logging demonstration program from a program folder with a
# non-ASCII name under Wine and checks the record it must have written into
# the "Log" folder there.
#   cmake -DEMULATOR=<wine-run.sh|prefix> -DPROGRAM=<exe> -DFOLDER=<folder>
#         -DEXPECT_HEX=<bytes of the record text> -P LogFolderUnderWine.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
get_filename_component(name "${PROGRAM}" NAME)
file(COPY "${PROGRAM}" DESTINATION "${FOLDER}")
execute_process(COMMAND ${emulator} "${FOLDER}/${name}" RESULT_VARIABLE result TIMEOUT 240)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name} in ${FOLDER} exited with ${result}")
endif()
file(GLOB logs "${FOLDER}/Log/*")
if(NOT logs)
  message(FATAL_ERROR "no log file in ${FOLDER}/Log")
endif()
foreach(log ${logs})
  file(READ "${log}" content HEX)
  string(FIND "${content}" "${EXPECT_HEX}" at)
  if(at GREATER_EQUAL 0)
    file(REMOVE_RECURSE "${FOLDER}")
    return()
  endif()
endforeach()
message(FATAL_ERROR "no log file in ${FOLDER}/Log holds the bytes ${EXPECT_HEX}")
