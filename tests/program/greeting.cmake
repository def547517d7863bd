# The greeting the tests and the bench expect, byte for byte: what print
# writes, then what print1 writes. It is written out here, not read from
# the program's sources, so that a wrong text there fails the tests.
#   include(greeting.cmake)              sets greeting and defines c_string()
#   cmake [-DFORM=c] -P greeting.cmake   prints it, as is or as a C string
set(greeting_print "Hello World!")
set(greeting_print1 "Hello Kivo!")
string(CONCAT greeting "${greeting_print}" "${greeting_print1}")

# c_string(VARIABLE TEXT): TEXT as a C string literal, for a definition.
function(c_string variable text)
    string(REPLACE [[\]] [[\\]] text "${text}")
    string(REPLACE [["]] [[\"]] text "${text}")
    set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Run as a script, for tools outside a build.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    set(text "${greeting}")
    if(FORM STREQUAL "c")
        c_string(text "${greeting}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${text}")
endif()
