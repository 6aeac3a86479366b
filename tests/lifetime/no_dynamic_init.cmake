# Fails when any object of the program other than the process entry's has a dynamic
# initialiser, or when the entry's start-up initialiser lacks its first-priority place.
#
#   cmake -DNM=<nm> -DENTRY_OBJECT=<object> "-DLIBRARIES=<lib>|<lib>|..." -P no_dynamic_init.cmake
#
# GCC and MinGW name every unit's dynamic initialiser _GLOBAL__sub_I_<unit>, and one with an
# initialisation priority _GLOBAL__sub_I.<priority>_<unit>.

string(REPLACE "|" ";" libraries "${LIBRARIES}")

function(initialisers_of file out)
  execute_process(COMMAND ${NM} -A ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not read ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]*_GLOBAL__sub_I[^\n]*" found "${symbols}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

foreach(library IN LISTS libraries)
  initialisers_of(${library} found)
  if(found)
    string(REPLACE ";" "\n  " found "${found}")
    message(SEND_ERROR "dynamic initialisation outside the process entry:\n  ${found}")
  endif()
endforeach()

initialisers_of(${ENTRY_OBJECT} entry)
list(LENGTH entry count)
if(NOT count EQUAL 1 OR NOT entry MATCHES "_GLOBAL__sub_I\\.00101_")
  message(SEND_ERROR "the process entry must hold one initialiser, of priority 101: ${entry}")
endif()
message(STATUS "checked ${ENTRY_OBJECT} and ${LIBRARIES}")
