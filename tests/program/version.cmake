# Checks that every file showing greet's version shows project()'s, and
# that the changelogs have an entry for it:
#   cmake -DVERSION=... -DRPM_RELEASE=... -DSOURCE_DIR=... -P version.cmake
set(errors)

# expect(FILE KIND REGEX WHAT): checks FILE's first line of its KIND.
function(expect file kind regex what)
    # That line must match REGEX; otherwise the error says WHAT to do.
    file(STRINGS ${SOURCE_DIR}/${file} line REGEX "${kind}" LIMIT_COUNT 1)
    string(REPLACE "\\;" ";" line "${line}")
    if(NOT line MATCHES "${regex}")
        set(errors "${errors}${file}: '${line}' is not for ${VERSION}: ${what}\n"
            PARENT_SCOPE)
    endif()
endfunction()

string(REPLACE "." "\\." version "${VERSION}")
expect(packaging/debian/changelog "^greet "
    "^greet \\(${version}\\) "
    "add an entry for it at the top, beginning 'greet (${VERSION}) unstable; urgency=medium'")
expect(tests/packages/debhelper-fixture/debian/changelog "^greet "
    "^greet \\(${version}-[0-9]+\\) "
    "add an entry for it at the top, beginning 'greet (${VERSION}-1) unstable; urgency=medium'")
expect(packaging/rpm/changelog "^\\* "
    " - ${version}-${RPM_RELEASE}$"
    "add an entry for it at the top, its first line ending ' - ${VERSION}-${RPM_RELEASE}'")
expect(greet.1 "^\\.TH "
    "^\\.TH GREET 1 [0-9-]+ \"greet ${version}\" "
    "give it as \"greet ${VERSION}\" in the .TH line, with the date")

# The documentation writes VERSION in package names, so it never goes stale.
foreach(file IN ITEMS README.md BUILDING.md PACKAGING.md RELEASING.md)
    if(EXISTS ${SOURCE_DIR}/${file})
        file(STRINGS ${SOURCE_DIR}/${file} lines
            REGEX "greet[-_][0-9]+\\.[0-9]+\\.[0-9]+")
        foreach(line IN LISTS lines)
            string(APPEND errors "${file}: '${line}' names a version: "
                "write VERSION in a package's name\n")
        endforeach()
    endif()
endforeach()

if(errors)
    message(FATAL_ERROR "${errors}")
endif()
