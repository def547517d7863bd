# The greeting that the tests and the bench hold greet to, byte for byte:
# what print writes, then what print1 writes. It is written here, not taken
# from the program's sources, so that a wrong text there fails the tests.
set(greeting_print "Hello World!")
set(greeting_print1 "Hello Kivo!")
string(CONCAT greeting "${greeting_print}" "${greeting_print1}")

# c_string(VARIABLE TEXT): TEXT as a C string literal, for a definition.
function(c_string variable text)
    string(REPLACE [[\]] [[\\]] text "${text}")
    string(REPLACE [["]] [[\"]] text "${text}")
    set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Scripts run outside a build take it from here as well: `cmake -P` on
# this file writes the greeting to standard output, as it is, or with
# -DFORM=c as a C string literal.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    set(text "${greeting}")
    if(FORM STREQUAL "c")
        c_string(text "${greeting}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${text}")
endif()
