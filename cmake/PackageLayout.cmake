# Lays out the staged tree of a .deb or an .rpm before CPack packs it:
#   both   the man page compressed
#   .deb   Debian's documentation layout: changelog and README compressed,
#          the license as the copyright file; Depends for a cross build
#   .rpm   the license under share/licenses, every file's time set to
#          SOURCE_DATE_EPOCH
# CPack runs it (CPACK_PRE_BUILD_SCRIPTS, set in Packaging.cmake).
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
    return()
endif()

set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
# The mode install() gives, not what the checkout's umask left.
set(mode FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# compress(FILE): gzip -9n, best compression, no name or time inside.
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
# Folders made here or by CPack's staging take the umask. Each gets the
# mode install() gives, so a maintainer's umask 077 ships no mode 700.
file(GLOB_RECURSE folders LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${folder} AND NOT IS_SYMLINK ${folder})
        file(CHMOD ${folder}
            PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
    endif()
endforeach()

# A cross-built greet's Depends: dpkg-shlibdeps would need the target's
# libc6. glibc versions its symbols, so the newest GLIBC_ version greet
# uses is the libc6 it needs.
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

# rpmbuild's clamp only lowers times after SOURCE_DATE_EPOCH, and install()
# keeps a source's older time, so every time is set here, last.
set(epoch $ENV{SOURCE_DATE_EPOCH})
if(CPACK_GENERATOR STREQUAL "RPM" AND epoch)
    execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY}
            -exec touch -h -d @${epoch} {} +
        COMMAND_ERROR_IS_FATAL ANY)
endif()
