# Every file that tells what greet writes tells tests/program/greeting.cmake's
# greeting, each in its own way: both halves as they are, and the
# greeting's length wherever it gives a count of bytes.
#
#   cmake -DSOURCE_DIR=... -P prose.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../program/greeting.cmake)
string(LENGTH "${greeting}" length)
set(errors)

# flat(VARIABLE TEXT): TEXT with each run of blanks one space, as a reader
# of reflowed prose sees it.
function(flat variable text)
    string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# roff(VARIABLE TEXT): TEXT as a man page's source writes it.
function(roff variable text)
    string(REPLACE [[\]] [[\e]] text "${text}")
    string(REPLACE "-" [[\-]] text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# shows(FILE TEXT NEEDLE WHAT): TEXT, FILE's, holds NEEDLE; otherwise
# FILE should show WHAT.
function(shows file text needle what)
    string(FIND "${text}" "${needle}" at)
    if(at EQUAL -1)
        set(errors "${errors}${file}: should show ${what}\n" PARENT_SCOPE)
    endif()
endfunction()

# halves(FILE TEXT): TEXT quotes the two halves, in their order.
function(halves file text)
    flat(text "${text}")
    flat(first "\"${greeting_print}\"")
    flat(second "\"${greeting_print1}\"")
    string(FIND "${text}" "${first}" at_first)
    string(FIND "${text}" "${second}" at_second)
    if(at_first EQUAL -1 OR at_second LESS_EQUAL at_first)
        set(errors "${errors}${file}: should show ${first} and then ${second}\n"
            PARENT_SCOPE)
    endif()
endfunction()

# counts(FILE TEXT [REGEX...]): each count of bytes in TEXT, and each match
# of a REGEX (its number), is the greeting's length.
function(counts file text)
    flat(text "${text}")
    foreach(regex IN ITEMS "[0-9]+[ -]bytes?" ${ARGN})
        string(REGEX MATCHALL "${regex}" found "${text}")
        foreach(count IN LISTS found)
            string(REGEX MATCH "[0-9]+" number "${count}")
            if(NOT number EQUAL length)
                string(APPEND errors "${file}: says '${count}': "
                    "should say ${length}, the greeting's length in bytes\n")
            endif()
        endforeach()
    endforeach()
    set(errors "${errors}" PARENT_SCOPE)
endfunction()

# changelog(FILE HEADING VERSION): FILE's entry, whose first line matches
# HEADING, when it is its only one, the first release's, which says what
# greet writes. Once others are on top of it, each tells a change, and the
# entries below the newest are history. The packages carry the file as
# their changelog, so an entry once released tells what that version
# did: a new greeting gets an entry of its own. VERSION, a pattern with
# one group, finds the entry's version in its first line.
function(changelog file heading version)
    file(STRINGS ${SOURCE_DIR}/${file} headings REGEX "${heading}")
    list(LENGTH headings entries)
    if(entries EQUAL 1)
        set(before "${errors}")
        file(READ ${SOURCE_DIR}/${file} text)
        halves(${file} "${text}")
        counts(${file} "${text}")
        if(NOT errors STREQUAL before)
            string(REGEX MATCH "${version}" found "${headings}")
            set(tag "v${CMAKE_MATCH_1}")
            string(APPEND errors "${file}: its one entry is ${CMAKE_MATCH_1}'s; "
                "once ${tag} is tagged (git tag -l ${tag}), that version is "
                "released and its entry is history, which every package "
                "carries as is: leave it, and add an entry on top for the next "
                "version that tells the new greeting (RELEASING.md's \"The "
                "version\" says what else that version takes); until then, "
                "change the entry itself\n")
        endif()
        set(errors "${errors}" PARENT_SCOPE)
    endif()
endfunction()

file(READ ${SOURCE_DIR}/README.md text)
shows(README.md "${text}" "\n${greeting}\n"
    "'${greeting}' on a line of its own, in the code block")
counts(README.md "${text}")

file(READ ${SOURCE_DIR}/greet.1 text)
roff(whole "${greeting}")
roff(first "${greeting_print}")
roff(second "${greeting_print1}")
shows(greet.1 "${text}" "\n.B ${whole}\n" "'.B ${whole}'")
shows(greet.1 "${text}" "\n.RB \\(lq \"${first}\" \\(rq"
    "'.RB \\(lq \"${first}\" \\(rq'")
shows(greet.1 "${text}" "\n.RB \\(lq \"${second}\" \\(rq"
    "'.RB \\(lq \"${second}\" \\(rq'")
shows(greet.1 "${text}" "\n${whole}\n" "'${whole}' on a line of its own, in the example")
counts(greet.1 "${text}" "wc \\\\-c [0-9]+")

# The contributors' table of the sources says what each printer writes.
file(READ ${SOURCE_DIR}/CONTRIBUTING.md text)
shows(CONTRIBUTING.md "${text}" "`print`: writes `${greeting_print}`"
    "'`print`: writes `${greeting_print}`'")
shows(CONTRIBUTING.md "${text}" "`print1`: writes `${greeting_print1}`"
    "'`print1`: writes `${greeting_print1}`'")

file(READ ${SOURCE_DIR}/packaging/description text)
halves(packaging/description "${text}")
counts(packaging/description "${text}")

changelog(packaging/debian/changelog "^greet " "^greet \\(([^)]+)\\)")
changelog(packaging/rpm/changelog "^\\* " " - ([^ ]+)-[^ -]+$")

if(errors)
    # Unwrapped, a line each.
    message(NOTICE "${errors}")
    message(FATAL_ERROR "the files above tell another greeting than "
        "tests/program/greeting.cmake's")
endif()
