# Run by CPack on the staged tree before it makes each package. The .deb
# and the .rpm get their man page compressed; the .deb also lays out its
# documentation as Debian's policy asks: the changelog and the README
# compressed, the license as the copyright file. The .rpm's license goes
# where rpm-based distributions keep them, marked %license, and its files'
# times are set to SOURCE_DATE_EPOCH.
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
    return()
endif()

set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
# Modes as install() gives, not as the checkout's umask left them.
set(mode FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# gzip -9n: best compression, no name or timestamp inside.
function(compress file)
    execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

compress(${root}/share/man/man1/greet.1)
if(CPACK_GENERATOR STREQUAL "DEB")
    file(COPY ${CPACK_GREET_DEBIAN_DIR}/changelog
        ${CPACK_GREET_DEBIAN_DIR}/copyright DESTINATION ${doc} ${mode})
    compress(${doc}/changelog)
    compress(${doc}/README.md)
else()
    set(licenses ${root}/share/licenses/${CPACK_PACKAGE_NAME})
    file(MAKE_DIRECTORY ${licenses})
    file(COPY ${CPACK_RESOURCE_FILE_LICENSE} DESTINATION ${licenses} ${mode})
endif()
# Every staged folder, made here or by CPack's staging (the .rpm's), takes
# the umask: each gets the mode install() gives, so that a maintainer's
# umask 077 ships no folder of mode 700.
file(GLOB_RECURSE folders LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${folder} AND NOT IS_SYMLINK ${folder})
        file(CHMOD ${folder}
            PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
    endif()
endforeach()

# A cross-built greet's Depends, which dpkg-shlibdeps could only find with
# the target's libc6 installed beside this machine's. glibc's symbols file
# gives each versioned symbol the version that brought it, so the newest
# GLIBC_ version greet needs is the libc6 it needs.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_GREET_READELF)
    # readelf's words in English, whatever the locale.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
            ${CPACK_GREET_READELF} --version-info ${root}/bin/greet
        OUTPUT_VARIABLE versions COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" needed "${versions}")
    if(NOT needed)
        message(FATAL_ERROR "greet needs no GLIBC_ version: no Depends")
    endif()
    set(newest 0)
    foreach(version IN LISTS needed)
        string(REPLACE "Name: GLIBC_" "" version ${version})
        if(version VERSION_GREATER newest)
            set(newest ${version})
        endif()
    endforeach()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()

# rpmbuild packs this tree as it finds it, and its clamp to
# SOURCE_DATE_EPOCH only lowers a newer time: a file install() copied keeps
# its source's time, older than the commit in a maintainer's checkout. So
# every time is set here, last, as RepackArchives.cmake sets the other
# packages'.
set(epoch $ENV{SOURCE_DATE_EPOCH})
if(CPACK_GENERATOR STREQUAL "RPM" AND epoch)
    execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY}
            -exec touch -h -d @${epoch} {} +
        COMMAND_ERROR_IS_FATAL ANY)
endif()
