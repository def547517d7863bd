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
    file(COPY_FILE ${CPACK_GREET_DEBIAN_DIR}/changelog ${doc}/changelog)
    compress(${doc}/changelog)
    file(COPY_FILE ${CPACK_GREET_DEBIAN_DIR}/copyright ${doc}/copyright)
    file(REMOVE ${doc}/LICENSE)
endif()
