# Run by CPack on the staged tree before it makes each package. For the
# .deb it lays out the documentation as Debian's policy asks: the man page
# and changelog compressed, the license as the copyright file.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})

# gzip -9n: best compression, no name or timestamp inside.
function(compress file)
    execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

compress(${root}/share/man/man1/greet.1)
file(COPY_FILE ${CPACK_GREET_DEBIAN_DIR}/changelog ${doc}/changelog)
compress(${doc}/changelog)
file(COPY_FILE ${CPACK_GREET_DEBIAN_DIR}/copyright ${doc}/copyright)
file(REMOVE ${doc}/LICENSE)

# Lintian takes a static-pie executable for a shared library.
if(CPACK_GREET_STATIC)
    file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
    file(COPY_FILE ${CPACK_GREET_DEBIAN_DIR}/lintian-overrides
        ${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME})
endif()
