# Packs each .deb, tarball and zip again so the same tree gives the same
# bytes: owner root, entries sorted, modes u=rwX,go=rX, times from
# SOURCE_DATE_EPOCH. CPack 3.25 records the builder as owner, keeps
# directory order, takes modes from the umask and writes the build's time.
# The .deb's control also gets the fields CPack cannot write. CPack runs it
# after each package (CPACK_POST_BUILD_SCRIPTS). The .rpm needs none of
# this: rpmbuild packs as root, with times PackageLayout.cmake set.
if(CPACK_GENERATOR STREQUAL "RPM")
    return()
endif()

# run(COMMAND...): runs COMMAND and stops CPack if it fails.
function(run)
    execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(epoch $ENV{SOURCE_DATE_EPOCH})
set(tar_time)
if(epoch)
    set(tar_time --mtime=@${epoch})
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(tree ${package}.tree)
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${tree})
    if(CPACK_GENERATOR STREQUAL "DEB")
        run(dpkg-deb --raw-extract ${package} ${tree})
    else()
        run(${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E tar xf ${package})
    endif()
    run(chmod -R u=rwX,go=rX ${tree})
    if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_GREET_DEBIAN_FIELDS)
        # After Architecture, where dpkg's own tools put them.
        file(READ ${tree}/DEBIAN/control control)
        string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)"
            "\\1\\2${CPACK_GREET_DEBIAN_FIELDS}\n" control "${control}")
        file(WRITE ${tree}/DEBIAN/control "${control}")
    endif()
    # zip takes the files' times; tar and dpkg-deb are told the time.
    if(epoch)
        run(find ${tree} -exec touch -h -d @${epoch} {} +)
    endif()
    # file(GLOB) sorts by bytes, whatever the locale.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
    file(GLOB top RELATIVE ${tree} ${tree}/*)
    file(REMOVE ${package})

    if(CPACK_GENERATOR STREQUAL "DEB")
        # dpkg-deb sorts the entries and takes the time itself.
        run(dpkg-deb --root-owner-group -Zgzip --build ${tree} ${package}
            OUTPUT_QUIET)
    elseif(CPACK_GENERATOR STREQUAL "TGZ")
        execute_process(
            COMMAND tar -C ${tree} -c --sort=name --format=gnu
                --owner=root:0 --group=root:0 ${tar_time} -f - ${top}
            COMMAND gzip -9n
            OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)
    elseif(CPACK_GENERATOR STREQUAL "ZIP")
        # -X: no owner or extra times. A zip's times are local: UTC here.
        list(JOIN entries "\n" list)
        file(WRITE ${tree}.list "${list}\n")
        run(${CMAKE_COMMAND} -E env TZ=UTC0 zip -X -q -@ ${package}
            WORKING_DIRECTORY ${tree} INPUT_FILE ${tree}.list)
    else()
        message(FATAL_ERROR "No way to repack a ${CPACK_GENERATOR} package")
    endif()
    file(REMOVE_RECURSE ${tree} ${tree}.list)
endforeach()
