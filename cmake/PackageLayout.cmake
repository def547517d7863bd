# Run by CPack on the staged tree before it makes each package. The .deb
# and the .rpm get their man page compressed; the .deb also lays out its
# documentation as Debian's policy asks: the changelog compressed, the
# license as the copyright file.
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
    return()
endif()

set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})

# gzip -9n: best compression, no name or timestamp inside.
function(compress file)
    execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

compress(${root}/share/man/man1/greet.1)
if(CPACK_GENERATOR STREQUAL "DEB")
    # Modes as install() gives, not as the checkout's umask left them.
    file(COPY ${CPACK_GREET_DEBIAN_DIR}/changelog
        ${CPACK_GREET_DEBIAN_DIR}/copyright DESTINATION ${doc}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    compress(${doc}/changelog)
    file(REMOVE ${doc}/LICENSE)
endif()
