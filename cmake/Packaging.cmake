# Packages: a tarball and a .deb on Linux, a zip on Windows.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The greet authors")
set(CPACK_PACKAGE_CONTACT "The greet authors <greet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print a fixed two-part greeting")
set(CPACK_PACKAGE_DESCRIPTION [[
greet writes "Hello World!" and then "Hello Kivo!" to standard output,
23 bytes in a single write with no line end, and exits. It has no options
and ignores its arguments, environment and input. Its exit status is 0
when the whole greeting reached standard output and 1 when it did not.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(package_arch x86_64)
else()
    string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} package_arch)
endif()

if(WIN32)
    set(greet_package_generators ZIP)
    set(package_system windows)
else()
    set(greet_package_generators TGZ DEB)
    string(TOLOWER ${CMAKE_SYSTEM_NAME} package_system)

    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    if(package_arch STREQUAL "x86_64")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
        set(CPACK_DEBIAN_FILE_NAME
            ${PROJECT_NAME}_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)
        set(greet_package_file_DEB ${CPACK_DEBIAN_FILE_NAME})
    else()
        set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # named after dpkg's architecture
    endif()
    if(NOT GREET_STATIC)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
    # Debian's layout of the documentation, added to the staged tree.
    set(CPACK_GREET_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
    set(CPACK_GREET_STATIC ${GREET_STATIC})
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLayout.cmake)
endif()

# greet_package_file_<GENERATOR>: the file each generator makes, where known.
set(CPACK_PACKAGE_FILE_NAME
    ${PROJECT_NAME}-${PROJECT_VERSION}-${package_system}-${package_arch})
set(greet_package_file_TGZ ${CPACK_PACKAGE_FILE_NAME}.tar.gz)
set(greet_package_file_ZIP ${CPACK_PACKAGE_FILE_NAME}.zip)
set(CPACK_GENERATOR ${greet_package_generators})
include(CPack)
