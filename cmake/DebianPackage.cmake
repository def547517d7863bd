# Defines debian_package(), for the copyright notices of linked libraries.
include_guard(GLOBAL)
# debian_package(VARIABLE FILE): FILE's Debian package, or unknown.
function(debian_package variable file)
    # As dpkg-query -S names it: musl-dev:arm64, say.
    set(owner unknown)
    if(file)
        file(REAL_PATH ${file} file)
        execute_process(COMMAND dpkg-query -S ${file} ERROR_QUIET
            OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(REGEX REPLACE ": /[^\n]*(\n.*)?$" "" found "${found}")
        if(found MATCHES "^[a-z0-9][a-z0-9+.:-]*$")
            set(owner ${found})
        endif()
    endif()
    set(${variable} ${owner} PARENT_SCOPE)
endfunction()
